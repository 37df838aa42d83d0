// port_file.cpp - the port file of `serve`.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/port_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::zoned {

bool PortFile::Write(const std::string& path, int port, std::string& error) {
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      error = "the port file " + path + " is there and is not a regular file; it is left alone";
      return false;
    }
  } else if (errno != ENOENT) {
    error = "cannot use the port file " + path + ": " + std::strerror(errno);
    return false;
  }
  // A fresh file beside it (mkstemp never opens one that exists), renamed into place.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot write the port file " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = std::to_string(port) + "\n";
  struct stat written {};
  const bool ok = fchmod(fd, 0644) == 0 &&
                  write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  fstat(fd, &written) == 0;
  const int saved = errno;
  close(fd);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write the port file " + path + ": " + std::strerror(ok ? errno : saved);
    unlink(temporary.c_str());
    return false;
  }
  path_ = path;
  device_ = written.st_dev;
  inode_ = written.st_ino;
  return true;
}

void PortFile::Remove() {
  if (path_.empty()) return;
  struct stat now {};
  if (lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device_ &&
      now.st_ino == inode_) {
    unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace corvane::zoned
