// pg_store.cpp - the PostgreSQL store and the shared lines it feeds.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/pg_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "stores/pg_connection.h"
#include "stores/trade_records.h"

namespace corvane::zoned {
namespace {

using pg::Array;
using pg::Bytes;
using pg::FromHex;
using pg::Hex;
using pg::Int;
using pg::IntArray;
using pg::Null;
using pg::Result;
using pg::Text;
using pg::ToInt;
using pg::ToInts;

// Schema migrations: entry v takes a database from version v to v + 1.
constexpr std::string_view kMigrations[] = {
    // 0 -> 1: users, line reports, trade records. Texts a client chose (the instrument, the
    // records as they came) are bytes: they need not be UTF-8.
    R"sql(
CREATE TABLE users (
  id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name        text   NOT NULL UNIQUE,
  token_hash  bytea  NOT NULL UNIQUE,
  created_at  bigint NOT NULL,
  revoked_at  bigint
);
-- Grows with every user added or revoked: the instances' cue to read the users again.
CREATE TABLE user_changes (count bigint NOT NULL);
INSERT INTO user_changes (count) VALUES (0);
CREATE SEQUENCE line_changes;
CREATE TABLE line_reports (
  user_id      bigint   NOT NULL REFERENCES users (id),
  instrument   bytea    NOT NULL,
  reported_at  bigint   NOT NULL,
  chart_price  bigint,
  buy          bigint[] NOT NULL,
  sell         bigint[] NOT NULL,
  change       bigint   NOT NULL,
  PRIMARY KEY (user_id, instrument)
);
CREATE INDEX line_reports_by_time ON line_reports (reported_at);
CREATE TABLE trade_records (
  id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  user_id        bigint NOT NULL REFERENCES users (id),
  received_at    bigint NOT NULL,
  raw            bytea  NOT NULL,
  problem        text,
  fill_identity  text,
  slot           bigint,
  fill_index     bigint,
  integer1       bigint,
  integer2       bigint,
  integer3       bigint,
  number1        text,
  number2        text,
  number3        text,
  fill_time      text,
  second_time    text,
  order_index    bigint,
  order_integer  bigint,
  order_text2    bytea,
  order_text1    bytea,
  CHECK ((problem IS NULL) = (fill_identity IS NOT NULL))
);
CREATE UNIQUE INDEX trade_records_fill ON trade_records (user_id, fill_identity)
  WHERE fill_identity IS NOT NULL;
CREATE UNIQUE INDEX trade_records_unreadable ON trade_records (user_id, raw)
  WHERE fill_identity IS NULL;
)sql",
    // 1 -> 2: a user's last-seen time and own rate limit.
    R"sql(
ALTER TABLE users ADD COLUMN last_seen_at bigint;
ALTER TABLE users ADD COLUMN rate_per_minute bigint;
)sql",
    // 2 -> 3: the zone history, one snapshot per instrument and time (history/): the key makes
    // the instances that take the same snapshot write it once.
    R"sql(
CREATE TABLE zone_snapshots (
  instrument    bytea  NOT NULL,
  taken_at      bigint NOT NULL,
  band_width    bigint NOT NULL,
  active_users  bigint NOT NULL,
  last_price    bigint,
  bands         bytea  NOT NULL,
  PRIMARY KEY (instrument, taken_at)
);
CREATE INDEX zone_snapshots_by_time ON zone_snapshots (taken_at);
)sql",
};
static_assert(std::size(kMigrations) == PgStore::kSchemaVersion);

// The channel of line changes. A payload is "L|user|reported_at|instrument in hex|buy|sell|chart
// price" (prices comma-separated, the chart price empty when unset) or "R|user" for a revoked
// user.
constexpr const char* kLinesChannel = "corvane_lines";
// Serialises migrations of instances that start together.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7166515040302125657)";

}  // namespace

