// bars.cpp - civil date-times, bar files and the sample-bar generator of the session runner.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/bars.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "simhost/time_zone.h"

namespace corvane::runner {

namespace {

// Converts civil date-times between fields, text and a millisecond count, reads two-column bar
// files into sim::Bar values, and writes sample bar files from a seeded random walk. The
// millisecond count since 1970-01-01 is the common ground: ReadBarFile uses it to check that bars
// rise in time, and MakeBarFile adds steps to it and turns each sum back into text. MakeBarFile
// writes the header and line form that ReadBarFile accepts. Unreadable date-time text gives
// nullopt, a bad bar file throws BarFileError, and bad walk settings throw std::invalid_argument.
constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, so the leap day ends a year and shifts no month's offset.
  // 1970-01-01 is month 10 (from 0) of 1969: day_of_year 306, day_of_era 135080 in era 4, and 4 *
  // 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so 399 comes off a negative year first to round down:
  // year -1 gives era -1 and year_of_era 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The inverse of DaysFromCivil over the same March-based years: day 0 gives day_of_era 135080,
// year_of_era 369, day_of_year 306 and shifted month 10, which is 1970-01-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// The month indexes the table, so it must be 1 to 12 already. February has 28 days in 1900 and 29
// in 2000.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view text, size_t& pos, size_t width, int& value) {
  // pos moves only on success; after a failure value may hold the digits read so far.
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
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

std::string Pad(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  }
  return digits;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The '\r' goes too, so files with Windows line ends read the same.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// splitmix64: a small generator whose sequence is fixed by this code alone.
uint64_t NextRandom(uint64_t& state) {
  // The state only steps by a constant and wraps modulo 2^64; the lines below scramble a copy of
  // it. Changing a constant changes the bars a seed gives.
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Without a precision, to_chars gives the shortest text that reads back as the same double,
// whatever the locale; 64 characters are ample for it.
std::string DoubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// ---- civil date-times ----

DateTimeValue CivilTime::ToValue() const {
  return sim::MakeDateTime(year, month, day, hour, minute, second + millisecond / 1000.0);
}

std::string CivilTime::ToText() const {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on long chains of operator+.
  std::string text;
  text.reserve(24);
  text.append(Pad(year, 4)).append(1, '-').append(Pad(month, 2)).append(1, '-');
  text.append(Pad(day, 2)).append(1, 'T').append(Pad(hour, 2)).append(1, ':');
  text.append(Pad(minute, 2)).append(1, ':').append(Pad(second, 2));
  // Padding to three digits keeps the place value: 50 ms is written ".050", which ParseCivilTime
  // reads back as 50.
  if (millisecond != 0) text.append(1, '.').append(Pad(millisecond, 3));
  return text;
}

int64_t CivilTime::ToEpochMilliseconds() const {
  return DaysFromCivil(year, month, day) * kMillisecondsPerDay +
         ((hour * 60 + minute) * 60 + second) * int64_t{1000} + millisecond;
}

CivilTime CivilTime::FromEpochMilliseconds(int64_t milliseconds) {
  int64_t days = milliseconds / kMillisecondsPerDay;
  int64_t rest = milliseconds % kMillisecondsPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. -1 ms becomes
  // day -1 with rest 86399999, which is 1969-12-31T23:59:59.999.
  if (rest < 0) {
    rest += kMillisecondsPerDay;
    --days;
  }
  CivilTime time;
  CivilFromDays(days, time.year, time.month, time.day);
  time.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  time.second = static_cast<int>(rest % 60);
  rest /= 60;
  time.minute = static_cast<int>(rest % 60);
  time.hour = static_cast<int>(rest / 60);
  return time;
}

bool IsValidCivilTime(const CivilTime& time) {
  // The month is checked before DaysInMonth uses it as an index; the && chain must keep that
  // order.
  return time.year >= 1 && time.year <= 9999 && time.month >= 1 && time.month <= 12 &&
         time.day >= 1 && time.day <= DaysInMonth(time.year, time.month) && time.hour >= 0 &&
         time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
         time.second <= 59 && time.millisecond >= 0 && time.millisecond <= 999;
}

std::optional<CivilTime> ParseCivilTime(std::string_view text) {
  CivilTime time;
  size_t pos = 0;
  if (!ReadDigits(text, pos, 4, time.year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, time.month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, time.day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!ReadDigits(text, pos, 2, time.hour) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, time.minute) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, time.second)) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // The first digit counts hundreds of milliseconds, so ".5" is 500 and ".05" is 50. A fourth
    // digit is refused rather than rounded.
    int scale = 100;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 3) return std::nullopt;
      time.millisecond += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
  }
  // Text left over fails here, as do fields that are well formed but out of range, such as
  // 2023-02-29.
  if (pos != text.size() || !IsValidCivilTime(time)) return std::nullopt;
  return time;
}

// ---- bar files ----

