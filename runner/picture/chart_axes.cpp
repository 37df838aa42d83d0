// chart_axes.cpp - the price and date ticks of a chart picture. The calendar is std::chrono's.
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
#include "runner/picture/chart_axes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "runner/picture/picture_text.h"

namespace corvane::runner {

namespace {

namespace chrono = std::chrono;

// The host's day 0, 1899-12-30, is this many days before 1970-01-01.
constexpr chrono::days kDaysFrom1899To1970{25569};

// Rounds the quotient down, where C++ division cuts toward zero: -1 by 12 gives -1 here, not 0.
// MakeTimeTicks needs that for month counts below zero; b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::string TwoDigits(int64_t value) {
  std::string text = Int(value);
  if (value >= 0 && value < 10) text.insert(text.begin(), '0');
  return text;
}

std::string YearText(int64_t year) {
  const std::string digits = Int(year);
  if (digits.size() >= 4) return digits;
  return std::string(4 - digits.size(), '0') + digits;
}

// A moment to the minute: its day and date, its hour and minute.
struct Stamp {
  chrono::sys_days day;
  chrono::year_month_day date;
  int hour;
  int minute;
};

// The nearest minute of a DateTimeValue.
Stamp StampOf(double date_time) {
  // Rounds to the nearest minute, as a time such as 10:00 is a binary fraction of a day that can
  // land a hair under its minute and would then read 09:59.
  const chrono::minutes minutes(std::llround(date_time * 1440.0));
  // Floor keeps the minute of the day within 0 to 1439 before day 0 too: minute -30 is 23:30 of
  // day -1, where truncation would leave a negative time.
  const chrono::days days = chrono::floor<chrono::days>(minutes);
  const auto of_day = static_cast<int>((minutes - days).count());
  const chrono::sys_days day{days - kDaysFrom1899To1970};
  return Stamp{day, chrono::year_month_day{day}, of_day / 60, of_day % 60};
}

std::string DateText(const chrono::year_month_day& date) {
  return YearText(static_cast<int>(date.year())) + "-" +
         TwoDigits(static_cast<unsigned>(date.month())) + "-" +
         TwoDigits(static_cast<unsigned>(date.day()));
}

}  // namespace

PriceTicks MakePriceTicks(const Frame& frame) {
  PriceTicks ticks;
  const double span = frame.price_high - frame.price_low;
  const double wanted = std::max(2.0, frame.Height() / 45.0);
  const double raw = span / wanted;
  // The negated test also catches a NaN span, besides a zero or inverted one; the result then has
  // no values, and the logarithm below needs a positive number.
  if (!(raw > 0.0) || !std::isfinite(raw)) return ticks;
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  double base = std::pow(10.0, exponent);
  const double mantissa = raw / base;
  double nice = 10.0;
  for (double candidate : {1.0, 2.0, 2.5, 5.0}) {
    if (mantissa <= candidate * (1.0 + 1e-9)) {
      nice = candidate;
      break;
    }
  }
  // A mantissa above 5 takes 1 of the next power of ten, so that the decimals follow the final
  // step: raw 0.07 has exponent -2 and mantissa 7, and becomes step 0.1 with one decimal, not two.
  if (nice == 10.0) {
    nice = 1.0;
    ++exponent;
    base *= 10.0;
  }
  ticks.step = nice * base;
  // A 2.5 needs one digit more than its power of ten: step 0.25 has exponent -1 and takes 2
  // decimals, while 25 takes none.
  ticks.decimals =
      std::clamp(std::max(0, -exponent) + (nice == 2.5 && exponent <= 0 ? 1 : 0), 0, 10);
  const double first = std::ceil(frame.price_low / ticks.step - 1e-9);
  for (int i = 0; i < 100; ++i) {
    // Multiplied afresh for each tick, so rounding errors do not add up along the axis.
    const double value = (first + i) * ticks.step;
    if (value > frame.price_high + ticks.step * 1e-9) break;
    ticks.values.push_back(value);
  }
  return ticks;
}