bool IsPostgresUri(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

namespace {

// The line reports of active users, with their prices as texts (comma-separated); the callers
// add their condition and order.
constexpr std::string_view kSelectLineReports =
    "SELECT r.user_id, r.instrument, r.reported_at, r.chart_price,"
    " array_to_string(r.buy, ','), array_to_string(r.sell, ',')"
    " FROM line_reports r JOIN users u ON u.id = r.user_id WHERE u.revoked_at IS NULL";

// A line report as the database gives it back, in a row or in a notification: the prices of a
// side comma-separated, in the order they were sent; they come back in ascending order, as from
// every store.
LineReport DecodeLineReport(std::int64_t user_id, std::int64_t reported_at, std::string instrument,
                            std::string_view buy, std::string_view sell,
                            std::optional<std::int64_t> chart_price) {
  LineReport report;
  report.user_id = user_id;
  report.reported_at = reported_at;
  report.report.instrument = std::move(instrument);
  report.report.buy = ToInts(buy, ',');
  report.report.sell = ToInts(sell, ',');
  std::sort(report.report.buy.begin(), report.report.buy.end());
  std::sort(report.report.sell.begin(), report.report.sell.end());
  report.report.chart_price = chart_price;
  return report;
}

// A row of kSelectLineReports.
LineReport DecodeLineReport(const Result& rows, int row) {
  return DecodeLineReport(
      rows.Int(row, 0), rows.Int(row, 2), rows.Bytes(row, 1), rows.Value(row, 4),
      rows.Value(row, 5),
      rows.IsNull(row, 3) ? std::nullopt : std::optional<std::int64_t>(rows.Int(row, 3)));
}

// One statement for every line report of the batch (one per user and instrument, the last one
// kept): the rows of active users, none set back to an older report than it holds (a writer that
// comes late, an instance frozen a while, leaves the newer row as it is), and for each row
// written a notification that tells every instance, which the server delivers when (and only
// if) the transaction commits.
void WriteLineReports(pg::Connection& connection, std::span<const LineReport> lines) {
  std::map<std::pair<std::int64_t, std::string_view>, const LineReport*> latest;
  for (const LineReport& line_report : lines) {
    latest[{line_report.user_id, line_report.report.instrument}] = &line_report;
  }
  std::vector<std::string> users, instruments, times, prices, buys, sells;
  for (const auto& [key, line_report] : latest) {
    const ZoneReport& report = line_report->report;
    users.push_back(std::to_string(line_report->user_id));
    instruments.push_back(Hex(report.instrument));
    times.push_back(std::to_string(line_report->reported_at));
    prices.push_back(report.chart_price ? std::to_string(*report.chart_price) : "NULL");
    buys.push_back(*IntArray(report.buy).value);
    sells.push_back(*IntArray(report.sell).value);
  }
  connection.Exec(
      "WITH input AS (SELECT * FROM unnest($1::bigint[], $2::text[], $3::bigint[],"
      " $4::bigint[], $5::text[], $6::text[])"
      " AS t (user_id, instrument, reported_at, chart_price, buy, sell)),"
      " r AS (INSERT INTO line_reports (user_id, instrument, reported_at, chart_price, buy,"
      " sell, change) SELECT i.user_id, decode(i.instrument, 'hex'), i.reported_at,"
      " i.chart_price, i.buy::bigint[], i.sell::bigint[], nextval('line_changes')"
      " FROM input i JOIN users u ON u.id = i.user_id AND u.revoked_at IS NULL"
      " ON CONFLICT (user_id, instrument) DO UPDATE SET reported_at = excluded.reported_at,"
      " chart_price = excluded.chart_price, buy = excluded.buy, sell = excluded.sell,"
      " change = excluded.change WHERE line_reports.reported_at <= excluded.reported_at"
      " RETURNING user_id, instrument, reported_at, chart_price, buy,"
      " sell)"
      " SELECT count(pg_notify($7, concat_ws('|', 'L', user_id, reported_at, encode(instrument,"
      " 'hex'), array_to_string(buy, ','), array_to_string(sell, ','),"
      " coalesce(chart_price::text, '')))) FROM r",
      {Array(users), Array(instruments), Array(times), Array(prices), Array(buys), Array(sells),
       Text(kLinesChannel)});
}

// The trade records' rows, for WriteTradeRecords.
class TradeRows final : public TradeRecordRows {
 public:
  explicit TradeRows(pg::Connection& connection) : connection_(connection) {}

  void WriteFill(std::int64_t user_id, std::int64_t received_at,
                 const TradeRecord& record) override {
    const Fill& fill = *record.fill;
    const bool order = fill.order.has_value();
    connection_.Exec(
        "INSERT INTO trade_records (user_id, received_at, raw, fill_identity, slot, "
        "fill_index, integer1, integer2, integer3, number1, number2, number3, fill_time, "
        "second_time, order_index, order_integer, order_text2, order_text1) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, "
        "$17, $18) "
        "ON CONFLICT (user_id, fill_identity) WHERE fill_identity IS NOT NULL DO UPDATE SET "
        "raw = excluded.raw, order_index = excluded.order_index, "
        "order_integer = excluded.order_integer, order_text2 = excluded.order_text2, "
        "order_text1 = excluded.order_text1 "
        "WHERE trade_records.order_index IS NULL AND excluded.order_index IS NOT NULL",
        {Int(user_id), Int(received_at), Bytes(record.raw), Text(fill.identity), Int(fill.slot),
         Int(fill.fill_index), Int(fill.integer1), Int(fill.integer2), Int(fill.integer3),
         Text(fill.number1), Text(fill.number2), Text(fill.number3), Text(fill.fill_time),
         Text(fill.second_time), order ? Int(fill.order->index) : Null(),
         order ? Int(fill.order->integer) : Null(), order ? Bytes(fill.order->text2) : Null(),
         order ? Bytes(fill.order->text1) : Null()});
  }

  std::int64_t UnreadableCount(std::int64_t user_id) override {
    return connection_
        .Exec("SELECT COUNT(*) FROM trade_records WHERE user_id = $1 AND fill_identity IS NULL",
              {Int(user_id)})
        .Int(0, 0);
  }

  bool IsUnreadableKept(std::int64_t user_id, std::string_view raw) override {
    return connection_
               .Exec(
                   "SELECT 1 FROM trade_records WHERE user_id = $1 AND raw = $2 "
                   "AND fill_identity IS NULL",
                   {Int(user_id), Bytes(raw)})
               .Rows() > 0;
  }

  bool WriteUnreadable(std::int64_t user_id, std::int64_t received_at, std::string_view raw,
                       std::string_view problem) override {
    return connection_
               .Exec(
                   "INSERT INTO trade_records (user_id, received_at, raw, problem) "
                   "VALUES ($1, $2, $3, $4) "
                   "ON CONFLICT (user_id, raw) WHERE fill_identity IS NULL DO NOTHING",
                   {Int(user_id), Int(received_at), Bytes(raw), Text(problem)})
               .ChangedRows() == "1";
  }

 private:
  pg::Connection& connection_;
};

}  // namespace

PgStore::PgStore(const std::string& uri) : uri_(uri) {
  connection_ = std::make_unique<pg::Connection>(uri_, "writer");
  pg::Transaction transaction(*connection_);
  connection_->Exec(kMigrationLock);
  connection_->Exec("CREATE TABLE IF NOT EXISTS corvane_schema (version integer NOT NULL)");
  const Result read = connection_->Exec("SELECT version FROM corvane_schema");
  const int found = read.Rows() > 0 ? static_cast<int>(read.Int(0, 0)) : 0;
  if (found > kSchemaVersion) {
    throw StoreError("the database has schema version " + std::to_string(found) +
                     ", newer than this service's " + std::to_string(kSchemaVersion));
  }
  for (int version = found; version < kSchemaVersion; ++version) {
    connection_->ExecScript(kMigrations[version]);
  }
  if (read.Rows() == 0) {
    connection_->Exec("INSERT INTO corvane_schema (version) VALUES ($1)", {Int(kSchemaVersion)});
  } else {
    connection_->Exec("UPDATE corvane_schema SET version = $1", {Int(kSchemaVersion)});
  }
  transaction.Commit();
}

PgStore::~PgStore() {
  StopFollowing();
}

int PgStore::SchemaVersion() {
  std::lock_guard lock(mutex_);
  const Result read = connection_->Exec("SELECT version FROM corvane_schema");
  return read.Rows() > 0 ? static_cast<int>(read.Int(0, 0)) : 0;
}

bool PgStore::Reachable() {
  // A connection of its own: a health check must not wait behind a long commit of the writer.
  std::lock_guard lock(health_mutex_);
  try {
    if (!health_) health_ = std::make_unique<pg::Connection>(uri_, "health");
    health_->Exec("SELECT 1");
    return true;
  } catch (const StoreError&) {
    return false;
  }
}

bool PgStore::LinesCurrent() {
  return !following_ || listening_;
}

bool PgStore::AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) {
  std::lock_guard lock(mutex_);
  pg::Transaction transaction(*connection_);
  const Result insert = connection_->Exec(
      "INSERT INTO users (name, token_hash, created_at) VALUES ($1, $2, $3) "
      "ON CONFLICT (name) DO NOTHING",
      {Text(name), Bytes(token_hash), Int(now)});
  if (insert.ChangedRows() != "1") return false;
  connection_->Exec("UPDATE user_changes SET count = count + 1");
  transaction.Commit();
  return true;
}

