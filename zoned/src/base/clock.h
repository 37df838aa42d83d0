// clock.h - the service's clocks: wall time in seconds for what it stores, monotonic milliseconds
// for the rate limit. Tests put a clock of their own in their place.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_CLOCK_H
#define CORVANE_ZONED_CLOCK_H

#include <chrono>
#include <cstdint>

namespace corvane::zoned {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t UnixSeconds() const = 0;
  // Milliseconds of a clock that never goes back.
  virtual std::int64_t MonotonicMillis() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t UnixSeconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t MonotonicMillis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_CLOCK_H
