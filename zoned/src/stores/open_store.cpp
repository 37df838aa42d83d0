// open_store.cpp - the store named by the database setting.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/open_store.h"

#include "stores/pg_store.h"
#include "stores/sqlite_store.h"

namespace corvane::zoned {

std::unique_ptr<Store> OpenStore(const std::string& db) {
  if (IsPostgresUri(db)) return std::make_unique<PgStore>(db);
  return std::make_unique<SqliteStore>(db);
}

}  // namespace corvane::zoned
