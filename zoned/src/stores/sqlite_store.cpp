// sqlite_store.cpp - the embedded SQLite store.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stores/sqlite_statement.h"
#include "stores/trade_records.h"

namespace corvane::zoned {
namespace {

using sqlite::Exec;
using sqlite::Statement;
using sqlite::Transaction;

// Schema migrations: entry v takes a database from user_version v to v + 1.
constexpr std::string_view kMigrations[] = {
    // 0 -> 1: users, level lines, trade records.
    R"sql(
CREATE TABLE users (
  id          INTEGER PRIMARY KEY,
  name        TEXT    NOT NULL UNIQUE,
  token_hash  BLOB    NOT NULL UNIQUE,
  created_at  INTEGER NOT NULL,
  revoked_at  INTEGER
);
CREATE TABLE line_reports (
  user_id      INTEGER NOT NULL REFERENCES users (id),
  instrument   TEXT    NOT NULL,
  reported_at  INTEGER NOT NULL,
  chart_price  INTEGER,
  PRIMARY KEY (user_id, instrument)
) WITHOUT ROWID;
CREATE INDEX line_reports_by_instrument ON line_reports (instrument);
CREATE INDEX line_reports_by_time ON line_reports (reported_at);
CREATE TABLE level_lines (
  user_id     INTEGER NOT NULL,
  instrument  TEXT    NOT NULL,
  side        TEXT    NOT NULL CHECK (side IN ('B', 'S')),
  price       INTEGER NOT NULL,
  PRIMARY KEY (user_id, instrument, side, price),
  FOREIGN KEY (user_id, instrument) REFERENCES line_reports (user_id, instrument)
    ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX level_lines_by_instrument ON level_lines (instrument);
CREATE TABLE trade_records (
  id             INTEGER PRIMARY KEY,
  user_id        INTEGER NOT NULL REFERENCES users (id),
  received_at    INTEGER NOT NULL,
  raw            BLOB    NOT NULL,
  problem        TEXT,
  fill_identity  TEXT,
  slot           INTEGER,
  fill_index     INTEGER,
  integer1       INTEGER,
  integer2       INTEGER,
  integer3       INTEGER,
  number1        TEXT,
  number2        TEXT,
  number3        TEXT,
  fill_time      TEXT,
  second_time    TEXT,
  order_index    INTEGER,
  order_integer  INTEGER,
  order_text2    BLOB,
  order_text1    BLOB,
  CHECK ((problem IS NULL) = (fill_identity IS NOT NULL))
);
CREATE UNIQUE INDEX trade_records_fill ON trade_records (user_id, fill_identity)
  WHERE fill_identity IS NOT NULL;
CREATE UNIQUE INDEX trade_records_unreadable ON trade_records (user_id, raw)
  WHERE fill_identity IS NULL;
)sql",
    // 1 -> 2: level_lines loses its index by instrument. No statement reads the lines of one
    // instrument (the service reads them all at start and answers from memory), and the index cost
    // the writer two of every five B-tree steps of a line report.
    R"sql(
DROP INDEX IF EXISTS level_lines_by_instrument;
)sql",
};
// Adding a migration without raising kSchemaVersion, or the reverse, does not compile. The loop in
// Migrate indexes kMigrations by version number, so the two must agree.
static_assert(std::size(kMigrations) == SqliteStore::kSchemaVersion);

// The level lines of line reports: a report's lines go in with one statement of as many rows
// (made when first needed), one step of SQLite's machine for them all instead of one each.
class LineRows {
 public:
  explicit LineRows(sqlite3* db) : db_(db) {}

