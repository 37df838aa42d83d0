// log_limiter.cpp - a repeating failure's lines limited to one a period, with a count.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/log_limiter.h"

#include <utility>

namespace corvane::zoned {

LogLimiter::LogLimiter(const Clock& clock, std::chrono::milliseconds period, Log log)
    : clock_(clock), period_millis_(period.count()), log_(std::move(log)) {}

std::string LogLimiter::WithLeftOut(std::string_view line, std::int64_t now) const {
  std::string said(line);
  if (left_out_ > 0) {
    said += " (" + std::to_string(left_out_) + " more in " +
            std::to_string((now - said_at_) / 1000) + " s)";
  }
  return said;
}

void LogLimiter::Failed(std::string_view line) {
  const std::int64_t now = clock_.MonotonicMillis();
  if (failing_ && now - said_at_ < period_millis_) {
    ++left_out_;
    return;
  }
  if (log_) log_(WithLeftOut(line, now));
  failing_ = true;
  said_at_ = now;
  left_out_ = 0;
}

void LogLimiter::Succeeded(std::string_view line) {
  if (!failing_) return;
  if (log_) log_(WithLeftOut(line, clock_.MonotonicMillis()));
  failing_ = false;
  left_out_ = 0;
}

}  // namespace corvane::zoned
