// pg_snapshot_store.cpp - the zone snapshots in the service's PostgreSQL database.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "history/pg_snapshot_store.h"

namespace corvane::zoned {

using pg::Bytes;
using pg::Int;
using pg::Null;
using pg::Result;

namespace {

// Keeps zone snapshots as rows, with a snapshot's zones encoded into the single bands column.
// Record adds a batch and deletes old rows in one transaction, while AtOrBefore and Between select
// the same six columns in the order ReadRow takes them by index, so a change to either column list
// must be made in ReadRow too. The public calls share one connection, and each holds mutex_ for
// its whole length.
ZoneSnapshot ReadRow(const Result& rows, int row) {
  ZoneSnapshot snapshot;
  snapshot.instrument = rows.Bytes(row, 0);
  snapshot.taken_at = rows.Int(row, 1);
  snapshot.band_width = rows.Int(row, 2);
  snapshot.active_users = static_cast<int>(rows.Int(row, 3));
  if (!rows.IsNull(row, 4)) snapshot.last_price = rows.Int(row, 4);
  // The width and user count read above are needed to decode the bands, so they must be set first.
  std::optional<std::vector<Zone>> zones =
      DecodeBands(rows.Bytes(row, 5), snapshot.band_width, snapshot.active_users);
  // One undecodable row fails the whole call: Between then returns no page at all, rather than one
  // with a gap.
  if (!zones) throw StoreError("a zone snapshot cannot be read");
  snapshot.zones = std::move(*zones);
  return snapshot;
}

}  // namespace

PgSnapshotStore::PgSnapshotStore(const std::string& uri)
    : connection_(std::make_unique<pg::Connection>(uri, "snapshots")) {}

int PgSnapshotStore::Record(const std::vector<ZoneSnapshot>& snapshots,
                            std::int64_t delete_before) {
  std::lock_guard lock(mutex_);
  connection_->Ensure();
  pg::Transaction transaction(*connection_);
  // History is soft: a commit of it does not wait for the disk.
  connection_->Exec("SET LOCAL synchronous_commit = off");
  int written = 0;
  for (const ZoneSnapshot& snapshot : snapshots) {
    // The first snapshot stored for an instrument and time stays; a later one with the same pair
    // is skipped without an error.
    const Result inserted = connection_->Exec(
        "INSERT INTO zone_snapshots (instrument, taken_at, band_width, active_users, last_price, "
        "bands) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (instrument, taken_at) DO NOTHING",
        {Bytes(snapshot.instrument), Int(snapshot.taken_at), Int(snapshot.band_width),
         Int(snapshot.active_users), snapshot.last_price ? Int(*snapshot.last_price) : Null(),
         Bytes(EncodeBands(snapshot.zones))});
    // A skipped duplicate changes no row and is not counted: a batch of 5 with 2 already stored
    // returns 3.
    written += inserted.ChangedRows() == "1" ? 1 : 0;
  }
  // Applies to every instrument, not just those in the batch. A row taken exactly at delete_before
  // stays.
  connection_->Exec("DELETE FROM zone_snapshots WHERE taken_at < $1", {Int(delete_before)});
  transaction.Commit();
  return written;
}

std::optional<ZoneSnapshot> PgSnapshotStore::AtOrBefore(std::string_view instrument,
                                                        std::int64_t time) {
  std::lock_guard lock(mutex_);
  // With snapshots at 100 and 200, time 250 or 200 gives the one at 200, and time 99 gives
  // nullopt.
  const Result rows = connection_->Exec(
      "SELECT instrument, taken_at, band_width, active_users, last_price, bands "
      "FROM zone_snapshots WHERE instrument = $1 AND taken_at <= $2 "
      "ORDER BY taken_at DESC LIMIT 1",
      {Bytes(instrument), Int(time)});
  if (rows.Rows() == 0) return std::nullopt;
  return ReadRow(rows, 0);
}

SnapshotPage PgSnapshotStore::Between(std::string_view instrument, std::int64_t from,
                                      std::int64_t to, std::int64_t offset, std::int64_t limit) {
  std::lock_guard lock(mutex_);
  SnapshotPage page;
  // Counts the whole range, both ends included, whatever the limit and offset, so the caller can
  // tell how many pages there are.
  const Result count = connection_->Exec(
      "SELECT count(*) FROM zone_snapshots "
      "WHERE instrument = $1 AND taken_at BETWEEN $2 AND $3",
      {Bytes(instrument), Int(from), Int(to)});
  page.total = count.Int(0, 0);
  // Times are unique within an instrument, so the order is fixed and pages do not overlap while
  // the rows stay the same. With 25 in range, limit 10 and offset 20 give the last 5; an offset of
  // 25 gives none, with total still 25.
  const Result rows = connection_->Exec(
      "SELECT instrument, taken_at, band_width, active_users, last_price, bands "
      "FROM zone_snapshots WHERE instrument = $1 AND taken_at BETWEEN $2 AND $3 "
      "ORDER BY taken_at LIMIT $4 OFFSET $5",
      {Bytes(instrument), Int(from), Int(to), Int(limit), Int(offset)});
  for (int row = 0; row < rows.Rows(); ++row) page.snapshots.push_back(ReadRow(rows, row));
  return page;
}

}  // namespace corvane::zoned
