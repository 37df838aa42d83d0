// serve_lock.h - the lock a `serve` holds on its SQLite file while it serves, so that a second
// `serve` on the same file (which would keep a crowd of its own, each answering half the
// studies) refuses to start and says why; the user commands and backup take no lock and run
// beside it. The lock is flock(2) on the database file itself, apart from SQLite's own locks,
// and goes with the process, however it ends.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SERVE_LOCK_H
#define CORVANE_ZONED_SERVE_LOCK_H

#include <memory>
#include <string>

namespace corvane::zoned {

class ServeLock {
 public:
  // Takes the lock of the SQLite file at `path`, making the file (mode 0600) when it is missing;
  // null, with the reason in `error`, when another process holds it or the file cannot be
  // opened.
  static std::unique_ptr<ServeLock> Take(const std::string& path, std::string& error);
  ~ServeLock();
  ServeLock(const ServeLock&) = delete;
  ServeLock& operator=(const ServeLock&) = delete;

 private:
  explicit ServeLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SERVE_LOCK_H