  // Expects the report's line_reports row to be there already, since level_lines refers to it by
  // foreign key, and the old lines to be gone. A report of 3 buy and 2 sell prices becomes one
  // statement of 5 rows; more than kRowsAtOnce prices go in several chunks, and none at all runs
  // no statement. A price given twice on one side is stored once, through INSERT OR IGNORE.
  void Insert(std::int64_t user_id, const ZoneReport& report) {
    rows_.clear();
    for (std::int64_t price : report.buy) rows_.emplace_back("B", price);
    for (std::int64_t price : report.sell) rows_.emplace_back("S", price);
    for (std::size_t first = 0; first < rows_.size(); first += kRowsAtOnce) {
      const std::size_t count = std::min(kRowsAtOnce, rows_.size() - first);
      Statement& insert = StatementOf(count);
      // Parameters 1 and 2 are shared by all the rows of the statement, so they are bound once for
      // each chunk.
      insert.Bind(1, user_id).Bind(2, report.instrument);
      for (std::size_t row = 0; row < count; ++row) {
        // Each row takes two parameters after the shared pair: row 0 has ?3 and ?4, row 1 has ?5
        // and ?6. StatementOf numbers them the same way, so the two must change together.
        const int at = 3 + 2 * static_cast<int>(row);
        insert.Bind(at, std::string_view(rows_[first + row].first))
            .Bind(at + 1, rows_[first + row].second);
      }
      // Run also resets the statement and clears its values, which leaves the cached statement
      // ready for the next report of this size.
      insert.Run();
    }
  }

 private:
  static constexpr std::size_t kRowsAtOnce = 2 * protocol::kLinesPerSide;

  // Takes 1 to kRowsAtOnce rows and keeps each statement for the next use of that size. For 2 rows
  // the values read (?1, ?2, ?3, ?4), (?1, ?2, ?5, ?6).
  Statement& StatementOf(std::size_t rows) {
    if (!statements_[rows]) {
      std::string sql =
          "INSERT OR IGNORE INTO level_lines (user_id, instrument, side, price) VALUES ";
      for (std::size_t row = 0; row < rows; ++row) {
        if (row > 0) sql += ", ";
        sql +=
            "(?1, ?2, ?" + std::to_string(3 + 2 * row) + ", ?" + std::to_string(4 + 2 * row) + ")";
      }
      statements_[rows] = std::make_unique<Statement>(db_, sql);
    }
    return *statements_[rows];
  }

  sqlite3* db_;
  // Indexed by row count, hence the extra element: a full chunk uses the last one, and element 0
  // stays empty because Insert never asks for zero rows.
  std::unique_ptr<Statement> statements_[kRowsAtOnce + 1];
  // Cleared but not freed between reports, so its memory is reused. The side is a pointer to a
  // string literal and needs no owner.
  std::vector<std::pair<const char*, std::int64_t>> rows_;
};

// Each line report of an active user replaces the user's lines of its instrument, unless the
// row holds a newer report (one written meanwhile by a later request).
void WriteLineReports(sqlite3* db, std::span<const LineReport> lines) {
  // The statements are prepared once and serve the whole batch. The caller holds the transaction,
  // so a failure part way through undoes the reports already written.
  Statement active(db, "SELECT 1 FROM users WHERE id = ?1 AND revoked_at IS NULL");
  // An equal time still replaces: over a stored 1000, a report of 1000 or 1001 is taken and one of
  // 999 changes nothing. Within a batch, the later of two reports with the same time therefore
  // wins.
  Statement report_row(db,
                       "INSERT INTO line_reports (user_id, instrument, reported_at, chart_price) "
                       "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (user_id, instrument) DO UPDATE SET "
                       "reported_at = excluded.reported_at, chart_price = excluded.chart_price "
                       "WHERE line_reports.reported_at <= excluded.reported_at");
  Statement forget_lines(db, "DELETE FROM level_lines WHERE user_id = ?1 AND instrument = ?2");
  LineRows line_rows(db);
  for (const LineReport& line_report : lines) {
    const ZoneReport& report = line_report.report;
    active.Bind(1, line_report.user_id);
    const bool is_active = active.Step();
    // The step stopped on a row, and SQLite refuses new values for a statement still under way, so
    // it is reset before the next report binds it.
    active.Reset();
    // A report of an unknown user, or of one revoked before the batch was written, is dropped
    // without failing the others.
    if (!is_active) continue;
    report_row.Bind(1, line_report.user_id)
        .Bind(2, report.instrument)
        .Bind(3, line_report.reported_at)
        .BindOptional(4, report.chart_price)
        .Run();
    // sqlite3_changes speaks of the latest completed write, so it has to be read before the DELETE
    // below runs.
    if (sqlite3_changes(db) == 0) continue;  // the row holds a newer report
    // The upsert updates an existing row in place, so ON DELETE CASCADE does not fire and the old
    // lines must be deleted here. Otherwise prices missing from the new report would stay.
    forget_lines.Bind(1, line_report.user_id).Bind(2, report.instrument).Run();
    line_rows.Insert(line_report.user_id, report);
  }
}

// The trade records' rows, for WriteTradeRecords.
class TradeRows final : public TradeRecordRows {
 public:
  // A fill sent again changes its row only when the row has no order yet and the new copy brings
  // one. If a fill without an order is stored at 1000 and comes again at 2000 with one, raw and
  // the four order columns are replaced while received_at stays 1000; a third copy changes
  // nothing. The ON CONFLICT clauses repeat the WHERE of the partial unique indexes, without which
  // SQLite would not match them.
  explicit TradeRows(sqlite3* db)
      : db_(db),
        fill_row_(
            db,
            "INSERT INTO trade_records (user_id, received_at, raw, fill_identity, slot, "
            "fill_index, integer1, integer2, integer3, number1, number2, number3, fill_time, "
            "second_time, order_index, order_integer, order_text2, order_text1) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18) "
            "ON CONFLICT (user_id, fill_identity) WHERE fill_identity IS NOT NULL DO UPDATE SET "
            "raw = excluded.raw, order_index = excluded.order_index, "
            "order_integer = excluded.order_integer, order_text2 = excluded.order_text2, "
            "order_text1 = excluded.order_text1 "
            "WHERE trade_records.order_index IS NULL AND excluded.order_index IS NOT NULL"),
        unreadable_row_(db,
                        "INSERT INTO trade_records (user_id, received_at, raw, problem) "
                        "VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT (user_id, raw) WHERE fill_identity IS NULL DO NOTHING"),
        is_kept_(db,
                 "SELECT 1 FROM trade_records WHERE user_id = ?1 AND raw = ?2 "
                 "AND fill_identity IS NULL"),
        count_unreadable_(
            db, "SELECT COUNT(*) FROM trade_records WHERE user_id = ?1 AND fill_identity IS NULL") {
  }