std::vector<UserInfo> PgStore::ListUsers() {
  std::lock_guard lock(mutex_);
  const Result select = connection_->Exec(
      "SELECT name, created_at, revoked_at, last_seen_at, rate_per_minute FROM users "
      "ORDER BY name COLLATE \"C\"");
  std::vector<UserInfo> users;
  for (int row = 0; row < select.Rows(); ++row) {
    UserInfo user;
    user.name = std::string(select.Value(row, 0));
    user.created_at = select.Int(row, 1);
    if (!select.IsNull(row, 2)) user.revoked_at = select.Int(row, 2);
    if (!select.IsNull(row, 3)) user.last_seen_at = select.Int(row, 3);
    if (!select.IsNull(row, 4)) user.rate_per_minute = select.Int(row, 4);
    users.push_back(std::move(user));
  }
  return users;
}

bool PgStore::RevokeUser(std::string_view name, std::int64_t now) {
  std::lock_guard lock(mutex_);
  pg::Transaction transaction(*connection_);
  const Result revoke = connection_->Exec(
      "UPDATE users SET revoked_at = $1 WHERE name = $2 AND revoked_at IS NULL RETURNING id",
      {Int(now), Text(name)});
  if (revoke.Rows() != 1) return false;
  const std::int64_t user_id = revoke.Int(0, 0);
  connection_->Exec("DELETE FROM line_reports WHERE user_id = $1", {Int(user_id)});
  connection_->Exec("UPDATE user_changes SET count = count + 1");
  // Every instance forgets the user's lines when this commits, after every report before it.
  connection_->Exec("SELECT pg_notify($1, $2)",
                    {Text(kLinesChannel), Text("R|" + std::to_string(user_id))});
  transaction.Commit();
  return true;
}

