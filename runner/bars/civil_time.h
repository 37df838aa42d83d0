// civil_time.h - the session runner's civil date-times: a date and time of day in the stand-in
// host's zone, to the millisecond, read and written as "YYYY-MM-DDTHH:MM:SS[.mmm]", counted in
// milliseconds from 1970 and turned into the host's DateTimeValue.
//
// Part of the session runner's bars (runner/bars/); changed by whoever maintains the session
// runner. The calendar is std::chrono's proleptic Gregorian one (years -32767 to 32767), the same
// on every platform.
#ifndef CORVANE_RUNNER_BARS_CIVIL_TIME_H
#define CORVANE_RUNNER_BARS_CIVIL_TIME_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/study_context.h"

namespace corvane::runner {

// A civil date-time in the stand-in host's zone, to the millisecond.
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  DateTimeValue ToValue() const;
  // "YYYY-MM-DDTHH:MM:SS", with ".mmm" when the milliseconds are not 0.
  std::string ToText() const;
  // Milliseconds since 1970-01-01 00:00:00 of the same zone.
  int64_t ToEpochMilliseconds() const;
  static CivilTime FromEpochMilliseconds(int64_t milliseconds);
};

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction of up to three digits (a space may stand
// for the "T"); nullopt for anything else, an impossible date or time included.
std::optional<CivilTime> ParseCivilTime(std::string_view text);
// Whether the fields form a real date (years 1 to 9999) and time of day.
bool IsValidCivilTime(const CivilTime& time);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_BARS_CIVIL_TIME_H
