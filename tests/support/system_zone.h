// system_zone.h - the process's time zone (TZ) set to a system zone for the lifetime of an
// object, and the instants at which that zone changes between standard and daylight time; for
// checking time-zone conversions against the system's tzdata.
//
// Test support; changed by whoever maintains the tests.
#ifndef CORVANE_TESTS_SUPPORT_SYSTEM_ZONE_H
#define CORVANE_TESTS_SUPPORT_SYSTEM_ZONE_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "simhost/time_zone.h"

namespace corvane::testing {

// TZ set to a system zone for the lifetime of the object.
class SystemZone {
 public:
  explicit SystemZone(const char* zone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~SystemZone() {
    if (saved_.has_value()) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  SystemZone(const SystemZone&) = delete;
  SystemZone& operator=(const SystemZone&) = delete;

  static bool IsDaylight(time_t t) {
    tm fields{};
    localtime_r(&t, &fields);
    return fields.tm_isdst > 0;
  }
  // The local date-time of a Unix time in milliseconds.
  static DateTimeValue Local(int64_t unix_ms) {
    const int64_t ms = ((unix_ms % 1000) + 1000) % 1000;
    const time_t seconds = static_cast<time_t>((unix_ms - ms) / 1000);
    tm fields{};
    localtime_r(&seconds, &fields);
    return sim::MakeDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                             fields.tm_hour, fields.tm_min,
                             fields.tm_sec + static_cast<double>(ms) / 1000.0);
  }

  static std::string Digits(time_t t) {
    tm fields{};
    localtime_r(&t, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
    return text;
  }

 private:
  std::optional<std::string> saved_;
};

// The Unix times at which the system zone changes between standard and daylight time in `year`.
inline std::vector<time_t> DaylightChanges(int year) {
  std::vector<time_t> changes;
  const time_t begin = static_cast<time_t>(
      std::llround((sim::MakeDateTime(year, 1, 1) - sim::DateTimeFromUnixSeconds(0)) * 86400.0));
  const time_t end = static_cast<time_t>(std::llround(
      (sim::MakeDateTime(year + 1, 1, 1) - sim::DateTimeFromUnixSeconds(0)) * 86400.0));
  for (time_t t = begin; t < end; t += 3600) {
    if (SystemZone::IsDaylight(t) == SystemZone::IsDaylight(t + 3600)) continue;
    time_t low = t;  // last instant known on the old side
    time_t high = t + 3600;
    while (high - low > 1) {
      const time_t mid = low + (high - low) / 2;
      (SystemZone::IsDaylight(mid) == SystemZone::IsDaylight(t) ? low : high) = mid;
    }
    changes.push_back(high);
  }
  return changes;
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_SYSTEM_ZONE_H
