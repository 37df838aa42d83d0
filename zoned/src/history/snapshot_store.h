// snapshot_store.h - where the zone snapshots are kept: written once per instrument and moment
// whichever instances write them, read back at or before a time and between two times, and
// deleted once older than they are kept for. A store has a connection of its own, apart from
// the service's store, and may be called from any thread.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SNAPSHOT_STORE_H
#define CORVANE_ZONED_SNAPSHOT_STORE_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "history/snapshot.h"

namespace corvane::zoned {

// One page of the snapshots between two times, oldest first.
struct SnapshotPage {
  std::int64_t total = 0;  // snapshots between the two times, on every page
  std::vector<ZoneSnapshot> snapshots;
};

class SnapshotStore {
 public:
  virtual ~SnapshotStore() = default;

  // Writes each snapshot unless one of its instrument and moment is kept already (another
  // instance took it), and deletes those taken before `delete_before`, in one transaction. Gives
  // the snapshots written. Throws StoreError when the storage fails.
  virtual int Record(const std::vector<ZoneSnapshot>& snapshots, std::int64_t delete_before) = 0;

  // The latest snapshot of the instrument taken at or before `time`.
  virtual std::optional<ZoneSnapshot> AtOrBefore(std::string_view instrument,
                                                 std::int64_t time) = 0;

  // The snapshots of the instrument taken from `from` to `to` (both included), oldest first,
  // `limit` of them after the first `offset`.
  virtual SnapshotPage Between(std::string_view instrument, std::int64_t from, std::int64_t to,
                               std::int64_t offset, std::int64_t limit) = 0;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SNAPSHOT_STORE_H
