// access_log.cpp - the access log.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "protocol/query.h"
#include "stores/tokens.h"

namespace corvane::zoned {
namespace {

std::string_view OrDash(std::string_view text, bool well_formed) {
  return well_formed && !text.empty() ? text : std::string_view("-");
}

bool IsMethod(std::string_view text) {
  return text.size() <= 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool IsAddress(std::string_view text) {
  return text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '.' || c == ':';
         });
}

}  // namespace

AccessLog::AccessLog(std::FILE* out) : AccessLog(out, false) {}

AccessLog::AccessLog(std::FILE* out, bool owned) : out_(out), owned_(owned) {}

namespace {

// Opens the log at `path` for appending: a file made here is the owner's alone (0600), whatever
// the umask, since it holds user names and addresses; a file that is there keeps the mode its
// owner gave it. Null when it cannot.
std::FILE* OpenForAppending(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "a");
  if (file == nullptr && fd >= 0) close(fd);
  return file;
}

}  // namespace

std::unique_ptr<AccessLog> AccessLog::AppendTo(const std::string& path) {
  std::FILE* file = OpenForAppending(path);
  if (file == nullptr) {
    throw std::runtime_error("cannot open the access log " + path + ": " +
                             std::generic_category().message(errno));
  }
  std::unique_ptr<AccessLog> log(new AccessLog(file, true));
  log->path_ = path;
  return log;
}

bool AccessLog::Reopen() {
  if (path_.empty()) return true;
  std::FILE* file = OpenForAppending(path_);
  if (file == nullptr) return false;
  std::unique_lock lock(mutex_);
  std::fclose(out_);
  out_ = file;
  return true;
}

AccessLog::~AccessLog() {
  if (owned_) std::fclose(out_);
}

std::string AccessLog::FormatLine(const AccessEntry& entry, std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  const std::string_view path = TargetPath(entry.target);
  std::string line = stamp;
  line += ' ';
  line += OrDash(entry.remote_address, IsAddress(entry.remote_address));
  line += ' ';
  line += OrDash(entry.method, IsMethod(entry.method));
  line += ' ';
  line += path.empty() ? std::string_view("-") : path == protocol::kServicePath ? path : "(other)";
  line += " type=";
  line += entry.type == 0 ? "-" : std::to_string(entry.type);
  line += " user=";
  line += OrDash(entry.user, IsValidUserName(entry.user));
  line += " status=" + std::to_string(entry.status);
  line += " bytes=" + std::to_string(entry.bytes);
  if (entry.duration_us >= 0) line += " duration_us=" + std::to_string(entry.duration_us);
  return line;
}

void AccessLog::Write(const AccessEntry& entry, std::int64_t unix_seconds) {
  std::string line = FormatLine(entry, unix_seconds);
  line += '\n';
  std::shared_lock lock(mutex_);
  if (out_ == nullptr) return;
  // Past stdio, whose lock would make the threads wait for each other's write; a line is one
  // write, so lines of two threads never mix (the file is opened for appending).
  const int fd = fileno(out_);
  if (fd < 0) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    return;
  }
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t wrote = ::write(fd, line.data() + at, line.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += static_cast<std::size_t>(wrote);
  }
}

}  // namespace corvane::zoned