  void WriteFill(std::int64_t user_id, std::int64_t received_at,
                 const TradeRecord& record) override {
    // The record must hold a fill; an unreadable one goes through WriteUnreadable instead. The
    // problem column is left NULL here, as the table's CHECK demands of a row with a fill
    // identity.
    const Fill& fill = *record.fill;
    fill_row_.Bind(1, user_id)
        .Bind(2, received_at)
        .BindBlob(3, record.raw)
        .Bind(4, fill.identity)
        .Bind(5, std::int64_t{fill.slot})
        .Bind(6, std::int64_t{fill.fill_index})
        .Bind(7, std::int64_t{fill.integer1})
        .Bind(8, std::int64_t{fill.integer2})
        .Bind(9, std::int64_t{fill.integer3})
        .Bind(10, fill.number1)
        .Bind(11, fill.number2)
        .Bind(12, fill.number3)
        .Bind(13, fill.fill_time)
        .Bind(14, fill.second_time);
    if (fill.order) {
      fill_row_.Bind(15, std::int64_t{fill.order->index})
          .Bind(16, std::int64_t{fill.order->integer})
          .BindBlob(17, fill.order->text2)
          .BindBlob(18, fill.order->text1);
    } else {
      // A NULL order_index is what the upsert takes for a row still without its order.
      fill_row_.BindNull(15).BindNull(16).BindNull(17).BindNull(18);
    }
    fill_row_.Run();
  }

  // Counts on the writing connection, so unreadable records added earlier in the same transaction
  // are included.
  std::int64_t UnreadableCount(std::int64_t user_id) override {
    count_unreadable_.Bind(1, user_id);
    const std::int64_t count = count_unreadable_.Step() ? count_unreadable_.Int(0) : 0;
    count_unreadable_.Reset();
    return count;
  }

  bool IsUnreadableKept(std::int64_t user_id, std::string_view raw) override {
    // Bound as a blob because SQLite never finds a text value equal to a blob, and raw is stored
    // as one.
    is_kept_.Bind(1, user_id).BindBlob(2, raw);
    const bool known = is_kept_.Step();
    is_kept_.Reset();
    return known;
  }

