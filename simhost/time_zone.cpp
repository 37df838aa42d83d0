// time_zone.cpp - civil date-times as DateTimeValue and the time-zone conversion of the
// stand-in host, on boost::local_time::posix_time_zone.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/time_zone.h"

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace corvane::sim {

namespace lt = boost::local_time;
namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000 * 1000;
constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 counted from 1899-12-30

// Days from 1970-01-01 to the proleptic Gregorian date; a day past the month's end runs on into
// the next month.
int64_t DaysFromCivil(int year, int month, int day) {
  namespace chrono = std::chrono;
  const chrono::sys_days date{chrono::year(year) / chrono::month(static_cast<unsigned>(month)) /
                              chrono::day(static_cast<unsigned>(day))};
  return date.time_since_epoch().count();
}

// Whole days and the time of day in the host's way of writing a DateTimeValue.
DateTimeValue FromParts(int64_t days, double day_fraction) {
  const auto whole = static_cast<double>(days);
  return days >= 0 ? whole + day_fraction : whole - day_fraction;
}

const int64_t kFirstConvertibleDay = DaysFromCivil(1400, 1, 2) + kUnixEpochDay;
const int64_t kLastConvertibleDay = DaysFromCivil(9999, 12, 30) + kUnixEpochDay;
const gr::date kBaseDate(1899, 12, 30);

// The value as a Boost time, to the microsecond; nullopt outside the convertible days.
std::optional<pt::ptime> ToPtime(DateTimeValue value) {
  if (!std::isfinite(value) || std::fabs(value) > 1e7) return std::nullopt;
  const double whole = std::trunc(value);
  auto days = static_cast<int64_t>(whole);
  int64_t micros =
      std::llround(std::fabs(value - whole) * static_cast<double>(kMicrosecondsPerDay));
  if (micros >= kMicrosecondsPerDay) {
    micros -= kMicrosecondsPerDay;
    ++days;
  }
  if (days < kFirstConvertibleDay || days > kLastConvertibleDay) return std::nullopt;
  return pt::ptime(kBaseDate + gr::days(static_cast<long>(days)), pt::microseconds(micros));
}

DateTimeValue FromPtime(const pt::ptime& time) {
  const int64_t days = (time.date() - kBaseDate).days();
  const auto micros = static_cast<double>(time.time_of_day().total_microseconds());
  return FromParts(days, micros / static_cast<double>(kMicrosecondsPerDay));
}

// The zone's offset from UTC at the UTC instant.
pt::time_duration OffsetAtUtc(const pt::ptime& utc, const lt::time_zone_ptr& zone) {
  const lt::local_date_time local(utc, zone);
  return local.local_time() - utc;
}

// The zone's offset from UTC for a local time of the zone, read as the top of time_zone.h says.
pt::time_duration OffsetForLocal(const pt::ptime& local, const lt::time_zone_ptr& zone) {
  const pt::time_duration standard = zone->base_utc_offset();
  if (!zone->has_dst()) return standard;
  const pt::time_duration daylight = standard + zone->dst_offset();
  if (OffsetAtUtc(local - daylight, zone) == daylight) return daylight;
  return standard;
}

lt::time_zone_ptr ParseRule(std::string_view rule) {
  size_t name_length = 0;
  while (name_length < rule.size() &&
         std::isalpha(static_cast<unsigned char>(rule[name_length])) != 0) {
    ++name_length;
  }
  if (name_length < 3 || name_length >= rule.size()) return nullptr;
  const char next = rule[name_length];
  if (next != '+' && next != '-' && std::isdigit(static_cast<unsigned char>(next)) == 0) {
    return nullptr;
  }
  try {
    return lt::time_zone_ptr(new lt::posix_time_zone(std::string(rule)));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

DateTimeValue MakeDateTime(int year, int month, int day, int hour, int minute, double second) {
  const int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDay;
  const double seconds_of_day = hour * 3600.0 + minute * 60.0 + second;
  return FromParts(days, seconds_of_day / 86400.0);
}

DateTimeValue DateTimeFromUnixSeconds(double unix_seconds) {
  const double days = std::floor(unix_seconds / 86400.0);
  const double seconds_of_day = unix_seconds - days * 86400.0;
  return FromParts(static_cast<int64_t>(days) + kUnixEpochDay, seconds_of_day / 86400.0);
}

bool IsTimeZoneRule(std::string_view rule) {
  return ParseRule(rule) != nullptr;
}

struct TimeZoneConverter::Zones {
  lt::time_zone_ptr host;
  std::map<std::string, lt::time_zone_ptr, std::less<>> parsed;  // null: not a rule text

  lt::time_zone_ptr Find(std::string_view rule) {
    const auto it = parsed.find(rule);
    if (it != parsed.end()) return it->second;
    lt::time_zone_ptr zone = ParseRule(rule);
    parsed.emplace(std::string(rule), zone);
    return zone;
  }
};

TimeZoneConverter::TimeZoneConverter(const std::string& host_rule)
    : zones_(std::make_unique<Zones>()) {
  SetHostZone(host_rule);
}

TimeZoneConverter::~TimeZoneConverter() = default;

void TimeZoneConverter::SetHostZone(const std::string& rule) {
  lt::time_zone_ptr zone = zones_->Find(rule);
  if (zone == nullptr) throw std::invalid_argument("not a time-zone rule text: '" + rule + "'");
  zones_->host = zone;
  host_rule_ = rule;
}

std::optional<DateTimeValue> TimeZoneConverter::Convert(DateTimeValue value,
                                                        std::string_view target_rule) const {
  try {
    const lt::time_zone_ptr target = zones_->Find(target_rule);
    if (target == nullptr) return std::nullopt;
    const std::optional<pt::ptime> local = ToPtime(value);
    if (!local.has_value()) return std::nullopt;
    const pt::time_duration host_offset = OffsetForLocal(*local, zones_->host);
    const pt::time_duration target_offset = OffsetAtUtc(*local - host_offset, target);
    const pt::time_duration shift = target_offset - host_offset;
    if (value >= 0.0) {
      // Shift the value itself, so that a value keeps every bit of its precision.
      const DateTimeValue shifted = value + static_cast<double>(shift.total_seconds()) / 86400.0;
      if (shifted >= 0.0) return shifted;
    }
    return FromPtime(*local + shift);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace corvane::sim
