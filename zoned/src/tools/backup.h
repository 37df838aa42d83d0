// backup.h - `corvane-zoned backup`: an online copy of the SQLite database, consistent while the
// service writes to it (SQLite's backup API copies one snapshot of the file in WAL mode, without
// holding the writers up). A PostgreSQL database is copied with pg_dump instead.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_BACKUP_H
#define CORVANE_ZONED_BACKUP_H

#include <string>

namespace corvane::zoned {

// Copies the database at `db` to a new file `to` (mode 0600); throws StoreError when it cannot:
// `db` missing or not a database, `to` there already, or the copy failing (then no `to` is left).
void BackupSqlite(const std::string& db, const std::string& to);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_BACKUP_H
