// open_snapshot_store.h - the snapshot store of the database setting: a PostgreSQL database for
// a postgresql:// (or postgres://) URI, else the SQLite file.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_OPEN_SNAPSHOT_STORE_H
#define CORVANE_ZONED_OPEN_SNAPSHOT_STORE_H

#include <memory>
#include <string>

#include "history/snapshot_store.h"

namespace corvane::zoned {

// Opens the snapshots of a database the service's store has opened (and migrated); throws
// StoreError when it cannot.
std::unique_ptr<SnapshotStore> OpenSnapshotStore(const std::string& db);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_OPEN_SNAPSHOT_STORE_H