std::vector<TimeTick> MakeTimeTicks(const Frame& frame, double end, double smallest_step) {
  std::vector<TimeTick> ticks;
  if (!frame.has_time) return ticks;
  const double last = std::min(frame.time_high, end + 1e-9);
  const double span = last - frame.time_low;
  const double wanted = std::max(2.0, frame.Width() / 100.0);
  struct Step {
    double days;
    int months;
  };
  static constexpr Step kSteps[] = {
      {1.0 / 1440, 0},  {2.0 / 1440, 0}, {5.0 / 1440, 0}, {10.0 / 1440, 0}, {15.0 / 1440, 0},
      {30.0 / 1440, 0}, {1.0 / 24, 0},   {2.0 / 24, 0},   {3.0 / 24, 0},    {6.0 / 24, 0},
      {12.0 / 24, 0},   {1, 0},          {2, 0},          {7, 0},           {14, 0},
      {0, 1},           {0, 2},          {0, 3},          {0, 6},           {0, 12},
      {0, 24},          {0, 60},         {0, 120},        {0, 240},         {0, 600},
      {0, 1200},        {0, 2400},       {0, 6000},       {0, 12000},       {0, 24000}};
  Step step = kSteps[std::size(kSteps) - 1];
  for (const Step& candidate : kSteps) {
    const double days = candidate.months > 0 ? candidate.months * 30.44 : candidate.days;
    if (days < smallest_step * (1.0 - 1e-9)) continue;
    // The number of ticks allowed shrinks with the part of the axis they can use. On an axis 800
    // wide over 4 days with the last bar after 2, the 8 wanted become 4: 6 hours would give 8 and
    // is passed over, 12 hours fits.
    if (span / days <= wanted * (last - frame.time_low) / (frame.time_high - frame.time_low)) {
      step = candidate;
      break;
    }
  }
  if (step.months == 0) {
    // Weeks start on Mondays (day 2 is Monday 1900-01-01).
    const double origin = step.days >= 7 ? 2.0 : 0.0;
    const double first = std::ceil((frame.time_low - origin) / step.days - 1e-9);
    // No real day equals this, so the first tick carries its date.
    int64_t previous_day = INT64_MIN;
    for (int i = 0; i < 200; ++i) {
      const double at = origin + (first + i) * step.days;
      if (at > last) break;
      const Stamp stamp = StampOf(at);
      if (step.days >= 1.0) {
        ticks.push_back(TimeTick{at, DateText(stamp.date), ""});
      } else {
        const int64_t day = stamp.day.time_since_epoch().count();
        ticks.push_back(TimeTick{at, TwoDigits(stamp.hour) + ":" + TwoDigits(stamp.minute),
                                 day != previous_day ? DateText(stamp.date) : ""});
        previous_day = day;
      }
    }
    return ticks;
  }
  // Months counted from January of year 0, the first tick on a whole number of steps.
  const chrono::year_month_day start = StampOf(frame.time_low).date;
  int64_t month_index =
      static_cast<int>(start.year()) * int64_t{12} + (static_cast<unsigned>(start.month()) - 1);
  // Adding a step less one before rounding down rounds up. From March 2024 with steps of 3 months,
  // 24290 becomes 24292 and then 24291, which is April.
  month_index = FloorDiv(month_index + step.months - 1, step.months) * step.months;
  for (int i = 0; i < 200; ++i, month_index += step.months) {
    const chrono::year_month month =
        chrono::year(0) / chrono::January + chrono::months(month_index);
    const chrono::sys_days first{month / 1};
    const auto at = static_cast<double>((first.time_since_epoch() + kDaysFrom1899To1970).count());
    // The first of the starting month can lie before the axis begins, so such a tick is skipped
    // and the loop goes on.
    if (at < frame.time_low) continue;
    if (at > last) break;
    const std::string year = YearText(static_cast<int>(month.year()));
    ticks.push_back(TimeTick{
        at, step.months >= 12 ? year : year + "-" + TwoDigits(static_cast<unsigned>(month.month())),
        ""});
  }
  return ticks;
}

}  // namespace corvane::runner
