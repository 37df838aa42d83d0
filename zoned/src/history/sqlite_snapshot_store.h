// sqlite_snapshot_store.h - the zone snapshots in the service's SQLite file, on a connection of
// their own (WAL lets it read while the service's writer writes).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SQLITE_SNAPSHOT_STORE_H
#define CORVANE_ZONED_SQLITE_SNAPSHOT_STORE_H

#include <mutex>
#include <string>

#include "history/snapshot_store.h"

struct sqlite3;

namespace corvane::zoned {

class SqliteSnapshotStore : public SnapshotStore {
 public:
  // Opens the file, which the service's store has made and migrated; throws StoreError when it
  // cannot.
  explicit SqliteSnapshotStore(const std::string& path);
  ~SqliteSnapshotStore() override;
  SqliteSnapshotStore(const SqliteSnapshotStore&) = delete;
  SqliteSnapshotStore& operator=(const SqliteSnapshotStore&) = delete;

  int Record(const std::vector<ZoneSnapshot>& snapshots, std::int64_t delete_before) override;
  std::optional<ZoneSnapshot> AtOrBefore(std::string_view instrument, std::int64_t time) override;
  SnapshotPage Between(std::string_view instrument, std::int64_t from, std::int64_t to,
                       std::int64_t offset, std::int64_t limit) override;

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SQLITE_SNAPSHOT_STORE_H