  bool WriteUnreadable(std::int64_t user_id, std::int64_t received_at, std::string_view raw,
                       std::string_view problem) override {
    unreadable_row_.Bind(1, user_id).Bind(2, received_at).BindBlob(3, raw).Bind(4, problem).Run();
    // False when the same bytes are already kept for this user: DO NOTHING then leaves the change
    // count at 0.
    return sqlite3_changes(db_) == 1;
  }

 private:
  sqlite3* db_;
  Statement fill_row_, unreadable_row_, is_kept_, count_unreadable_;
};

}  // namespace

SqliteStore::SqliteStore(const std::string& path) {
  // The name ":memory:" stands for a database without a file; opening it here would create a file
  // of that name.
  if (path != ":memory:") {
    // Made here rather than by SQLite so that only its owner can read it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A failed open is not reported here, since SQLite's own open follows and gives the error.
    if (fd >= 0) ::close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails. The reason is read from it
    // before it is closed; the handle is null only when there was no memory for it.
    const std::string message = std::string("cannot open the database: ") +
                                (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(message);
  }
  // The destructor does not run for an object whose constructor throws, so the connection is
  // closed in the handler below.
  try {
    sqlite3_extended_result_codes(db_, 1);
    // A statement that meets another connection's lock retries for up to 5000 milliseconds before
    // it fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Set for each connection, and without effect inside a transaction, so it comes before
    // Migrate. Without it the ON DELETE CASCADE of level_lines would do nothing, and deleted
    // reports would leave their lines behind.
    Exec(db_, "PRAGMA foreign_keys = ON");
    {
      Statement journal(db_, "PRAGMA journal_mode = WAL");
      const std::string mode = journal.Step() ? journal.Bytes(0) : std::string();
      if (mode != "wal" && mode != "memory") throw StoreError("the database cannot use WAL");
    }
    // In WAL mode FULL syncs the log at every commit; with NORMAL a power cut could lose the
    // latest commits.
    Exec(db_, "PRAGMA synchronous = FULL");
    Migrate();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteStore::~SqliteStore() {
  // sqlite3_close refuses a connection with unfinished statements. The statements in this store
  // are locals of its methods, so none outlives a call.
  sqlite3_close(db_);
}

int SqliteStore::SchemaVersion() {
  std::lock_guard lock(mutex_);
  Statement version(db_, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : 0;
}

void SqliteStore::Migrate() {
  // BEGIN IMMEDIATE takes the write lock before the version is read, so of two processes starting
  // together the second waits and then finds the schema already made. The steps share this
  // transaction, and a failed one leaves the database at the version it had.
  Transaction transaction(db_);
  int found = 0;
  {
    // Finished before the steps run: a statement still under way keeps DROP from running.
    Statement read_version(db_, "PRAGMA user_version");
    found = read_version.Step() ? static_cast<int>(read_version.Int(0)) : 0;
  }
  if (found > kSchemaVersion) {
    throw StoreError("the database has schema version " + std::to_string(found) +
                     ", newer than this service's " + std::to_string(kSchemaVersion));
  }
  // From version 0 entries 0 and 1 run, from version 1 only entry 1, and from version 2 none.
  for (int version = found; version < kSchemaVersion; ++version) {
    Exec(db_, std::string(kMigrations[version]).c_str());
    // PRAGMA takes no bound parameter; the number is this build's own constant.
    Exec(db_, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
  }
  transaction.Commit();
}

bool SqliteStore::AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Only a name already taken gives false, and a revoked user's name stays taken because the row
  // is kept. A token hash that another user has breaks its own UNIQUE constraint and throws
  // StoreError.
  Statement insert(db_,
                   "INSERT INTO users (name, token_hash, created_at) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (name) DO NOTHING");
  insert.Bind(1, name).BindBlob(2, token_hash).Bind(3, now).Run();
  const bool added = sqlite3_changes(db_) == 1;
  // Counted by hand because data_version does not move for this connection's own commits;
  // UsersVersion adds the two.
  if (added) ++own_user_changes_;
  return added;
}

std::vector<UserInfo> SqliteStore::ListUsers() {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT name, created_at, revoked_at FROM users ORDER BY name");
  std::vector<UserInfo> users;
  while (select.Step()) {
    UserInfo user;
    user.name = select.Bytes(0);
    user.created_at = select.Int(1);
    if (!select.IsNull(2)) user.revoked_at = select.Int(2);
    users.push_back(std::move(user));
  }
  return users;
}

bool SqliteStore::RevokeUser(std::string_view name, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement revoke(db_, "UPDATE users SET revoked_at = ?1 WHERE name = ?2 AND revoked_at IS NULL");
  revoke.Bind(1, now).Bind(2, name).Run();
  // An unknown name or a user revoked before. The transaction is left without Commit and rolls
  // back, and the first revocation time stands.
  if (sqlite3_changes(db_) != 1) return false;
  // The level lines go with their reports through the cascade. The user's trade records stay.
  Statement forget(
      db_, "DELETE FROM line_reports WHERE user_id = (SELECT id FROM users WHERE name = ?1)");
  forget.Bind(1, name).Run();
  transaction.Commit();
  // Counted only after the commit, so a revocation that failed does not look like a change.
  ++own_user_changes_;
  return true;
}

std::optional<UserRef> SqliteStore::FindActiveUser(const TokenHash& token_hash) {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT id, name FROM users WHERE token_hash = ?1 AND revoked_at IS NULL");
  select.BindBlob(1, token_hash);
  if (!select.Step()) return std::nullopt;
  return UserRef{select.Int(0), select.Bytes(1)};
}

std::vector<ActiveUser> SqliteStore::ActiveUsers() {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT id, name, token_hash FROM users WHERE revoked_at IS NULL");
  std::vector<ActiveUser> users;
  while (select.Step()) {
    ActiveUser user{{select.Int(0), select.Bytes(1)}, {}};
    const std::string hash = select.Bytes(2);
    // The check also bounds the copy below, which writes as many bytes as the blob holds into an
    // array of fixed size.
    if (hash.size() != user.token_hash.size()) continue;  // never made by this service
    std::copy(hash.begin(), hash.end(), user.token_hash.begin());
    users.push_back(std::move(user));
  }
  return users;
}

std::int64_t SqliteStore::UsersVersion() {
  std::lock_guard lock(mutex_);
  // data_version moves with every commit of another connection; both parts only grow.
  Statement version(db_, "PRAGMA data_version");
  // The sum is good only for comparing with an earlier value from this same store: data_version 3
  // and 2 own changes give 5. Another connection's commit moves it even when no user changed, so a
  // new value means the users may differ.
  return (version.Step() ? version.Int(0) : 0) + own_user_changes_;
}

std::vector<std::int64_t> SqliteStore::Commit(const WriteBatch& batch) {
  std::lock_guard lock(mutex_);
  try {
    std::vector<std::int64_t> over_bound = WriteBatchOf(batch);
    // A commit that went through proves the file can be written, so it clears an earlier failure
    // without waiting for Reachable.
    commit_failed_ = false;
    return over_bound;
  } catch (...) {
    // The flag is set for whatever was thrown, and the error goes on to the caller. Reachable
    // tries a write of its own while the flag is set.
    commit_failed_ = true;
    throw;
  }
}

bool SqliteStore::Reachable() {
  // Looked at before the lock is taken, so a healthy store answers without waiting for a commit
  // under way.
  if (!commit_failed_) return true;
  std::lock_guard lock(mutex_);
  try {
    // Looked at again under the lock, as a commit may have succeeded while this call waited for
    // it. A failed write leaves the flag set, and the next call tries again.
    if (commit_failed_) WritePage();
    commit_failed_ = false;
    return true;
  } catch (const StoreError&) {
    return false;
  }
}

void SqliteStore::CheckWritable() {
  // Writes whether or not a commit has failed, and leaves commit_failed_ as it is.
  std::lock_guard lock(mutex_);
  try {
    WritePage();
  } catch (const StoreError& error) {
    throw StoreError(std::string("the database cannot be written: ") + error.what());
  }
}

void SqliteStore::WritePage() {
  // A read-only connection (SQLite opens a file it may not write read-only, silently) cannot
  // write at all; otherwise the schema version is written again as it is, which writes the
  // database's first page through the log and syncs it as a commit does.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    throw StoreError("the file is read-only or immutable");
  }
  // Both callers hold mutex_, so no other transaction of this store is open on the connection. The
  // write lock is held from before the version is read, so no other process can migrate in between
  // and have its version overwritten.
  Transaction transaction(db_);
  int version = 0;
  {
    Statement read_version(db_, "PRAGMA user_version");
    version = read_version.Step() ? static_cast<int>(read_version.Int(0)) : 0;
  }
  Exec(db_, ("PRAGMA user_version = " + std::to_string(version)).c_str());
  transaction.Commit();
}

std::vector<std::int64_t> SqliteStore::WriteBatchOf(const WriteBatch& batch) {
  // The whole batch stands or falls together: an exception from any part rolls back the deletion,
  // the lines and the trades.
  Transaction transaction(db_);
  // A report exactly at the bound stays: with 1000, one of 999 goes and one of 1000 remains. This
  // runs before the batch's own lines are written, so it does not remove those.
  if (batch.forget_lines_before) {
    Statement(db_, "DELETE FROM line_reports WHERE reported_at < ?1")
        .Bind(1, *batch.forget_lines_before)
        .Run();
  }
  if (!batch.lines.empty()) WriteLineReports(db_, batch.lines);
  std::vector<std::int64_t> over_bound;
  if (!batch.trades.empty()) {
    // Prepared only when there are trades, and finalized at the end of this block, before the
    // commit.
    TradeRows rows(db_);
    over_bound = WriteTradeRecords(batch.trades, rows);
  }
  transaction.Commit();
  return over_bound;
}

std::vector<LineReport> SqliteStore::ActiveLineReports(std::int64_t since) {
  std::lock_guard lock(mutex_);
  // The LEFT JOIN gives one row for each line, and one row with NULL side and price for a report
  // without lines, which would otherwise be missing.
  Statement select(db_,
                   "SELECT r.user_id, r.instrument, r.reported_at, r.chart_price, l.side, l.price "
                   "FROM line_reports r JOIN users u ON u.id = r.user_id "
                   "LEFT JOIN level_lines l ON l.user_id = r.user_id "
                   "AND l.instrument = r.instrument "
                   "WHERE r.reported_at >= ?1 AND u.revoked_at IS NULL "
                   "ORDER BY r.user_id, r.instrument, l.side, l.price");
  select.Bind(1, since);
  std::vector<LineReport> reports;
  while (select.Step()) {
    const std::int64_t user_id = select.Int(0);
    const std::string instrument = select.Bytes(1);
    // The ordering keeps the rows of one report together, so comparing with the last report is
    // enough. A user's instrument with two buy lines and one sell line comes as three rows and
    // makes one LineReport, its prices ascending on each side.
    if (reports.empty() || reports.back().user_id != user_id ||
        reports.back().report.instrument != instrument) {
      LineReport report;
      report.user_id = user_id;
      report.reported_at = select.Int(2);
      report.report.instrument = instrument;
      if (!select.IsNull(3)) report.report.chart_price = select.Int(3);
      reports.push_back(std::move(report));
    }
    if (select.IsNull(4)) continue;  // a report without a line
    (select.Bytes(4) == "S" ? reports.back().report.sell : reports.back().report.buy)
        .push_back(select.Int(5));
  }
  return reports;
}

std::vector<StoredTradeRecord> SqliteStore::TradeRecordsOf(std::string_view user_name) {
  std::lock_guard lock(mutex_);
  // Readable and unreadable records both come, told apart by the first column, and a revoked
  // user's as well. They are ordered by row id, so a fill that got its order later keeps its first
  // place. An unknown name gives an empty list.
  Statement select(db_,
                   "SELECT t.fill_identity IS NOT NULL, t.raw, t.received_at "
                   "FROM trade_records t JOIN users u ON u.id = t.user_id "
                   "WHERE u.name = ?1 ORDER BY t.id");
  select.Bind(1, user_name);
  std::vector<StoredTradeRecord> records;
  while (select.Step()) records.push_back({select.Int(0) != 0, select.Bytes(1), select.Int(2)});
  return records;
}

}  // namespace corvane::zoned
