// date_time.h - the DateTimeValue operations: day number, seconds of the day, second of the
// minute and the split into calendar and clock fields.
//
// A DateTimeValue counts days since 1899-12-30 00:00:00, the fraction being the time of day (for a
// negative value the magnitude of the fraction is the time of day). Every operation takes the
// nearest second: it nudges the value by half a second before it truncates. All whole-number
// arithmetic is 32-bit; a truncation that does not fit 32 bits (NaN and infinities included)
// gives -2147483648 and never traps.
#ifndef CORVANE_HOST_DATE_TIME_H
#define CORVANE_HOST_DATE_TIME_H

#include <cmath>
#include <cstdint>

namespace corvane {

inline constexpr double kHalfSecond = 0.5 / 86400.0;
inline constexpr double kHalfMillisecond = 0.5 / 86400000.0;
inline constexpr double kOneSecond = 1.0 / 86400.0;
inline constexpr double kLatestDateTime = 2958465.0;    // 9999-12-31 00:00:00
inline constexpr double kEarliestDateTime = -657434.0;  // 0100-01-01 00:00:00

// Every intermediate is kept in a double or a 32-bit whole number, so that the 32-bit Windows
// build (SSE arithmetic) and the Linux build give the same results bit for bit.

// Converts towards zero; a value that does not fit (NaN, infinities included) gives INT32_MIN.
inline int32_t TruncateToInt32(double value) {
  // Every double strictly between -2^31 - 1 and 2^31 truncates to a 32-bit whole number; NaN
  // fails both comparisons.
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return INT32_MIN;
}

int32_t DayNumber(double x);

// The seconds of the day and the second of the minute are read on every call of the study (the
// tick gate), so they are inline and take the day by a 32-bit truncation where it fits: below
// 2^31 in magnitude, truncation towards zero is the floor of a value >= 0 and the ceiling of a
// value <= 0. The sign of a zero day differs from the ceiling's (+0 for -0), which no later
// step can see: x minus a zero of either sign is x.
inline int32_t SecondsOfDay(double x) {
  double seconds;
  if (x >= 0.0) {
    const double nudged = x + kHalfSecond;
    const double day = nudged < 2147483648.0 ? static_cast<double>(static_cast<int32_t>(nudged))
                                             : std::floor(nudged);
    seconds = (x - day) * 86400.0 + 0.5;
  } else {
    const double nudged = x - kHalfSecond;
    const double day = nudged > -2147483648.0 ? static_cast<double>(static_cast<int32_t>(nudged))
                                              : std::ceil(nudged);
    seconds = (x - day) * 86400.0 - 0.5;
  }
  // A time within half a second of midnight counts as second 0 of the next day.
  const int32_t rounded = TruncateToInt32(seconds);
  return rounded < 86400 ? rounded : 0;
}

inline int32_t SecondOfMinute(double x) {
  // The remainder takes the sign of the dividend; INT32_MIN % 60 is defined.
  return SecondsOfDay(x) % 60;
}

struct SplitFields {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// Splits x into calendar and clock fields. `millisecond` chooses the rounding on the way in (-1:
// the nearest second, anything else: the nearest millisecond) and receives the millisecond on the
// way out. A value outside 0100-01-01 .. 9999-12-31 gives six zero fields and leaves
// `millisecond` as it came.
void SplitDateTime(double x, SplitFields& fields, int32_t& millisecond);

}  // namespace corvane

#endif  // CORVANE_HOST_DATE_TIME_H
