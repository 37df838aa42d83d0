// pg_snapshot_store.h - the zone snapshots in the service's PostgreSQL database, on a connection
// of their own. The key (instrument, taken_at) keeps one snapshot per instrument and moment
// however many instances write it.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PG_SNAPSHOT_STORE_H
#define CORVANE_ZONED_PG_SNAPSHOT_STORE_H

#include <memory>
#include <mutex>
#include <string>

#include "history/snapshot_store.h"
#include "stores/pg_connection.h"

namespace corvane::zoned {

class PgSnapshotStore : public SnapshotStore {
 public:
  // Connects to the database, which the service's store has made and migrated; throws
  // StoreError when it cannot.
  explicit PgSnapshotStore(const std::string& uri);

  int Record(const std::vector<ZoneSnapshot>& snapshots, std::int64_t delete_before) override;
  std::optional<ZoneSnapshot> AtOrBefore(std::string_view instrument, std::int64_t time) override;
  SnapshotPage Between(std::string_view instrument, std::int64_t from, std::int64_t to,
                       std::int64_t offset, std::int64_t limit) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<pg::Connection> connection_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_PG_SNAPSHOT_STORE_H
