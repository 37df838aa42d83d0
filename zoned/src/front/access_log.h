// access_log.h - one line per request: time, address, method, path, request type, user, status,
// answer size and duration. The query string (which holds the password) never enters it.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ACCESS_LOG_H
#define CORVANE_ZONED_ACCESS_LOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace corvane::zoned {

struct AccessEntry {
  std::string_view remote_address;
  std::string_view method;
  std::string_view target;  // only its path is written, and only when it is the service's path
  int status = 0;
  std::size_t bytes = 0;
  std::string_view user;  // empty when no user was known
  int type = 0;           // 0 when the query was not read
  // From the request's head read to its answer written, microseconds; -1: not measured.
  std::int64_t duration_us = -1;
};

class AccessLog {
 public:
  // Writes to `out`, which stays the caller's; nowhere when it is null.
  explicit AccessLog(std::FILE* out);
  // Appends to the file at `path`; throws std::runtime_error when it cannot be opened.
  static std::unique_ptr<AccessLog> AppendTo(const std::string& path);
  // A log opened by AppendTo opens its path again (after the file was moved away by a log
  // rotation); lines written meanwhile go to the old file. False when it cannot, and the old
  // file stays in use. Other logs do nothing.
  bool Reopen();
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // One line in one write(2), from any thread; threads write at once, never waiting for each
  // other (a rotation's Reopen waits for the lines under way).
  void Write(const AccessEntry& entry, std::int64_t unix_seconds);

  // "2024-03-08T20:05:09Z 127.0.0.1 GET /s.php type=1 user=alice status=200 bytes=57
  // duration_us=45" (the duration left out when not measured). Every
  // field that a client chose is written only when it has the expected form, else as "-"; a path
  // other than /s.php is written "(other)".
  static std::string FormatLine(const AccessEntry& entry, std::int64_t unix_seconds);

 private:
  AccessLog(std::FILE* out, bool owned);

  std::shared_mutex mutex_;  // shared by the writers of lines, Reopen's alone
  std::FILE* out_;
  bool owned_;
  std::string path_;  // set by AppendTo
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ACCESS_LOG_H
