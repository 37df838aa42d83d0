// Tests of the DateTimeValue operations: the split against the proleptic Gregorian calendar of
// <chrono> for every day in range, the rounding to the nearest second or millisecond, the
// out-of-range result, and values far outside 32 bits that must neither trap nor overflow.
#include "host/date_time.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace corvane {
namespace {

// The result expected whenever a number does not fit 32 bits.
constexpr int32_t kMin = INT32_MIN;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
constexpr int32_t kAnyMillisecond = 12345;  // the millisecond that comes out is not checked

// d days and `seconds` past midnight, written as the host writes a time of day: for a negative
// day the magnitude of the fraction is the time.
double ValueAt(int32_t day, double seconds) {
  // Day -1 at 06:00 is -1 - 0.25 = -1.25, not -0.75. Day 0 takes the first branch, so its times
  // are positive.
  return day >= 0 ? day + seconds / 86400.0 : day - seconds / 86400.0;
}

// The millisecond is not among these fields; SplitDateTime hands it back through its own argument,
// and the tests check it separately.
bool SameFields(const SplitFields& a, const SplitFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

std::string Describe(const SplitFields& f) {
  // An ordinary date takes 19 characters. A wrong split may hold much longer numbers, and snprintf
  // then cuts the text off at the end of the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return text;
}

// Every day from 0100-01-01 to 9999-12-31, at midnight and at a time of day that walks through
// all 86400 seconds, against <chrono>'s calendar; the day number and the seconds of the day of
// the same values on the way.
TEST(DateTime, SplitFollowsTheGregorianCalendarOnEveryDayInRange) {
  using std::chrono::days;
  using std::chrono::sys_days;
  using std::chrono::year_month_day;
  // The date of day 0, from which both the expected dates and the day numbers count.
  const sys_days origin = std::chrono::year{1899} / 12 / 30;
  const int32_t first = static_cast<int32_t>(kEarliestDateTime);
  const int32_t last = static_cast<int32_t>(kLatestDateTime);
  int64_t mismatches = 0;
  // Only the first five mismatches are printed, since one mistake in the split could fail on
  // millions of days. The rest are still counted, and the check after the loop fails on any of
  // them.
  auto report = [&mismatches](int32_t day, const char* what, const SplitFields& got,
                              const SplitFields& want) {
    if (++mismatches <= 5) {
      ADD_FAILURE() << "day " << day << " (" << what << "): got " << Describe(got) << ", want "
                    << Describe(want);
    }
  };
  auto report_numbers = [&mismatches](int32_t day, double x) {
    if (++mismatches <= 5) {
      ADD_FAILURE() << "day " << day << " (value " << x << "): DayNumber " << DayNumber(x)
                    << ", SecondsOfDay " << SecondsOfDay(x) << ", SecondOfMinute "
                    << SecondOfMinute(x);
    }
  };
  for (int32_t day = first; day <= last; ++day) {
    // The conversion to year_month_day is the independent calendar that the split is measured
    // against.
    const year_month_day date{origin + days{day}};
    SplitFields want;
    want.year = static_cast<int>(date.year());
    want.month = static_cast<int32_t>(static_cast<unsigned>(date.month()));
    want.day = static_cast<int32_t>(static_cast<unsigned>(date.day()));

    SplitFields got;
    // -1 asks for rounding to the nearest second; any other value would ask for milliseconds.
    int32_t millisecond = -1;
    SplitDateTime(static_cast<double>(day), got, millisecond);
    if (!SameFields(got, want)) report(day, "midnight", got, want);
    if (DayNumber(day) != day || SecondsOfDay(day) != 0) report_numbers(day, day);

    // The first and the last day are in range at midnight only: a time of day moves the value of
    // the first day below the earliest value (the magnitude grows) and of the last day above
    // the latest.
    if (day == first || day == last) continue;
    // 7919 shares no factor with 86400, so 86400 days in a row meet every second once. The product
    // passes 2^31 for late days, hence 64 bits. The remainder of a negative day is negative, so
    // 86400 is added: day -1 gives -7919 + 86400 = 78481.
    const int32_t seconds =
        static_cast<int32_t>((static_cast<int64_t>(day) * 7919 % 86400 + 86400) % 86400);
    const double x = ValueAt(day, seconds);
    want.hour = seconds / 3600;
    want.minute = seconds / 60 % 60;
    want.second = seconds % 60;
    // Set again because the call at midnight may have written to it: day 0 sets it to 0, which
    // would switch the next call to milliseconds.
    millisecond = -1;
    SplitDateTime(x, got, millisecond);
    if (!SameFields(got, want)) report(day, "time of day", got, want);
    // Below zero the seconds count down from the day, so day -1 at 78481 seconds is expected as
    // -78481. The remainder keeps that sign, which makes its second of the minute -1.
    const int32_t signed_seconds = x >= 0.0 ? seconds : -seconds;
    if (DayNumber(x) != day || SecondsOfDay(x) != signed_seconds ||
        SecondOfMinute(x) != signed_seconds % 60) {
      report_numbers(day, x);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct SplitCase {
  const char* name;
  double x;
  // Selects the mode on the way in: -1 rounds to the second, anything else to the millisecond.
  int32_t millisecond_in;
  SplitFields want;
  // What the same variable holds after the call. kAnyMillisecond marks the rows where that is left
  // open.
  int32_t millisecond_out;
};

// The rows sit on both sides of each rounding edge. A fraction of 0.999999 is 86399.914 seconds:
// to the nearest second that is the next midnight, but in millisecond mode it stays 23:59:59 and
// 914. Below zero the magnitude is rounded, so -1.999999 becomes day -2, which is 1899-12-28.
TEST(DateTime, SplitRoundsTheTimeOfDayAndRejectsValuesOutOfRange) {
  const SplitCase cases[] = {
      {"noon", 36526.5, -1, {2000, 1, 1, 12, 0, 0}, kAnyMillisecond},
      {"leap-day rule: 1900 has no 29 February", 60.0, -1, {1900, 2, 28, 0, 0, 0}, kAnyMillisecond},
      {"leap-day rule: the day after 1900-02-28", 61.0, -1, {1900, 3, 1, 0, 0, 0}, kAnyMillisecond},
      {"negative value: the magnitude of the fraction is the time",
       -1.25,
       -1,
       {1899, 12, 29, 6, 0, 0},
       kAnyMillisecond},
      {"negative value above -1 lies on the origin day",
       -0.5,
       -1,
       {1899, 12, 30, 12, 0, 0},
       kAnyMillisecond},
      {"negative value rounds its magnitude up to the whole day",
       -1.999999,
       -1,
       {1899, 12, 28, 0, 0, 0},
       kAnyMillisecond},
      {"rounding nudge: 23:59:59.914 is the next midnight",
       36526.999999,
       -1,
       {2000, 1, 2, 0, 0, 0},
       kAnyMillisecond},
      {"rounding nudge: 23:59:59.5 rolls to the next day",
       36526.0 + 86399.5 / 86400.0,
       -1,
       {2000, 1, 2, 0, 0, 0},
       kAnyMillisecond},
      {"rounding nudge: 23:59:59.4 stays on its day",
       36526.0 + 86399.4 / 86400.0,
       -1,
       {2000, 1, 1, 23, 59, 59},
       kAnyMillisecond},
      {"nearest second: 12:00:00.4",
       36526.5 + 0.4 / 86400.0,
       -1,
       {2000, 1, 1, 12, 0, 0},
       kAnyMillisecond},
      {"nearest second: 12:00:00.6",
       36526.5 + 0.6 / 86400.0,
       -1,
       {2000, 1, 1, 12, 0, 1},
       kAnyMillisecond},
      {"millisecond mode: 23:59:59.914 keeps its day",
       36526.999999,
       0,
       {2000, 1, 1, 23, 59, 59},
       914},
      {"millisecond mode: nearest millisecond down",
       36526.5 + 0.0014 / 86400.0,
       0,
       {2000, 1, 1, 12, 0, 0},
       1},
      {"millisecond mode: nearest millisecond up",
       36526.5 + 0.0016 / 86400.0,
       0,
       {2000, 1, 1, 12, 0, 0},
       2},
      {"millisecond mode: any value but -1 asks for it",
       36526.5 + 0.25 / 86400.0,
       123,
       {2000, 1, 1, 12, 0, 0},
       250},
      {"millisecond mode: 23:59:59.9997 is the next midnight",
       36526.0 + 86399.9997 / 86400.0,
       0,
       {2000, 1, 2, 0, 0, 0},
       0},
      {"millisecond mode: negative value", -1.25, 0, {1899, 12, 29, 6, 0, 0}, 0},
      {"zero is not nudged and sets the millisecond to 0", 0.0, -1, {1899, 12, 30, 0, 0, 0}, 0},
      {"latest value", kLatestDateTime, -1, {9999, 12, 31, 0, 0, 0}, kAnyMillisecond},
      {"earliest value", kEarliestDateTime, -1, {100, 1, 1, 0, 0, 0}, kAnyMillisecond},
      {"out of range: past the latest value", 2958465.5, -1, {}, -1},
      {"out of range: past the latest value by one step",
       std::nextafter(kLatestDateTime, kInf),
       -1,
       {},
       -1},
      {"out of range: keeps the millisecond mode's value", 2958465.5, 7, {}, 7},
      {"out of range: before the earliest value", -657434.5, -1, {}, -1},
      {"out of range: before the earliest value by one step",
       std::nextafter(kEarliestDateTime, -kInf),
       0,
       {},
       0},
  };
  for (const SplitCase& c : cases) {
    SplitFields got;
    // No expected field is 99, so a field that the split fails to write shows up. This matters
    // most out of range, where every field has to be set to zero.
    got.year = got.month = got.day = got.hour = got.minute = got.second = 99;
    // A copy, because the call both reads and writes it.
    int32_t millisecond = c.millisecond_in;
    SplitDateTime(c.x, got, millisecond);
    EXPECT_TRUE(SameFields(got, c.want))
        << c.name << ": got " << Describe(got) << ", want " << Describe(c.want);
    if (c.millisecond_out != kAnyMillisecond) {
      EXPECT_EQ(millisecond, c.millisecond_out) << c.name;
    }
  }
}

// Lets one table drive all three functions, so that related roundings stand side by side.
enum class Operation { kDayNumber, kSecondsOfDay, kSecondOfMinute };

struct WholeCase {
  const char* name;
  Operation operation;
  double x;
  int32_t want;
};

// The nearest second is found first and the day follows from it. 36526.99999 is 86399.136 seconds
// into its day and stays there, while 36526.999999 is 86399.914 and counts as second 0 of day
// 36527. Below zero the sign is kept: 61.4 seconds before day -1 rounds to -61, and its second of
// the minute is -1.
TEST(DateTime, DayNumberAndSecondsTakeTheNearestSecond) {
  const WholeCase cases[] = {
      {"day: 23:59:59.136 stays on its day", Operation::kDayNumber, 36526.99999, 36526},
      {"day: 23:59:59.914 is the next day", Operation::kDayNumber, 36526.999999, 36527},
      {"day: noon", Operation::kDayNumber, 36526.5, 36526},
      {"day: negative value within the origin day", Operation::kDayNumber, -0.25, 0},
      {"day: negative value", Operation::kDayNumber, -1.25, -1},
      {"day: negative value rounds away from zero", Operation::kDayNumber, -1.999999, -2},
      {"seconds: noon", Operation::kSecondsOfDay, 36526.5, 43200},
      {"seconds: 23:59:59.136", Operation::kSecondsOfDay, 36526.99999, 86399},
      {"seconds: within half a second of midnight is second 0", Operation::kSecondsOfDay,
       36526.999999, 0},
      {"seconds: 23:59:59.5 is second 0", Operation::kSecondsOfDay, 36526.0 + 86399.5 / 86400.0, 0},
      {"seconds: negative value counts down", Operation::kSecondsOfDay, -0.25, -21600},
      {"seconds: zero", Operation::kSecondsOfDay, 0.0, 0},
      {"second of minute: 59.4 seconds past the origin", Operation::kSecondOfMinute, 59.4 / 86400.0,
       59},
      {"second of minute: 59.6 seconds past the origin", Operation::kSecondOfMinute, 59.6 / 86400.0,
       0},
      {"second of minute: 59.4 seconds past midnight", Operation::kSecondOfMinute,
       45000.0 + 59.4 / 86400.0, 59},
      {"second of minute: 59.6 seconds past midnight", Operation::kSecondOfMinute,
       45000.0 + 59.6 / 86400.0, 0},
      {"second of minute: 12:34:56", Operation::kSecondOfMinute, 45000.0 + 45296.0 / 86400.0, 56},
      {"second of minute: negative value keeps the sign", Operation::kSecondOfMinute,
       -1.0 - 61.4 / 86400.0, -1},
  };
  for (const WholeCase& c : cases) {
    int32_t got = 0;
    // There is no default branch, so a compiler can warn when an operation is added to the enum
    // but not here.
    switch (c.operation) {
      case Operation::kDayNumber:
        got = DayNumber(c.x);
        break;
      case Operation::kSecondsOfDay:
        got = SecondsOfDay(c.x);
        break;
      case Operation::kSecondOfMinute:
        got = SecondOfMinute(c.x);
        break;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// What fits is everything strictly between -2^31 - 1 and 2^31, because the fraction is dropped
// before the range matters: 2147483647.999 still gives 2147483647. INT32_MIN is also the true
// result for -2^31, so a caller cannot tell that value from one that did not fit. The expected
// value is written as -2147483647 - 1 because 2147483648 alone is too large for an int.
TEST(DateTime, TruncationTowardZeroGivesInt32MinWhenItDoesNotFit) {
  const struct {
    const char* name;
    double x;
    int32_t want;
  } cases[] = {
      {"zero", 0.0, 0},
      {"negative zero", -0.0, 0},
      {"positive fraction", 1.9, 1},
      {"negative fraction", -1.9, -1},
      {"largest whole number", 2147483647.0, 2147483647},
      {"just below 2^31", 2147483647.999, 2147483647},
      {"2^31", 2147483648.0, kMin},
      {"-2^31 fits", -2147483648.0, -2147483647 - 1},
      {"just above -2^31 - 1", -2147483648.999, -2147483647 - 1},
      {"-2^31 - 1", -2147483649.0, kMin},
      {"1e300", 1e300, kMin},
      {"-1e300", -1e300, kMin},
      {"largest double", DBL_MAX, kMin},
      {"denormal", kDenormal, 0},
      {"negative denormal", -kDenormal, 0},
      {"NaN", kNaN, kMin},
      {"+inf", kInf, kMin},
      {"-inf", -kInf, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateToInt32(c.x), c.want) << c.name;
}

// Values no host should send: every operation gives a defined result and nothing traps (the
// sanitizer build checks the conversions and the integer arithmetic).
TEST(DateTime, ValuesFarOutsideTheCalendarGiveDefinedResults) {
  struct RobustCase {
    const char* name;
    double x;
    // The day is INT32_MIN once it no longer fits, even where the time of day can still be worked
    // out.
    int32_t day;
    // For a finite value this is the time left after the whole days, however many there are:
    // 2147483648.75 leaves 0.75 of a day, 64800 seconds. Doubles as large as 1e300 have no
    // fraction and leave 0. NaN and the infinities leave nothing to convert and give INT32_MIN.
    int32_t seconds;
    // The remainder of the seconds by 60. For INT32_MIN that is -8, since 2147483640 is the
    // nearest multiple of 60 below 2^31.
    int32_t second_of_minute;
    SplitFields split;  // all zero: out of range, the millisecond kept
  };
  // The tiny values round to midnight of day 0, with either sign.
  const SplitFields origin_day{1899, 12, 30, 0, 0, 0};
  const RobustCase cases[] = {
      {"NaN", kNaN, kMin, kMin, kMin % 60, {}},
      {"+inf", kInf, kMin, kMin, kMin % 60, {}},
      {"-inf", -kInf, kMin, kMin, kMin % 60, {}},
      {"1e300", 1e300, kMin, 0, 0, {}},
      {"-1e300", -1e300, kMin, 0, 0, {}},
      {"largest double", DBL_MAX, kMin, 0, 0, {}},
      {"most negative double", -DBL_MAX, kMin, 0, 0, {}},
      {"2^31 days", 2147483648.0, kMin, 0, 0, {}},
      {"2^31 days and 18:00:00", 2147483648.75, kMin, 64800, 0, {}},
      {"2^31 - 1 days", 2147483647.0, 2147483647, 0, 0, {}},
      {"-2^31 - 1 days", -2147483649.0, kMin, 0, 0, {}},
      {"1e15 days and noon", 1e15 + 0.5, kMin, 43200, 0, {}},
      {"denormal", kDenormal, 0, 0, 0, origin_day},
      {"negative denormal", -kDenormal, 0, 0, 0, origin_day},
      {"smallest normal double", DBL_MIN, 0, 0, 0, origin_day},
  };
  for (const RobustCase& c : cases) {
    EXPECT_EQ(DayNumber(c.x), c.day) << c.name;
    EXPECT_EQ(SecondsOfDay(c.x), c.seconds) << c.name;
    EXPECT_EQ(SecondOfMinute(c.x), c.second_of_minute) << c.name;
    // Read from the expected fields and not from the result, so a wrong split cannot change which
    // millisecond is expected.
    const bool out_of_range = SameFields(c.split, SplitFields{});
    // Second mode, millisecond mode with 0, and a value that neither mode would produce here,
    // which shows that an out-of-range call leaves the argument alone.
    for (const int32_t millisecond_in : {-1, 0, 42}) {
      SplitFields got;
      // A year other than zero, so that a split which returns without clearing the fields is
      // noticed.
      got.year = 99;
      int32_t millisecond = millisecond_in;
      SplitDateTime(c.x, got, millisecond);
      EXPECT_TRUE(SameFields(got, c.split))
          << c.name << " (millisecond " << millisecond_in << "): got " << Describe(got);
      // In range, a value this close to midnight has no milliseconds to the nearest millisecond.
      if (out_of_range || millisecond_in != -1) {
        EXPECT_EQ(millisecond, out_of_range ? millisecond_in : 0)
            << c.name << " (millisecond " << millisecond_in << ")";
      }
    }
  }
}

// The seconds of the day as the plain definition gives them: the day by std::floor (value >= 0)
// or std::ceil (below 0, and NaN), the rest in seconds, rounded half away from zero.
int32_t SecondsOfDayByFloorAndCeiling(double x) {
  double seconds;
  if (x >= 0.0) {
    // With x = 0.25 the day is 0 and the rest is 21600 + 0.5, which truncates to 21600. At 86399.7
    // seconds the half second lifts the day to the next one, the rest is -0.3 + 0.5 = 0.2, and the
    // result is second 0.
    seconds = (x - std::floor(x + kHalfSecond)) * 86400.0 + 0.5;
  } else {
    // The mirror image for values below zero: -0.25 gives -21600 - 0.5 and truncates to -21600.
    // NaN fails the comparison above, comes through here unchanged and ends as INT32_MIN.
    seconds = (x - std::ceil(x - kHalfSecond)) * 86400.0 - 0.5;
  }
  const int32_t rounded = TruncateToInt32(seconds);
  // The day is chosen on one scale and the seconds are rounded on another, so floating-point error
  // right at the edge can leave 86400. That is midnight, hence 0.
  return rounded < 86400 ? rounded : 0;
}

// The inline seconds of the day (the tick gate's) take the day by a 32-bit truncation where it
// fits: every value must give what the plain definition gives. Every second of the days around
// the calendar's ends, the origin, today and the 2^31 edge, each with its neighbours one step
// either side of the half-second boundaries; special values; and random bit patterns and values.
TEST(DateTime, SecondsOfDayEqualTheFloorAndCeilingDefinitionEverywhere) {
  int64_t mismatches = 0;
  auto check = [&mismatches](double x) {
    const int32_t want = SecondsOfDayByFloorAndCeiling(x);
    const int32_t got = SecondsOfDay(x);
    // The second of the minute is compared with the remainder of the expected seconds, so both
    // functions have to agree with one definition, sign included.
    if (got != want || SecondOfMinute(x) != want % 60) {
      if (++mismatches <= 5) {
        // Printed in hexadecimal because neighbouring doubles would look the same in the default
        // decimal form, and the failing value could not be reproduced from the message.
        ADD_FAILURE() << "value " << std::hexfloat << x << std::defaultfloat << ": SecondsOfDay "
                      << got << ", SecondOfMinute " << SecondOfMinute(x) << ", want " << want;
      }
    }
  };
  // One step up and one step down are the closest values a double can hold, so an edge that is off
  // by the last bit is caught. At the ends of the range this also moves between the largest double
  // and infinity.
  auto check_around = [&check](double x) {
    check(x);
    check(std::nextafter(x, kInf));
    check(std::nextafter(x, -kInf));
  };
  const double edge = 2147483648.0;
  // The days beside 2^31 and -2^31 lie on both sides of the point where a day number stops fitting
  // 32 bits, so both ways of taking the day are walked through all their seconds.
  const double days[] = {kEarliestDateTime,
                         kEarliestDateTime + 1.0,
                         -1.0,
                         -0.0,
                         0.0,
                         1.0,
                         45000.0,
                         46000.0,
                         kLatestDateTime - 1.0,
                         kLatestDateTime,
                         edge - 2.0,
                         edge - 1.0,
                         edge,
                         -edge,
                         -edge + 1.0,
                         -edge - 1.0};
  for (const double day : days) {
    // Four values for each second of sixteen days, about 5.5 million in all. Failures are
    // therefore counted in the lambda and not asserted one by one.
    for (int32_t second = 0; second < 86400; ++second) {
      const double fraction = second / 86400.0;
      // Halfway between two seconds, where the rounding turns: 0.5 seconds lies between the
      // results 0 and 1, and 86399.5 between 86399 and the next midnight.
      const double half = (second + 0.5) / 86400.0;
      // Negative days grow away from zero, as in ValueAt. Since -0.0 >= 0.0 is true, the -0.0
      // entry walks forward like 0.0; the value -0.0 itself is checked among the specials.
      check(day >= 0.0 ? day + fraction : day - fraction);
      check_around(day >= 0.0 ? day + half : day - half);
    }
  }
  // From 2^52 (4503599627370496) on, doubles are whole numbers, while one step below it a half day
  // is still possible. The two values half a second inside the 2^31 edges are those that the
  // rounding itself carries onto the edge.
  const double specials[] = {0.0,
                             -0.0,
                             kDenormal,
                             -kDenormal,
                             DBL_MIN,
                             -DBL_MIN,
                             DBL_MAX,
                             -DBL_MAX,
                             kInf,
                             -kInf,
                             kNaN,
                             -kNaN,
                             edge,
                             -edge,
                             edge - kHalfSecond,
                             -edge + kHalfSecond,
                             4503599627370496.0,
                             -4503599627370496.0,
                             9007199254740992.0,
                             -9007199254740992.0,
                             kHalfSecond,
                             -kHalfSecond};
  for (const double x : specials) check_around(x);
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(20261222);
  // Wide enough to cover the calendar and some days beyond both of its ends. Random bit patterns
  // alone would rarely land there, as they spread over every exponent a double can have.
  std::uniform_real_distribution<double> near_calendar(-3.0e6, 3.0e6);
  for (int32_t i = 0; i < 1000000; ++i) {
    const uint64_t bits = random();
    double x;
    // Copying the bytes is the defined way to read the bits as a double. The patterns include
    // NaNs, infinities and denormals, which a distribution over ordinary numbers would not
    // produce.
    std::memcpy(&x, &bits, sizeof x);
    check(x);
    check(near_calendar(random));
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace corvane
