// time_zone.h - the stand-in host's clock arithmetic: civil date-times as DateTimeValue, and the
// conversion behind ConvertTimeZone.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
//
// A time zone is given as a POSIX-style rule text read by boost::local_time::posix_time_zone,
// in Boost's sign convention: the offset carries the sign of the UTC offset, so
// "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00" is US Central time and "UTC0" is UTC. A rule text
// must start with a zone name of three letters or more directly followed by an offset, and Boost
// must read it; anything else is not a rule text (Boost alone would read "garbage" as UTC).
//
// Convert takes a value in the host's zone to UTC and from there to the target zone, at
// microsecond precision. Local times that the host's zone skips or repeats are read as follows:
//  - a local time that happens twice (the hour the clocks go back) is the first of the two
//    instants, the daylight-time reading;
//  - a local time that never happens (the hour the clocks go forward) is read with the standard
//    offset, as if the clocks had not moved yet.
// A value the conversion cannot handle gives nullopt: an unparseable target rule text, a value
// that is not finite, or one outside Boost's calendar (1400-01-02 to 9999-12-30). Nothing here
// throws out of Convert.
#ifndef CORVANE_SIMHOST_TIME_ZONE_H
#define CORVANE_SIMHOST_TIME_ZONE_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/study_context.h"

namespace corvane::sim {

inline constexpr DateTimeValue kSecond = 1.0 / 86400.0;
inline constexpr DateTimeValue kMillisecond = 1.0 / 86400000.0;

// The DateTimeValue of a proleptic Gregorian date and time of day, by std::chrono's calendar
// (years -32767 to 32767, months 1 to 12; no other check: a day past the month's end runs on into
// the next month). For dates before 1899-12-30 the value is written the host's way: whole days
// before that date, minus the time of day.
DateTimeValue MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                           double second = 0.0);

// The DateTimeValue of a Unix time (seconds since 1970-01-01 00:00:00 UTC), as a UTC date-time.
DateTimeValue DateTimeFromUnixSeconds(double unix_seconds);

// Whether `rule` is a rule text this host reads (see the top of this file).
bool IsTimeZoneRule(std::string_view rule);

class TimeZoneConverter {
 public:
  // Throws std::invalid_argument when `host_rule` is not a rule text.
  explicit TimeZoneConverter(const std::string& host_rule = "UTC0");
  ~TimeZoneConverter();
  TimeZoneConverter(const TimeZoneConverter&) = delete;
  TimeZoneConverter& operator=(const TimeZoneConverter&) = delete;

  // Throws std::invalid_argument when `rule` is not a rule text; the zone is then unchanged.
  void SetHostZone(const std::string& rule);
  const std::string& host_zone() const { return host_rule_; }

  // The moment `value` (in the host's zone) in the zone of `target_rule`, or nullopt.
  std::optional<DateTimeValue> Convert(DateTimeValue value, std::string_view target_rule) const;

 private:
  struct Zones;  // the parsed zones (Boost types stay in time_zone.cpp)

  std::string host_rule_;
  std::unique_ptr<Zones> zones_;
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_TIME_ZONE_H