bool PgStore::ReissueUser(std::string_view name, const TokenHash& token_hash) {
  std::lock_guard lock(mutex_);
  pg::Transaction transaction(*connection_);
  const Result reissue =
      connection_->Exec("UPDATE users SET token_hash = $1 WHERE name = $2 AND revoked_at IS NULL",
                        {Bytes(token_hash), Text(name)});
  if (reissue.ChangedRows() != "1") return false;
  connection_->Exec("UPDATE user_changes SET count = count + 1");
  transaction.Commit();
  return true;
}

std::optional<std::int64_t> PgStore::DeleteUser(std::string_view name) {
  std::lock_guard lock(mutex_);
  pg::Transaction transaction(*connection_);
  const Result found =
      connection_->Exec("SELECT id FROM users WHERE name = $1 FOR UPDATE", {Text(name)});
  if (found.Rows() != 1) return std::nullopt;
  const std::int64_t user_id = found.Int(0, 0);
  connection_->Exec("DELETE FROM line_reports WHERE user_id = $1", {Int(user_id)});
  const Result records =
      connection_->Exec("DELETE FROM trade_records WHERE user_id = $1", {Int(user_id)});
  connection_->Exec("DELETE FROM users WHERE id = $1", {Int(user_id)});
  connection_->Exec("UPDATE user_changes SET count = count + 1");
  // Every instance forgets the user's lines when this commits, as after a revocation.
  connection_->Exec("SELECT pg_notify($1, $2)",
                    {Text(kLinesChannel), Text("R|" + std::to_string(user_id))});
  transaction.Commit();
  return ToInt(records.ChangedRows()).value_or(0);
}

bool PgStore::SetUserRate(std::string_view name, std::optional<std::int64_t> per_minute) {
  std::lock_guard lock(mutex_);
  pg::Transaction transaction(*connection_);
  const Result set = connection_->Exec("UPDATE users SET rate_per_minute = $1 WHERE name = $2",
                                       {per_minute ? Int(*per_minute) : Null(), Text(name)});
  if (set.ChangedRows() != "1") return false;
  connection_->Exec("UPDATE user_changes SET count = count + 1");
  transaction.Commit();
  return true;
}

