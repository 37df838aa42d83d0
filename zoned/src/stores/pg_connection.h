// pg_connection.h - the PostgreSQL store's way to its server, through libpq: the values of a
// statement (texts, bytes sent in binary, NULL, array literals), the result of a statement, a
// connection that is made again when it was lost and that waits for no answer longer than
// pg_session.h allows, and a transaction rolled back unless it is committed. A failure is a
// StoreError whose text holds no stored value.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PG_CONNECTION_H
#define CORVANE_ZONED_PG_CONNECTION_H

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stores/store.h"

namespace corvane::zoned::pg {

// One value of a statement: text, bytes (sent in binary) or NULL.
struct Param {
  std::optional<std::string> value;
  bool binary = false;
};
Param Int(std::int64_t value);
Param Text(std::string_view value);
Param Bytes(std::string_view value);
Param Bytes(const TokenHash& hash);
Param Null();
// A PostgreSQL array literal of whole numbers, such as {9850,9875}.
Param IntArray(const std::vector<std::int64_t>& values);
// A PostgreSQL array literal of texts, each quoted: the texts here are numbers, hex digits and
// array literals, never a quote or a backslash. NULL stays unquoted, a NULL element.
Param Array(const std::vector<std::string>& values);

// Bytes as lowercase hex digits, and back.
std::string Hex(std::string_view bytes);
std::string FromHex(std::string_view hex);
// A whole number written alone; empty when the text is anything else.
std::optional<std::int64_t> ToInt(std::string_view text);
// The whole numbers of a text such as "9850,9875" (pieces that are not one left out).
std::vector<std::int64_t> ToInts(std::string_view text, char separator);

// The result of one statement.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(result_, other.result_);
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int Rows() const { return PQntuples(result_); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string_view Value(int row, int column) const {
    return {PQgetvalue(result_, row, column),
            static_cast<std::size_t>(PQgetlength(result_, row, column))};
  }
  std::int64_t Int(int row, int column) const { return ToInt(Value(row, column)).value_or(0); }
  // A bytea column, sent in PostgreSQL's text form (\x and hex digits).
  std::string Bytes(int row, int column) const {
    std::size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column)), &length);
    if (bytes == nullptr) throw StoreError("cannot read a value of the database");
    std::string value(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return value;
  }
  std::string_view ChangedRows() const { return PQcmdTuples(result_); }
  PGresult* raw() const { return result_; }

 private:
  PGresult* result_;
};

// One connection to the database, connected again when it was lost, with the session settings
// of pg_session.h. A statement whose answer has not come within kAnswerLimit fails and closes
// the connection (the next statement connects again).
class Connection {
 public:
  // Connects; throws StoreError when it cannot. `role` names the connection in pg_stat_activity.
  Connection(const std::string& uri, std::string_view role);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The libpq connection; null after a statement timed out, until the next one connects again.
  PGconn* get() { return conn_; }

  // Connected again when the connection was lost; throws StoreError when that fails.
  void Ensure();

  // One statement with its values. Outside a transaction, a statement that found the connection
  // gone (the server restarted since the last one) is sent once more on a new connection; inside
  // one, it fails. Throws StoreError when it fails.
  Result Exec(const char* sql, std::initializer_list<Param> params = {});

  // Several statements without values (the migrations).
  void ExecScript(std::string_view sql);

  // True once since the last call when the server said it stopped waiting for the synchronous
  // standby (a statement cancelled, or the server shutting down, during a commit's wait): that
  // commit is on the primary alone and must not be taken as done.
  bool TakeUnconfirmedCommit() { return std::exchange(unconfirmed_commit_, false); }

  // ROLLBACK when a transaction is open, its failure ignored (the server rolls back a session
  // that is gone).
  void RollBack();

 private:
  void Connect();
  // The result of the statement just sent, within kAnswerLimit; empty (null) when the
  // connection was lost on the way. Throws StoreError, the connection closed, past the limit.
  Result Await();
  void Drop();
  static void Notice(void* self, const PGresult* notice);
  [[noreturn]] void Fail(const PGresult* result);

  std::string uri_;
  std::string role_;
  PGconn* conn_ = nullptr;
  bool unconfirmed_commit_ = false;
};

// BEGIN ... COMMIT on a connection; rolled back when left without Commit.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& connection_;
  bool committed_ = false;
};

}  // namespace corvane::zoned::pg

#endif  // CORVANE_ZONED_PG_CONNECTION_H
