// serve_lock.cpp - the lock of the SQLite file a serve holds.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/serve_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::zoned {

std::unique_ptr<ServeLock> ServeLock::Take(const std::string& path, std::string& error) {
  // Read-only is enough for the lock: a file serve cannot write is refused later, with its own
  // reason.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open the database " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    ::close(fd);
    error = reason == EWOULDBLOCK
                ? "the database " + path +
                      " is served already by another corvane-zoned serve (it holds the file's "
                      "lock); one file takes one serve (several instances share a PostgreSQL "
                      "database)"
                : "cannot lock the database " + path + ": " + std::strerror(reason);
    return nullptr;
  }
  return std::unique_ptr<ServeLock>(new ServeLock(fd));
}

ServeLock::~ServeLock() {
  ::close(fd_);
}

}  // namespace corvane::zoned