std::vector<sim::Bar> ReadBarFile(std::string_view text, const std::string& display_name) {
  std::vector<sim::Bar> bars;
  bool header_seen = false;
  // The lowest value lets the first bar pass the order check below.
  int64_t previous_ms = std::numeric_limits<int64_t>::min();
  size_t line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error matches what an editor shows.
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = display_name + ":" + std::to_string(line_number) + ": ";
    const size_t comma = line.find(',');
    if (!header_seen) {
      if (comma == std::string_view::npos || Trim(line.substr(0, comma)) != "date_time" ||
          Trim(line.substr(comma + 1)) != "price") {
        throw BarFileError(where + "the first line must be the header \"date_time,price\"");
      }
      header_seen = true;
      continue;
    }
    if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos) {
      throw BarFileError(where + "a bar is two fields, \"date_time,price\"");
    }
    const std::string_view time_text = Trim(line.substr(0, comma));
    const std::string_view price_text = Trim(line.substr(comma + 1));
    const std::optional<CivilTime> time = ParseCivilTime(time_text);
    if (!time.has_value()) {
      throw BarFileError(where + "date_time: \"" + std::string(time_text) +
                         "\" is not a date-time like 2024-03-08T12:00:00");
    }
    double price = 0.0;
    const auto parsed =
        std::from_chars(price_text.data(), price_text.data() + price_text.size(), price);
    // from_chars stops at the first character it can't use, so "12x" is caught by the end pointer.
    // It also accepts "inf" and "nan", and a value beyond float's range must not reach the cast
    // below.
    if (price_text.empty() || parsed.ec != std::errc() ||
        parsed.ptr != price_text.data() + price_text.size() || !std::isfinite(price) ||
        std::fabs(price) > std::numeric_limits<float>::max()) {
      throw BarFileError(where + "price: \"" + std::string(price_text) + "\" is not a number");
    }
    const int64_t ms = time->ToEpochMilliseconds();
    // Times must rise strictly; a second bar at the same millisecond is refused as well.
    if (ms <= previous_ms) {
      throw BarFileError(where + "date_time: " + time->ToText() +
                         " is not later than the bar before it");
    }
    previous_ms = ms;
    bars.push_back(sim::Bar{time->ToValue(), static_cast<float>(price)});
  }
  // Reached by an empty text or one of blank and comment lines only. A header without bars passes
  // and gives an empty vector.
  if (!header_seen) {
    throw BarFileError(display_name + ":1: the first line must be the header \"date_time,price\"");
  }
  return bars;
}

// Converted as a float, 98.1f gives "98.1"; widened to double first, it would show the digits of
// its rounding error.
std::string FloatText(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---- the generator ----

std::string MakeBarFile(const BarWalk& walk, const std::string& command) {
  if (walk.count < 1) throw std::invalid_argument("the count of bars must be 1 or more");
  if (walk.step_seconds < 1) throw std::invalid_argument("the step must be 1 second or more");
  // Written as !(x > 0.0) so that NaN, which fails every comparison, is refused too; the first
  // price is tested the same way.
  if (!(walk.tick > 0.0) || !std::isfinite(walk.tick)) {
    throw std::invalid_argument("the tick must be above 0");
  }
  if (!(walk.first_price > 0.0) || !std::isfinite(walk.first_price)) {
    throw std::invalid_argument("the first price must be above 0");
  }
  if (walk.max_move_ticks < 0) throw std::invalid_argument("the move must be 0 ticks or more");
  if (!IsValidCivilTime(walk.start)) throw std::invalid_argument("the start is no date-time");
  const int64_t start_ms = walk.start.ToEpochMilliseconds();
  const int64_t last_ms = start_ms + (walk.count - 1) * walk.step_seconds * 1000;
  // The step is at least a second, so the last bar is the latest and stands for those before it.
  if (!IsValidCivilTime(CivilTime::FromEpochMilliseconds(last_ms))) {
    throw std::invalid_argument("the last bar would fall outside years 1 to 9999");
  }

  // Prices are whole numbers of ticks, so that they are exact in the file and in the chart. The
  // walk is reflected off a floor of 10 ticks.
  int64_t ticks = std::llround(walk.first_price / walk.tick);
  if (ticks < 10) ticks = 10;
  // The number of possible moves, zero included: a move of up to 3 ticks gives 7, and the
  // remainder 0 to 6 less 3 gives -3 to 3. With a move of 0 the price stays put.
  const uint64_t span = 2 * static_cast<uint64_t>(walk.max_move_ticks) + 1;
  uint64_t state = walk.seed;

  std::string file;
  // ReadBarFile skips lines that start with '#', so a one-line command can stand above the header.
  if (!command.empty()) file += "# " + command + "\n";
  file += "date_time,price\n";
  for (int32_t i = 0; i < walk.count; ++i) {
    // The first bar keeps the starting price and draws no number, so with the same settings a
    // larger count only adds bars at the end.
    if (i > 0) {
      ticks += static_cast<int64_t>(NextRandom(state) % span) - walk.max_move_ticks;
      // Mirrors the overshoot about 10: a fall to 7 ticks becomes 13.
      if (ticks < 10) ticks = 20 - ticks;
    }
    const CivilTime time =
        CivilTime::FromEpochMilliseconds(start_ms + i * walk.step_seconds * int64_t{1000});
    // Each price is multiplied afresh from the tick count, so rounding errors don't add up along
    // the walk.
    file += time.ToText() + "," + DoubleText(static_cast<double>(ticks) * walk.tick) + "\n";
  }
  return file;
}

}  // namespace corvane::runner
