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

#include <cstdint>

namespace corvane {

inline constexpr double kHalfSecond = 0.5 / 86400.0;
inline constexpr double kHalfMillisecond = 0.5 / 86400000.0;
inline constexpr double kOneSecond = 1.0 / 86400.0;
inline constexpr double kLatestDateTime = 2958465.0;    // 9999-12-31 00:00:00
inline constexpr double kEarliestDateTime = -657434.0;  // 0100-01-01 00:00:00

// Converts towards zero; a value that does not fit (NaN, infinities included) gives INT32_MIN.
int32_t TruncateToInt32(double value);

int32_t DayNumber(double x);
int32_t SecondsOfDay(double x);
int32_t SecondOfMinute(double x);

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
