// sqlite_snapshot_store.cpp - the zone snapshots in the service's SQLite file.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "history/sqlite_snapshot_store.h"

#include <sqlite3.h>

#include "stores/sqlite_statement.h"

namespace corvane::zoned {

using sqlite::Exec;
using sqlite::Statement;
using sqlite::Transaction;

namespace {

// Keeps snapshots as rows of one SQLite table, with the bands packed into a single column. Writes
// go through one transaction that also expires old rows; reads select the columns below and
// rebuild each snapshot from its row. One mutex guards the connection, so calls on the same store
// run one after another.
constexpr std::string_view kColumns =
    "SELECT instrument, taken_at, band_width, active_users, last_price, bands FROM zone_snapshots ";

// The column numbers follow the order in kColumns; change both together. Upper bounds, totals and
// percentages are not in the row but come from DecodeBands.
ZoneSnapshot ReadRow(Statement& row) {
  ZoneSnapshot snapshot;
  snapshot.instrument = row.Bytes(0);
  snapshot.taken_at = row.Int(1);
  snapshot.band_width = row.Int(2);
  snapshot.active_users = static_cast<int>(row.Int(3));
  if (!row.IsNull(4)) snapshot.last_price = row.Int(4);
  std::optional<std::vector<Zone>> zones =
      DecodeBands(row.Bytes(5), snapshot.band_width, snapshot.active_users);
  // One unreadable row fails the whole call, including a page whose other rows are sound.
  if (!zones) throw StoreError("a zone snapshot cannot be read");
  snapshot.zones = std::move(*zones);
  return snapshot;
}

}  // namespace

// Without the create flag a missing file is an error, not a new empty database.
SqliteSnapshotStore::SqliteSnapshotStore(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails. The message is copied first because
    // it belongs to that handle, which must still be closed.
    const std::string message = std::string("cannot open the database for the zone history: ") +
                                (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(message);
  }
  // Waits up to five seconds for a lock held by another connection before reporting the database
  // as busy.
  sqlite3_busy_timeout(db_, 5000);
  // History is not acknowledged to anyone: a crash may lose the last snapshot, not the file.
  try {
    Exec(db_, "PRAGMA synchronous = NORMAL");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    sqlite3_close(db_);
    throw;
  }
}

SqliteSnapshotStore::~SqliteSnapshotStore() {
  sqlite3_close(db_);
}

int SqliteSnapshotStore::Record(const std::vector<ZoneSnapshot>& snapshots,
                                std::int64_t delete_before) {
  // The transaction and the change count belong to the connection, so another thread must not come
  // in between.
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement insert(db_,
                   "INSERT INTO zone_snapshots (instrument, taken_at, band_width, active_users, "
                   "last_price, bands) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                   "ON CONFLICT (instrument, taken_at) DO NOTHING");
  int written = 0;
  for (const ZoneSnapshot& snapshot : snapshots) {
    insert.BindBlob(1, snapshot.instrument)
        .Bind(2, snapshot.taken_at)
        .Bind(3, snapshot.band_width)
        .Bind(4, std::int64_t{snapshot.active_users})
        .BindOptional(5, snapshot.last_price)
        .BindBlob(6, EncodeBands(snapshot.zones));
    insert.Run();
    // Adds 1 for a row inserted and 0 where the conflict clause skipped it.
    written += sqlite3_changes(db_);
  }
  Statement expire(db_, "DELETE FROM zone_snapshots WHERE taken_at < ?1");
  // Runs even when `snapshots` is empty. The limit itself is kept: with 120, a row of 60 goes and
  // one of 120 stays.
  expire.Bind(1, delete_before).Run();
  transaction.Commit();
  return written;
}

std::optional<ZoneSnapshot> SqliteSnapshotStore::AtOrBefore(std::string_view instrument,
                                                            std::int64_t time) {
  std::lock_guard lock(mutex_);
  Statement row(db_, std::string(kColumns) +
                         "WHERE instrument = ?1 AND taken_at <= ?2 ORDER BY taken_at DESC LIMIT 1");
  row.BindBlob(1, instrument).Bind(2, time);
  if (!row.Step()) return std::nullopt;
  return ReadRow(row);
}

SnapshotPage SqliteSnapshotStore::Between(std::string_view instrument, std::int64_t from,
                                          std::int64_t to, std::int64_t offset,
                                          std::int64_t limit) {
  std::lock_guard lock(mutex_);
  SnapshotPage page;
  Statement count(db_,
                  "SELECT count(*) FROM zone_snapshots "
                  "WHERE instrument = ?1 AND taken_at BETWEEN ?2 AND ?3");
  count.BindBlob(1, instrument).Bind(2, from).Bind(3, to);
  // Counted without limit and offset: for rows at 60, 120 and 180, an offset of 2 and a limit of 2
  // give a total of 3 and one snapshot.
  if (count.Step()) page.total = count.Int(0);
  Statement rows(db_, std::string(kColumns) +
                          "WHERE instrument = ?1 AND taken_at BETWEEN ?2 AND ?3 "
                          "ORDER BY taken_at LIMIT ?4 OFFSET ?5");
  rows.BindBlob(1, instrument).Bind(2, from).Bind(3, to).Bind(4, limit).Bind(5, offset);
  while (rows.Step()) page.snapshots.push_back(ReadRow(rows));
  return page;
}

}  // namespace corvane::zoned
