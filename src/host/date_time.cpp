// date_time.cpp - the DateTimeValue operations that are not inline: the day number and the split
// into calendar and clock fields.
//
// Every intermediate is kept in a double or a 32-bit whole number, so that the 32-bit Windows
// build (SSE arithmetic) and the Linux build give the same results bit for bit.
#include "host/date_time.h"

#include <cmath>

namespace corvane {
namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// Added to the day number so that the calendar arithmetic starts on a 400-year boundary.
constexpr int32_t kDayOffset = 693959;
constexpr int32_t kDaysIn400Years = 146097;
constexpr int32_t kDaysInCenturyWithoutLeapDay = 36524;
constexpr int32_t kDaysIn4Years = 1461;
constexpr int32_t kDaysInYear = 365;

// Days of a common year before months 1 to 12, and the year's length.
constexpr int32_t kMonthStarts[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr int32_t kMillisecondsPerHour = 3600000;
constexpr int32_t kMillisecondsPerMinute = 60000;
constexpr int32_t kMillisecondsPerSecond = 1000;

}  // namespace

int32_t DayNumber(double x) {
  const double nudged = x >= 0.0 ? x + kHalfSecond : x - kHalfSecond;
  return TruncateToInt32(nudged);
}

void SplitDateTime(double x, SplitFields& fields, int32_t& millisecond) {
  fields = SplitFields{};
  // Out of range: six zero fields, the millisecond untouched. A NaN is in no range and is
  // treated the same way.
  if (!(x >= kEarliestDateTime && x <= kLatestDateTime)) return;

  // The nearest second (or millisecond): nudge away from zero; exactly 0.0 stays.
  if (x != 0.0) {
    const double nudge = millisecond == -1 ? kHalfSecond : kHalfMillisecond;
    if (x > 0.0) {
      x = x + nudge;
    } else {
      x = x - nudge;
    }
  }
  millisecond = 0;

  // In range the day count lies within 36525 .. 3652424: no step below can overflow.
  int32_t n = TruncateToInt32(x) + kDayOffset;
  const int32_t quad_centuries = n / kDaysIn400Years;
  n = n % kDaysIn400Years;
  const int32_t century = (n - 1) / kDaysInCenturyWithoutLeapDay;
  bool starts_with_leap_year = true;
  int32_t quad_years;
  int32_t day;
  if (century != 0) {
    n = (n - 1) % kDaysInCenturyWithoutLeapDay;
    quad_years = (n + 1) / kDaysIn4Years;
    if (quad_years != 0) {
      day = (n + 1) % kDaysIn4Years;
    } else {
      // The first four years of a century other than the first of the 400 hold no leap day.
      day = n;
      starts_with_leap_year = false;
    }
  } else {
    quad_years = n / kDaysIn4Years;
    day = n % kDaysIn4Years;
  }

  int32_t year_in_block;
  if (starts_with_leap_year) {
    year_in_block = (day - 1) / kDaysInYear;
    if (year_in_block != 0) day = (day - 1) % kDaysInYear;
  } else {
    year_in_block = day / kDaysInYear;
    day = day % kDaysInYear;
  }
  // `day` is now the day of the year counted from 0.
  fields.year = 400 * quad_centuries + 100 * century + 4 * quad_years + year_in_block;

  const bool leap_year = year_in_block == 0 && starts_with_leap_year;
  if (leap_year && day == 59) {
    fields.month = 2;
    fields.day = 29;
  } else {
    if (leap_year && day >= 60) day -= 1;
    day += 1;  // the day of a common year, 1 to 365
    int32_t month = day / 32 + 1;
    while (month < 12 && day > kMonthStarts[month]) month += 1;
    fields.month = month;
    fields.day = day - kMonthStarts[month - 1];
  }

  // The milliseconds of the day; for a negative value the magnitude of the fraction.
  const double magnitude = std::fabs(x);
  const double fraction = magnitude - std::floor(magnitude);
  int32_t ms = TruncateToInt32(fraction * kMillisecondsPerDay);
  if (ms == 0) return;
  fields.hour = ms / kMillisecondsPerHour;
  ms = ms % kMillisecondsPerHour;
  fields.minute = ms / kMillisecondsPerMinute;
  ms = ms % kMillisecondsPerMinute;
  fields.second = ms / kMillisecondsPerSecond;
  millisecond = ms % kMillisecondsPerSecond;
}

}  // namespace corvane
