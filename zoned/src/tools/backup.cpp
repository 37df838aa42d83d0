// backup.cpp - the online copy of the SQLite database.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stores/store.h"

namespace corvane::zoned {
namespace {

// Closes a connection when it goes.
struct Connection {
  ~Connection() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

void BackupSqlite(const std::string& db, const std::string& to) {
  Connection source;
  if (sqlite3_open_v2(db.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw StoreError("cannot open the database " + db + ": " + sqlite3_errmsg(source.db));
  }
  // A file of the copy's own, made here so that only its owner reads it; never one that is there.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw StoreError("cannot make the copy " + to + ": " + std::strerror(errno) +
                     (errno == EEXIST ? " (a copy is never written over a file)" : ""));
  }
  ::close(fd);
  Connection copy;
  int rc = sqlite3_open_v2(to.c_str(), &copy.db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(source.db, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source.db, "main");
    if (backup == nullptr) {
      rc = sqlite3_errcode(copy.db);
    } else {
      // All pages in one step: one read transaction, so one consistent snapshot.
      rc = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      if (rc == SQLITE_DONE) rc = finished;
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    const std::string reason = sqlite3_errstr(rc);
    sqlite3_close(copy.db);
    copy.db = nullptr;
    ::unlink(to.c_str());
    throw StoreError("the copy of " + db + " failed: " + reason);
  }
}

}  // namespace corvane::zoned
