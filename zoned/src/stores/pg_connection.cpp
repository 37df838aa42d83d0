// pg_connection.cpp - statements, results, connections and transactions of libpq.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "stores/pg_session.h"

namespace corvane::zoned::pg {
namespace {

// Statements go to PostgreSQL through libpq's non-blocking calls, with one time limit on sending a
// statement and reading its answer. Values become text or binary parameters, Exec sends them,
// Await polls the socket until the result is complete, and Fail turns a failure into a StoreError.
// A connection that is closed or known to be bad is opened again before the next statement.
// Transaction brackets statements with BEGIN and COMMIT on one Connection and rolls back when it
// is left uncommitted.
bool Succeeded(const Result& result) {
  // libpq gives a null result the status PGRES_FATAL_ERROR, so the Result(nullptr) of a failed
  // send or a lost connection counts as a failure.
  const ExecStatusType status = PQresultStatus(result.raw());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string FirstLine(const char* text) {
  // libpq messages end in a newline and may run over several lines; a null or empty one still
  // gives a text to show.
  std::string line = text != nullptr ? text : "";
  line = line.substr(0, line.find('\n'));
  return line.empty() ? "unknown failure" : line;
}

}  // namespace

Param Int(std::int64_t value) {
  return {std::to_string(value), false};
}
Param Text(std::string_view value) {
  return {std::string(value), false};
}
Param Bytes(std::string_view value) {
  return {std::string(value), true};
}
Param Bytes(const TokenHash& hash) {
  return {std::string(reinterpret_cast<const char*>(hash.data()), hash.size()), true};
}
Param Null() {
  return {};
}
// Builds PostgreSQL's array text: 3 and 5 give {3,5}, and no values give {}, an empty array rather
// than a null.
Param IntArray(const std::vector<std::int64_t>& values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(values[i]);
  }
  return {text + "}", false};
}

Param Array(const std::vector<std::string>& values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    // An unquoted NULL is a null element to PostgreSQL. Other values are quoted, so that a comma
    // or an empty string stays one element: a,b and NULL give {"a,b",NULL}.
    text += values[i] == "NULL" ? values[i] : '"' + values[i] + '"';
  }
  return {text + "}", false};
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // The cast matters where char is signed: a byte such as 0xA7 would otherwise be negative and
    // index outside the digits. It gives "a7".
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

std::optional<std::int64_t> ToInt(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: an empty text, "12x" and a value beyond 64 bits all give
  // nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::int64_t> ToInts(std::string_view text, char separator) {
  std::vector<std::int64_t> values;
  while (!text.empty()) {
    // Without a further separator find returns npos, and min makes the rest of the text the last
    // piece. Pieces that are not numbers are skipped: "4,,x,9" gives 4 and 9.
    const std::size_t cut = std::min(text.find(separator), text.size());
    if (const std::optional<std::int64_t> value = ToInt(text.substr(0, cut))) {
      values.push_back(*value);
    }
    text.remove_prefix(std::min(cut + 1, text.size()));
  }
  return values;
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned value = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

Connection::Connection(const std::string& uri, std::string_view role) : uri_(uri), role_(role) {
  Connect();
}

Connection::~Connection() {
  PQfinish(conn_);
}

void Connection::Ensure() {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return;
  Connect();
}

Result Connection::Exec(const char* sql, std::initializer_list<Param> params) {
  Ensure();
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& param : params) {
    // Text parameters must end in a zero byte, as libpq ignores their length; std::string's data()
    // does. The null pointer sends an SQL NULL.
    values.push_back(param.value ? param.value->data() : nullptr);
    lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
    formats.push_back(param.binary ? 1 : 0);
  }
  const auto run = [&] {
    if (PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                          lengths.data(), formats.data(), 0) == 0) {
      return Result(nullptr);
    }
    return Await();
  };
  // Asked before the statement runs, since a lost connection no longer tells. Only outside a
  // transaction is the statement sent again on a new connection: inside one, the earlier
  // statements were lost with the old session. BEGIN itself can be repeated this way.
  const bool outside_transaction = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  Result result = run();
  if (!Succeeded(result) && outside_transaction && PQstatus(conn_) == CONNECTION_BAD) {
    Connect();
    result = run();
  }
  if (!Succeeded(result)) Fail(result.raw());
  return result;
}

void Connection::ExecScript(std::string_view sql) {
  Ensure();
  // Sent without parameters, which lets one text hold several statements. The last has to be one
  // that returns no rows, or the status test below fails.
  Result result(PQsendQuery(conn_, std::string(sql).c_str()) != 0 ? Await() : Result(nullptr));
  if (PQresultStatus(result.raw()) != PGRES_COMMAND_OK) Fail(result.raw());
}