std::optional<UserRef> PgStore::FindActiveUser(const TokenHash& token_hash) {
  std::lock_guard lock(mutex_);
  const Result select = connection_->Exec(
      "SELECT id, name, rate_per_minute FROM users "
      "WHERE token_hash = $1 AND revoked_at IS NULL",
      {Bytes(token_hash)});
  if (select.Rows() == 0) return std::nullopt;
  UserRef user{select.Int(0, 0), std::string(select.Value(0, 1)), std::nullopt};
  if (!select.IsNull(0, 2)) user.rate_per_minute = select.Int(0, 2);
  return user;
}

std::vector<ActiveUser> PgStore::ActiveUsers() {
  std::lock_guard lock(mutex_);
  const Result select = connection_->Exec(
      "SELECT id, name, token_hash, rate_per_minute FROM users "
      "WHERE revoked_at IS NULL");
  std::vector<ActiveUser> users;
  for (int row = 0; row < select.Rows(); ++row) {
    ActiveUser user{{select.Int(row, 0), std::string(select.Value(row, 1)), std::nullopt}, {}};
    if (!select.IsNull(row, 3)) user.user.rate_per_minute = select.Int(row, 3);
    const std::string hash = select.Bytes(row, 2);
    if (hash.size() != user.token_hash.size()) continue;  // never made by this service
    std::copy(hash.begin(), hash.end(), user.token_hash.begin());
    users.push_back(std::move(user));
  }
  return users;
}

std::int64_t PgStore::UsersVersion() {
  std::lock_guard lock(mutex_);
  const Result read = connection_->Exec("SELECT count FROM user_changes");
  return read.Rows() > 0 ? read.Int(0, 0) : 0;
}

std::vector<std::int64_t> PgStore::Commit(const WriteBatch& batch) {
  // A batch of lines alone goes on a connection of its own: a trade report's commit never waits
  // behind a line write (whose rows another instance may hold).
  if (batch.trades.empty()) {
    std::lock_guard lock(lines_mutex_);
    if (!lines_connection_) lines_connection_ = std::make_unique<pg::Connection>(uri_, "lines");
    return CommitOn(*lines_connection_, batch);
  }
  std::lock_guard lock(mutex_);
  return CommitOn(*connection_, batch);
}

std::vector<std::int64_t> PgStore::CommitOn(pg::Connection& connection, const WriteBatch& batch) {
  pg::Transaction transaction(connection);
  // Lines are soft state that the studies send again within seconds: a commit of lines alone
  // does not wait for the disk. One with trade records does (the server's default).
  if (batch.trades.empty()) {
    connection.Exec("SET LOCAL synchronous_commit = off");
  } else {
    // A commit that writes nothing (every record stored already) does not wait for the
    // synchronous standby: a record committed on the primary alone before (its acknowledgement
    // withheld, the standby away) would then be acknowledged on one node. A message in the
    // write-ahead log makes the commit one that is written and waited for, and with it all that
    // came before it.
    connection.Exec("SELECT pg_logical_emit_message(true, 'corvane-zoned', '')");
  }
  if (batch.forget_lines_before) {
    // Any instance may do it, twice does no harm.
    connection.Exec("DELETE FROM line_reports WHERE reported_at < $1",
                    {Int(*batch.forget_lines_before)});
  }
  if (!batch.lines.empty()) WriteLineReports(connection, batch.lines);
  TradeRows rows(connection);
  std::vector<std::int64_t> over_bound = WriteTradeRecords(batch.trades, rows);
  if (!batch.seen.empty()) {
    std::vector<std::string> users, times;
    for (const auto& [user_id, at] : batch.seen) {
      users.push_back(std::to_string(user_id));
      times.push_back(std::to_string(at));
    }
    connection.Exec(
        "UPDATE users u SET last_seen_at = greatest(u.last_seen_at, s.at)"
        " FROM unnest($1::bigint[], $2::bigint[]) AS s (id, at) WHERE u.id = s.id",
        {Array(users), Array(times)});
  }
  transaction.Commit();
  return over_bound;
}

