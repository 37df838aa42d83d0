// log_limiter.h - the lines of a repeating failure kept few: the first said at once, then at most
// one a period with the count of those left out since the last one said, and a line when it
// works again. One thread's: the writer thread keeps one per kind of failure.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_LOG_LIMITER_H
#define CORVANE_ZONED_LOG_LIMITER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace corvane::zoned {

class LogLimiter {
 public:
  using Log = std::function<void(std::string_view)>;

  LogLimiter(const Clock& clock, std::chrono::milliseconds period, Log log);

  // A failure: said when it is the first since the last success, or a period has passed since
  // the last line said (then with "(N more in S s)", N the failures left out since); else only
  // counted.
  void Failed(std::string_view line);

  // A success: after failures, `line` is said (with the count of those left out since the last
  // line said); otherwise nothing.
  void Succeeded(std::string_view line);

 private:
  std::string WithLeftOut(std::string_view line, std::int64_t now) const;

  const Clock& clock_;
  const std::int64_t period_millis_;
  Log log_;
  bool failing_ = false;
  std::int64_t said_at_ = 0;   // monotonic milliseconds of the last line said
  std::int64_t left_out_ = 0;  // failures not said since then
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_LOG_LIMITER_H
