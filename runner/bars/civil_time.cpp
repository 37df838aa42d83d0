// civil_time.cpp - civil date-times: their text, their milliseconds and their DateTimeValue.
//
// Part of the session runner's bars (runner/bars/); changed by whoever maintains the session
// runner.
#include "runner/bars/civil_time.h"

#include <chrono>

#include "simhost/time_zone.h"

namespace corvane::runner {

namespace {

namespace chrono = std::chrono;

// The date of the fields (not checked: an impossible one is not ok()).
chrono::year_month_day Date(const CivilTime& time) {
  // The chrono types are built from unsigned numbers, so a negative month or day would turn into a
  // large one. IsValidCivilTime rules both out before it asks for ok().
  return chrono::year(time.year) / chrono::month(static_cast<unsigned>(time.month)) /
         chrono::day(static_cast<unsigned>(time.day));
}

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view text, size_t& pos, size_t width, int& value) {
  // The length is checked before any character is read. On failure `pos` stays where it was,
  // though `value` may hold the digits read so far.
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    // Signs and spaces are refused as well, so "-5" is not a two-digit number.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Fills with zeros on the left: 7 at width 3 gives "007". A longer number is kept whole, not cut.
std::string Pad(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  }
  return digits;
}

}  // namespace

DateTimeValue CivilTime::ToValue() const {
  // Dividing by 1000.0 keeps the fraction: 5 seconds and 250 milliseconds give 5.25, where an
  // integer division would give 5.
  return sim::MakeDateTime(year, month, day, hour, minute, second + millisecond / 1000.0);
}

std::string CivilTime::ToText() const {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on long chains of operator+.
  std::string text;
  // Enough for the longest text of a valid time, 23 characters with the fraction.
  text.reserve(24);
  text.append(Pad(year, 4)).append(1, '-').append(Pad(month, 2)).append(1, '-');
  text.append(Pad(day, 2)).append(1, 'T').append(Pad(hour, 2)).append(1, ':');
  text.append(Pad(minute, 2)).append(1, ':').append(Pad(second, 2));
  // Padded to three digits so that ParseCivilTime reads the same value back: 50 milliseconds are
  // ".050", not ".50".
  if (millisecond != 0) text.append(1, '.').append(Pad(millisecond, 3));
  return text;
}

// Needs a real date, since Date does not check it. 1970-01-02T00:00:01.500 gives 86,400,000 +
// 1,500 = 86,401,500.
int64_t CivilTime::ToEpochMilliseconds() const {
  const chrono::sys_days date{Date(*this)};
  const chrono::milliseconds time_of_day = chrono::hours(hour) + chrono::minutes(minute) +
                                           chrono::seconds(second) +
                                           chrono::milliseconds(millisecond);
  return (chrono::milliseconds(date.time_since_epoch()) + time_of_day).count();
}

CivilTime CivilTime::FromEpochMilliseconds(int64_t milliseconds) {
  const chrono::sys_time<chrono::milliseconds> moment{chrono::milliseconds(milliseconds)};
  // Rounds towards the past, so the rest is never negative: -1 becomes 1969-12-31 with
  // 23:59:59.999 left over. Rounding towards zero would give 1970-01-01 and a time of day of -1
  // millisecond.
  const chrono::sys_days date = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day ymd{date};
  const chrono::hh_mm_ss<chrono::milliseconds> time_of_day{moment - date};
  CivilTime time;
  time.year = static_cast<int>(ymd.year());
  // A chrono month or day converts to unsigned but not directly to int, hence the two casts.
  time.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  time.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  time.hour = static_cast<int>(time_of_day.hours().count());
  time.minute = static_cast<int>(time_of_day.minutes().count());
  time.second = static_cast<int>(time_of_day.seconds().count());
  time.millisecond = static_cast<int>(time_of_day.subseconds().count());
  return time;
}

// ok() knows the lengths of the months: 2024-02-29 passes, 2023-02-29 does not. Hour 24 and a leap
// second 60 are refused.
bool IsValidCivilTime(const CivilTime& time) {
  return time.year >= 1 && time.year <= 9999 && time.month >= 1 && time.month <= 12 &&
         time.day >= 1 && Date(time).ok() && time.hour >= 0 && time.hour <= 23 &&
         time.minute >= 0 && time.minute <= 59 && time.second >= 0 && time.second <= 59 &&
         time.millisecond >= 0 && time.millisecond <= 999;
}

// One `pos` runs through the text; the helpers move it past what they accept, and the first
// mismatch ends the parse.
std::optional<CivilTime> ParseCivilTime(std::string_view text) {
  CivilTime time;
  size_t pos = 0;
  if (!ReadDigits(text, pos, 4, time.year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, time.month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, time.day)) {
    return std::nullopt;
  }
  // A date alone ends here, as the time of day is required.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!ReadDigits(text, pos, 2, time.hour) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, time.minute) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, time.second)) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // The first digit counts hundreds of milliseconds: ".5" gives 500 and ".05" gives 50.
    int scale = 100;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A fourth digit refuses the text rather than being rounded away.
      if (++digits > 3) return std::nullopt;
      time.millisecond += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point must be followed by a digit, so "12:00:00." is refused.
    if (digits == 0) return std::nullopt;
  }
  // Anything left over, such as a zone suffix "Z", is refused. The range check comes last because
  // two digits alone would let month 13 or hour 24 through.
  if (pos != text.size() || !IsValidCivilTime(time)) return std::nullopt;
  return time;
}

}  // namespace corvane::runner