std::vector<LineReport> PgStore::ActiveLineReports(std::int64_t since) {
  std::lock_guard lock(mutex_);
  const Result rows =
      connection_->Exec((std::string(kSelectLineReports) +
                         " AND r.reported_at >= $1 ORDER BY r.user_id, r.instrument")
                            .c_str(),
                        {Int(since)});
  std::vector<LineReport> reports;
  for (int row = 0; row < rows.Rows(); ++row) reports.push_back(DecodeLineReport(rows, row));
  return reports;
}

std::vector<StoredTradeRecord> PgStore::TradeRecordsOf(std::string_view user_name) {
  std::lock_guard lock(mutex_);
  const Result select = connection_->Exec(
      "SELECT t.fill_identity IS NOT NULL, t.raw, t.received_at "
      "FROM trade_records t JOIN users u ON u.id = t.user_id "
      "WHERE u.name = $1 ORDER BY t.id",
      {Text(user_name)});
  std::vector<StoredTradeRecord> records;
  for (int row = 0; row < select.Rows(); ++row) {
    records.push_back({select.Value(row, 0) == "t", select.Bytes(row, 1), select.Int(row, 2)});
  }
  return records;
}

void PgStore::FollowLineReports(std::function<void(const LineReport&)> apply,
                                std::function<void(std::int64_t)> revoked) {
  StopFollowing();
  if (!apply) return;
  apply_ = std::move(apply);
  revoked_ = std::move(revoked);
  stop_following_ = false;
  following_ = true;
  follower_ = std::thread([this] { Follow(); });
}

void PgStore::StopFollowing() {
  stop_following_ = true;
  if (follower_.joinable()) follower_.join();
  following_ = false;
}

// The follower's connection: LISTEN first, then every active line report handed over, so that
// no change falls between the two (one handed twice does no harm).
std::unique_ptr<pg::Connection> PgStore::ConnectFollower() {
  auto listener = std::make_unique<pg::Connection>(uri_, "listen");
  listener->Exec((std::string("LISTEN ") + kLinesChannel).c_str());
  const Result rows = listener->Exec(std::string(kSelectLineReports).c_str());
  for (int row = 0; row < rows.Rows(); ++row) apply_(DecodeLineReport(rows, row));
  return listener;
}

// Every notification is handed over as it comes; a lost connection is tried again every second,
// with every active report handed again after it (notifications are kept for no one). Once a
// second the connection is asked whether its server is still the primary: a server cut off by a
// partition sends no end of the connection, and one demoted sends no notifications, so the
// follower moves to the new primary (target_session_attrs) within the answer limit.
void PgStore::Follow() {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<pg::Connection> listener;
  while (!stop_following_) {
    try {
      listener = ConnectFollower();
      Clock::time_point next_check = Clock::now() + std::chrono::seconds(1);
      listening_ = true;
      while (!stop_following_) {
        if (Clock::now() >= next_check) {
          if (listener->Exec("SELECT pg_is_in_recovery()").Value(0, 0) != "f") break;
          next_check = Clock::now() + std::chrono::seconds(1);
        }
        pollfd fd{PQsocket(listener->get()), POLLIN, 0};
        if (poll(&fd, 1, 200) < 0 && errno != EINTR) break;
        if (PQconsumeInput(listener->get()) == 0) break;  // the connection is lost
        while (PGnotify* notify = PQnotifies(listener->get())) {
          ApplyNotification(notify->extra);
          PQfreemem(notify);
        }
        if (PQstatus(listener->get()) != CONNECTION_OK) break;
      }
    } catch (const StoreError&) {
      // Out of reach for now; the answers that need the database fail meanwhile.
    }
    listening_ = false;
    listener.reset();
    for (int i = 0; i < 5 && !stop_following_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

void PgStore::ApplyNotification(std::string_view payload) {
  std::vector<std::string_view> fields;
  for (std::string_view rest = payload;;) {
    const std::size_t bar = rest.find('|');
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (fields.size() == 7 && fields[0] == "L") {
    apply_(DecodeLineReport(ToInt(fields[1]).value_or(0), ToInt(fields[2]).value_or(0),
                            FromHex(fields[3]), fields[4], fields[5], ToInt(fields[6])));
  } else if (fields.size() == 2 && fields[0] == "R" && revoked_) {
    revoked_(ToInt(fields[1]).value_or(0));
  }
}
}  // namespace corvane::zoned
