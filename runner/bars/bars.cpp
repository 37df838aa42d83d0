// bars.cpp - civil date-times, bar files and the sample-bar generator of the session runner.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/bars/bars.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#include "simhost/time_zone.h"

namespace corvane::runner {

namespace {

// Converts between civil date-times and a millisecond count, turns CSV text into checked bars, and
// writes sample files from a seeded walk. LoadBarFile hands a file's whole text to ReadBarFile,
// which takes the column order from the first line that counts and then checks each later line
// against it, throwing at the first mistake. The reader compares date-times by their millisecond
// count, and the generator adds its step to that count, so both rest on the calendar conversion
// here. Nothing is kept between calls: the generator's state lives inside a single call.
constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so that a leap day falls at its end and the month lengths
  // follow one formula. January and February therefore belong to the year before: 1970-01-01
  // becomes year 1969, day_of_year 306.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first to round down; year -1
  // lands in era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468,
  // which the last term brings to day 0.
  return era * 146097 + day_of_era - 719468;
}

// The inverse of DaysFromCivil, through the same March-based year and 400-year eras. The two must
// use the same offset and era length, or a date would not survive the round trip.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Leap days are taken out before dividing by 365: one for each 4 years, given back for each
  // century, and one more for the last day of the era, which would otherwise count as a year 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month 0 is March and 11 is February. Day 306 of the shifted year gives (5 * 306 + 2) / 153 =
  // 10, which is January, and the day formula then gives 1.
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// The month must be 1 to 12, as it indexes the table; IsValidCivilTime tests the month before it
// calls this. Century years are leap only when 400 divides them: February has 28 days in 1900 and
// 29 in 2000.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view text, size_t& pos, size_t width, int& value) {
  // On failure `pos` stays where it was, but `value` may already be overwritten, so a caller must
  // drop it.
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

// Steps over `c` only when it stands at `pos`; at the end of the text or on another character
// `pos` does not move.
bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Fills with zeros on the left up to `width`; a longer number is kept whole rather than cut.
std::string Pad(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  }
  return digits;
}

