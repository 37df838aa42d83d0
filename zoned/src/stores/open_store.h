// open_store.h - the store named by the database setting: a postgresql:// (or postgres://) URI
// names a PostgreSQL database, anything else an SQLite file.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_OPEN_STORE_H
#define CORVANE_ZONED_OPEN_STORE_H

#include <memory>
#include <string>

#include "stores/store.h"

namespace corvane::zoned {

// Opens (and creates or migrates) the store; throws StoreError when it cannot.
std::unique_ptr<Store> OpenStore(const std::string& db);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_OPEN_STORE_H