void Connection::RollBack() {
  // A statement that failed on the server leaves its transaction open but aborted, so it still
  // needs the ROLLBACK. Transaction's destructor calls this, hence the caught StoreError.
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK ||
      PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    return;
  }
  try {
    if (PQsendQuery(conn_, "ROLLBACK") != 0) Await();
  } catch (const StoreError&) {
    // The connection is closed: the server rolls the transaction back.
  }
}

Result Connection::Await() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kAnswerLimit;
  // The statement is written out (the connection is non-blocking), then its answer read, both
  // within the limit.
  int flushed = 1;
  while ((flushed = PQflush(conn_)) == 1 || PQisBusy(conn_) != 0) {
    if (flushed < 0) return Result(nullptr);
    // Worked out anew on each pass from the one deadline, so an interrupted poll or an answer
    // arriving in pieces does not extend the limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // Closed before throwing: a late answer could otherwise be taken for that of the next
      // statement.
      Drop();
      throw StoreError("the database did not answer within " +
                       std::to_string(kAnswerLimit.count() / 1000) + " s");
    }
    // Input is watched even while writing, because a server blocked on sending to us would stop
    // reading what we send.
    pollfd fd{PQsocket(conn_), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      Drop();
      throw StoreError("cannot wait for the database");
    }
    if (ready > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
        PQconsumeInput(conn_) == 0) {
      return Result(nullptr);  // the connection is lost
    }
  }
  // Every result of the statement; the last one tells how it went.
  PGresult* last = nullptr;
  // libpq takes no new statement until PQgetResult has returned null, so the results are read to
  // the end and all but the last are freed.
  while (PGresult* next = PQgetResult(conn_)) {
    PQclear(last);
    last = next;
  }
  return Result(last);
}

void Connection::Drop() {
  PQfinish(conn_);
  conn_ = nullptr;
}

void Connection::Connect() {
  PQfinish(conn_);
  conn_ = nullptr;
  // The URI's own settings come after these and override them.
  const std::vector<std::pair<std::string, std::string>> settings = SessionKeywords(role_);
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : settings) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back("dbname");
  values.push_back(uri_.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 1 makes libpq expand the dbname value as a connection URI instead of taking it as a
  // plain name.
  conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the connection's message.
    const std::string reason = conn_ != nullptr ? FirstLine(PQerrorMessage(conn_)) : "no memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError("cannot connect to the database: " + reason);
  }
  PQsetErrorVerbosity(conn_, PQERRORS_TERSE);
  // Statements are sent without blocking, so that Await bounds the whole exchange.
  PQsetnonblocking(conn_, 1);
  // Notices (such as "already exists, skipping") are not the service's messages, except the
  // one that says a commit did not wait for the synchronous standby.
  PQsetNoticeReceiver(conn_, &Connection::Notice, this);
}

void Connection::Notice(void* self, const PGresult* notice) {
  const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (primary != nullptr &&
      std::string_view(primary).find("synchronous replication") != std::string_view::npos) {
    // Only a flag is set, as libpq calls this from its own C code, where an exception must not
    // pass through. Transaction::Commit looks at it afterwards.
    static_cast<Connection*>(self)->unconfirmed_commit_ = true;
  }
}

void Connection::Fail(const PGresult* result) {
  // Only the primary message and the code: the detail may quote a stored value.
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = "database statement failed: ";
  message += primary != nullptr ? primary
                                : (conn_ != nullptr ? FirstLine(PQerrorMessage(conn_))
                                                    : std::string("the connection is closed"));
  if (code != nullptr) message += std::string(" (") + code + ")";
  // A read-only node (a primary demoted under this session): the next statement connects again,
  // and target_session_attrs finds the node that writes.
  if (code != nullptr && std::string_view(code) == "25006") Drop();
  throw StoreError(message);
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.Exec("BEGIN");
}

Transaction::~Transaction() {
  if (!committed_) connection_.RollBack();
}

void Transaction::Commit() {
  // Discards a notice left by an earlier statement, so that the call after COMMIT tells of this
  // commit alone.
  connection_.TakeUnconfirmedCommit();
  connection_.Exec("COMMIT");
  // Set before the standby is asked about: the primary has already committed, so there is nothing
  // to roll back. The caller gets a StoreError although the data may be stored, and must allow for
  // that when it repeats the work.
  committed_ = true;
  if (connection_.TakeUnconfirmedCommit()) {
    throw StoreError("the commit is not confirmed by the synchronous standby");
  }
}

}  // namespace corvane::zoned::pg
