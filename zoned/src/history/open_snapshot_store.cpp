// open_snapshot_store.cpp - the snapshot store of the database setting.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "history/open_snapshot_store.h"

#include "history/pg_snapshot_store.h"
#include "history/sqlite_snapshot_store.h"
#include "stores/pg_store.h"

namespace corvane::zoned {

std::unique_ptr<SnapshotStore> OpenSnapshotStore(const std::string& db) {
  if (IsPostgresUri(db)) return std::make_unique<PgSnapshotStore>(db);
  return std::make_unique<SqliteSnapshotStore>(db);
}

}  // namespace corvane::zoned