// Returns a view into the same characters, so the caller's text must outlive it. A "\r" is dropped
// only at the back, which is how lines ending in "\r\n" are accepted.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// splitmix64: a small generator whose sequence is fixed by this code alone.
uint64_t NextRandom(uint64_t& state) {
  // The state itself only advances by a fixed step, wrapping as unsigned arithmetic does, and the
  // mixing works on a copy. Changing a constant or a shift changes the bars that a given seed
  // yields.
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Without a format or precision, to_chars writes the shortest text that reads back to the same
// double, so 100.0 becomes "100". The buffer is ample for that form, hence no check of the
// result's error code.
std::string DoubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// ---- civil date-times ----

DateTimeValue CivilTime::ToValue() const {
  // The division by 1000.0 keeps the fraction: 30 seconds and 250 milliseconds are passed as
  // 30.25.
  return sim::MakeDateTime(year, month, day, hour, minute, second + millisecond / 1000.0);
}

std::string CivilTime::ToText() const {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on long chains of operator+.
  std::string text;
  text.reserve(24);
  text.append(Pad(year, 4)).append(1, '-').append(Pad(month, 2)).append(1, '-');
  text.append(Pad(day, 2)).append(1, 'T').append(Pad(hour, 2)).append(1, ':');
  text.append(Pad(minute, 2)).append(1, ':').append(Pad(second, 2));
  // Milliseconds are padded to three digits because ParseCivilTime reads them by place: 5 ms must
  // be ".005", since ".5" means 500.
  if (millisecond != 0) text.append(1, '.').append(Pad(millisecond, 3));
  return text;
}

// Does not check the fields, so callers validate them first. No zone offset is applied, and the
// count rises with the date-time, which lets ReadBarFile compare bars by it.
int64_t CivilTime::ToEpochMilliseconds() const {
  return DaysFromCivil(year, month, day) * kMillisecondsPerDay +
         ((hour * 60 + minute) * 60 + second) * int64_t{1000} + millisecond;
}

CivilTime CivilTime::FromEpochMilliseconds(int64_t milliseconds) {
  int64_t days = milliseconds / kMillisecondsPerDay;
  int64_t rest = milliseconds % kMillisecondsPerDay;
  // For times before 1970 the remainder is negative, so a day is borrowed. With -1 ms, the rest
  // becomes 86399999 and the day -1: 1969-12-31T23:59:59.999.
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

// The order of the tests matters: the month is known to be 1 to 12 before DaysInMonth uses it as
// an index. A second of 60 is refused, so leap seconds cannot be written.
bool IsValidCivilTime(const CivilTime& time) {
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
    // Each digit is weighted by its place, so short fractions need no padding: ".25" adds 2 * 100
    // + 5 * 10 = 250 ms. A fourth digit is refused rather than rounded, and so is a "." with no
    // digit after it.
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
  // The whole text must be used up, so a trailing "Z" or zone offset makes the date-time invalid.
  // The range check comes last, as the digits alone would let month 13 through.
  if (pos != text.size() || !IsValidCivilTime(time)) return std::nullopt;
  return time;
}

// ---- bar files ----

namespace {

// The values also index `seen` in ReadHeader, which has six places; a new column needs a larger
// array there, an entry in kColumns and a case in ReadBarFile.
enum class Column { DateTime, Price, Open, High, Low, Volume };

struct ColumnName {
  std::string_view name;
  Column column;
};

// "price" and "close" map to one column, so a header with both counts as naming it twice. Names
// are matched exactly, upper and lower case included.
constexpr ColumnName kColumns[] = {
    {"date_time", Column::DateTime}, {"price", Column::Price}, {"close", Column::Price},
    {"open", Column::Open},          {"high", Column::High},   {"low", Column::Low},
    {"volume", Column::Volume},
};

constexpr const char* kHeaderExample =
    "the first line must be a header such as \"date_time,price\" or "
    "\"date_time,open,high,low,close,volume\"";

// Empty fields are kept, so "a,,b" gives three fields and "a," gives two; the caller can then
// compare the count with the header's. Quotes have no special meaning. The views point into `line`
// and must not outlive its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const size_t comma = line.find(',');
    fields.push_back(Trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return fields;
}

std::string CountWord(size_t count) {
  static constexpr const char* kWords[] = {"no",   "one",  "two", "three",
                                           "four", "five", "six", "seven"};
  return count < std::size(kWords) ? kWords[count] : std::to_string(count);
}

// A decimal that fits a single-precision price.
bool ReadNumber(std::string_view text, double& value) {
  // from_chars stops at the first character it cannot use, so the end pointer is compared to
  // refuse text such as "12x". It also accepts "inf" and "nan", which the isfinite test turns
  // away.
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() &&
         std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

// The columns a header names, in its order; throws for a header that is not one.
std::vector<Column> ReadHeader(std::string_view line, const std::string& where) {
  std::vector<Column> columns;
  bool seen[6] = {};
  for (std::string_view field : SplitFields(line)) {
    const ColumnName* known = nullptr;
    for (const ColumnName& c : kColumns) {
      if (c.name == field) known = &c;
    }
    // An unknown name and a first column other than date_time both end here. With no column
    // accepted yet, the line is probably no header at all, so the message shows a whole example
    // instead of blaming one name.
    if (known == nullptr || (columns.empty() && known->column != Column::DateTime)) {
      if (columns.empty()) throw BarFileError(where + kHeaderExample);
      throw BarFileError(where + "the column \"" + std::string(field) +
                         "\" is none of date_time, price (or close), open, high, low, volume");
    }
    const auto index = static_cast<size_t>(known->column);
    if (seen[index]) {
      throw BarFileError(
          where + "the column \"" + std::string(field) + "\" is named twice" +
          (known->column == Column::Price ? " (price and close are one column)" : ""));
    }
    seen[index] = true;
    columns.push_back(known->column);
  }
  if (!seen[static_cast<size_t>(Column::Price)]) {
    throw BarFileError(where + "the header names no price (a column \"price\" or \"close\")");
  }
  // Each flag adds 0 or 1, so only 0 or 3 passes. ReadBarFile relies on this: a bar with an open
  // has its high and low from the file too.
  const int candle = seen[static_cast<size_t>(Column::Open)] +
                     seen[static_cast<size_t>(Column::High)] +
                     seen[static_cast<size_t>(Column::Low)];
  if (candle != 0 && candle != 3) {
    throw BarFileError(where + "open, high and low come together: the header names " +
                       CountWord(static_cast<size_t>(candle)) + " of them");
  }
  return columns;
}

}  // namespace

std::vector<sim::Bar> ReadBarFile(std::string_view text, const std::string& display_name,
                                  const std::string& path) {
  std::vector<sim::Bar> bars;
  std::vector<Column> columns;
  std::string header;
  // The smallest value lets the first bar pass the "later than" test, whatever its date.
  int64_t previous_ms = std::numeric_limits<int64_t>::min();
  size_t line_number = 0;
  while (!text.empty()) {
    // Counted before any line is skipped, so that messages give the line number an editor shows,
    // with comments and empty lines included.
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = display_name + ":" + std::to_string(line_number) + ": ";
    // The first line that is neither empty nor a comment is the header. ReadHeader returns at
    // least date_time and a price or throws, so `columns` is empty only until then.
    if (columns.empty()) {
      columns = ReadHeader(line, where);
      header = std::string(line);
      header.erase(std::remove(header.begin(), header.end(), ' '), header.end());
      continue;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() != columns.size()) {
      throw BarFileError(where + "a bar is " + CountWord(columns.size()) + " fields, \"" + header +
                         "\"");
    }
    sim::Bar bar{0.0, 0.0f};
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string_view field = fields[i];
      if (columns[i] == Column::DateTime) {
        const std::optional<CivilTime> time = ParseCivilTime(field);
        if (!time.has_value()) {
          throw BarFileError(where + "date_time: \"" + std::string(field) +
                             "\" is not a date-time like 2024-03-08T12:00:00");
        }
        const int64_t ms = time->ToEpochMilliseconds();
        // Equal date-times are refused as well as earlier ones. The test uses whole milliseconds,
        // not the converted value stored in the bar.
        if (ms <= previous_ms) {
          throw BarFileError(where + "date_time: " + time->ToText() +
                             " is not later than the bar before it");
        }
        previous_ms = ms;
        bar.date_time = time->ToValue();
        continue;
      }
      double value = 0.0;
      // Taken from the header's own text, so that a message says "close" when the file does. The
      // index fits, since removing spaces leaves the commas, and so the number of fields,
      // unchanged.
      const std::string name(SplitFields(header)[i]);
      if (!ReadNumber(field, value) || (columns[i] == Column::Volume && value < 0.0)) {
        throw BarFileError(where + name + ": \"" + std::string(field) + "\" is not a " +
                           (columns[i] == Column::Volume ? "volume of 0 or more" : "number"));
      }
      switch (columns[i]) {
        case Column::Price:
          bar.price = static_cast<float>(value);
          break;
        case Column::Open:
          bar.open = static_cast<float>(value);
          break;
        case Column::High:
          bar.high = static_cast<float>(value);
          break;
        case Column::Low:
          bar.low = static_cast<float>(value);
          break;
        case Column::Volume:
          bar.volume = value;
          break;
        case Column::DateTime:
          break;
      }
    }
    // ReadNumber refuses NaN, so an open read from the file always gets these checks; a NaN open
    // means there is no candle to check. The comparison is made after narrowing to float, so
    // differences too small for single precision do not count.
    if (!std::isnan(bar.open)) {
      if (bar.high < std::max(bar.open, bar.price)) {
        throw BarFileError(where + "high: " + FloatText(bar.high) +
                           " is below the bar's open or close");
      }
      if (bar.low > std::min(bar.open, bar.price)) {
        throw BarFileError(where + "low: " + FloatText(bar.low) +
                           " is above the bar's open or close");
      }
    }
    bars.push_back(bar);
  }
  if (columns.empty()) {
    if (!path.empty())
      throw BarFileError(path + ": holds no bars and no header; " + kHeaderExample);
    throw BarFileError(display_name + ":1: " + kHeaderExample);
  }
  if (bars.empty()) {
    throw BarFileError((path.empty() ? display_name : path) +
                       ": holds no bars, only a header (a chart needs one bar or more)");
  }
  return bars;
}

std::vector<sim::Bar> LoadBarFile(const std::filesystem::path& path,
                                  const std::string& display_name) {
  // The overloads taking an error code report failure through it instead of throwing a filesystem
  // error. Their result is not examined, as the attempt to open the file below gives the reason.
  std::error_code ignored;
  const std::string resolved = std::filesystem::absolute(path, ignored).lexically_normal().string();
  // Tested first because on some systems a folder can be opened as a stream and fails only when
  // read, which would give a misleading message.
  if (std::filesystem::is_directory(path, ignored)) {
    throw BarFileError(resolved + ": is a folder, not a bar file");
  }
  // Cleared so that a leftover value from an earlier call is not reported as the reason; it is
  // copied right after the failure, before other calls can change it.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw BarFileError(
        resolved + ": cannot be read: " +
        (error != 0 ? std::generic_category().message(error) : std::string("it cannot be opened")));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw BarFileError(resolved + ": cannot be read to its end");
  return ReadBarFile(text.str(), display_name, resolved);
}

// The float overload matters: widened to double, 0.1f would be written as 0.10000000149011612
// instead of 0.1.
std::string FloatText(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---- the generator ----

std::string MakeBarFile(const BarWalk& walk, const std::string& command) {
  if (walk.count < 1) throw std::invalid_argument("the count of bars must be 1 or more");
  if (walk.step_seconds < 1) throw std::invalid_argument("the step must be 1 second or more");
  // Written as "not above 0" so that NaN, for which every comparison is false, is refused too.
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
  if (!IsValidCivilTime(CivilTime::FromEpochMilliseconds(last_ms))) {
    throw std::invalid_argument("the last bar would fall outside years 1 to 9999");
  }

  // Prices are whole numbers of ticks, so that they are exact in the file and in the chart. The
  // walk is reflected off a floor of 10 ticks.
  int64_t ticks = std::llround(walk.first_price / walk.tick);
  // The floor also applies to the start: a first price of 1 with a tick of 0.25 is 4 ticks, raised
  // to 10, so the file begins at 2.5.
  if (ticks < 10) ticks = 10;
  // With a largest move of 8 the span is 17: a remainder of 0 to 16, less 8, gives -8 to +8.
  // Widening before doubling keeps a large move from overflowing 32 bits.
  const uint64_t span = 2 * static_cast<uint64_t>(walk.max_move_ticks) + 1;
  uint64_t state = walk.seed;

  // Candles and volumes: a stream of its own, so that the closes stay those of the plain walk.
  uint64_t extra = walk.seed ^ 0x5DEECE66Dull;
  // With a largest move of 8 this is 5, so the wicks reach 0 to 4 ticks. The added 1 also keeps
  // the divisor above 0 when the move is 0.
  const uint64_t reach = static_cast<uint64_t>(walk.max_move_ticks) / 2 + 1;

  std::string file;
  // ReadBarFile skips the line for its "#". `command` must be a single line, as only its start
  // gets the mark.
  if (!command.empty()) file += "# " + command + "\n";
  file += walk.ohlcv ? "date_time,open,high,low,close,volume\n" : "date_time,price\n";
  for (int32_t i = 0; i < walk.count; ++i) {
    // Taken before the move, so it is the close of the bar before; the first bar does not move and
    // opens at its own close.
    const int64_t open = ticks;
    if (i > 0) {
      ticks += static_cast<int64_t>(NextRandom(state) % span) - walk.max_move_ticks;
      // Mirrors the overshoot about 10: a walk that falls to 7 continues at 13, so the close never
      // ends below the floor.
      if (ticks < 10) ticks = 20 - ticks;
    }
    const CivilTime time =
        CivilTime::FromEpochMilliseconds(start_ms + i * walk.step_seconds * int64_t{1000});
    const std::string close = DoubleText(static_cast<double>(ticks) * walk.tick);
    if (!walk.ohlcv) {
      file += time.ToText() + "," + close + "\n";
      continue;
    }
    // High, low and volume each draw once from `extra`, in this order; reordering the draws would
    // change the file for a given seed. Starting from the larger of open and close keeps the high
    // where ReadBarFile requires it.
    const int64_t high = std::max(open, ticks) + static_cast<int64_t>(NextRandom(extra) % reach);
    // The lower bound matters for wide moves: with a largest move of 20 the wick can be 10 ticks,
    // which from a close of 10 would reach 0.
    const int64_t low = std::max<int64_t>(
        1, std::min(open, ticks) - static_cast<int64_t>(NextRandom(extra) % reach));
    const uint64_t move = static_cast<uint64_t>(open > ticks ? open - ticks : ticks - open);
    // A random 500 to 1999, plus 250 for each tick between open and close: a move of 3 ticks gives
    // 1250 to 2749.
    const uint64_t volume = 500 + NextRandom(extra) % 1500 + 250 * move;
    file += time.ToText();
    file.append(1, ',').append(DoubleText(static_cast<double>(open) * walk.tick));
    file.append(1, ',').append(DoubleText(static_cast<double>(high) * walk.tick));
    file.append(1, ',').append(DoubleText(static_cast<double>(low) * walk.tick));
    file.append(1, ',').append(close).append(1, ',').append(std::to_string(volume)).append(1, '\n');
  }
  return file;
}

}  // namespace corvane::runner
