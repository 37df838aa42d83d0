// pg_connection.cpp - statements, results, connections and transactions of libpq.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/pg_connection.h"

#include <algorithm>
#include <charconv>

namespace corvane::zoned::pg {
namespace {

bool Succeeded(const Result& result) {
  const ExecStatusType status = PQresultStatus(result.raw());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string FirstLine(const char* text) {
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
    text += values[i] == "NULL" ? values[i] : '"' + values[i] + '"';
  }
  return {text + "}", false};
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

std::optional<std::int64_t> ToInt(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::int64_t> ToInts(std::string_view text, char separator) {
  std::vector<std::int64_t> values;
  while (!text.empty()) {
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

Connection::Connection(const std::string& uri) : uri_(uri) {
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
    values.push_back(param.value ? param.value->data() : nullptr);
    lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
    formats.push_back(param.binary ? 1 : 0);
  }
  const auto run = [&] {
    return Result(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0));
  };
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
  Result result(PQexec(conn_, std::string(sql).c_str()));
  if (PQresultStatus(result.raw()) != PGRES_COMMAND_OK) Fail(result.raw());
}

void Connection::Connect() {
  PQfinish(conn_);
  // The URI's own settings come after these and override them.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "corvane-zoned", uri_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string reason = conn_ != nullptr ? FirstLine(PQerrorMessage(conn_)) : "no memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError("cannot connect to the database: " + reason);
  }
  PQsetErrorVerbosity(conn_, PQERRORS_TERSE);
  // Notices (such as "already exists, skipping") are not the service's messages.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

void Connection::Fail(const PGresult* result) {
  // Only the primary message and the code: the detail may quote a stored value.
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = "database statement failed: ";
  message += primary != nullptr ? primary : FirstLine(PQerrorMessage(conn_));
  if (code != nullptr) message += std::string(" (") + code + ")";
  throw StoreError(message);
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.Exec("BEGIN");
}

Transaction::~Transaction() {
  if (!committed_ && PQstatus(connection_.get()) == CONNECTION_OK) {
    PQclear(PQexec(connection_.get(), "ROLLBACK"));
  }
}

void Transaction::Commit() {
  connection_.Exec("COMMIT");
  committed_ = true;
}

}  // namespace corvane::zoned::pg
