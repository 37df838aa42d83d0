// bar_file.cpp - bar files read and checked.
//
// Part of the session runner's bars (runner/bars/); changed by whoever maintains the session
// runner.
#include "runner/bars/bar_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include "runner/bars/civil_time.h"

namespace corvane::runner {

namespace {

// Loads a bar file from disk and turns it into sim::Bar values in rising time order, with the
// columns its header names. LoadBarFile resolves the path, reads the whole text and passes it to
// ReadBarFile. There ReadHeader turns the first line that is neither blank nor a comment into a
// list of columns, and each later line is split and read field by field against that list. The
// first problem found throws BarFileError naming the line or the file, so a caller gets at least
// one bar or an exception, not a partial list.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The values index the six flags of seen in ReadHeader, so a new column needs a larger array
// there.
enum class Column { DateTime, Price, Open, High, Low, Volume };

struct ColumnName {
  std::string_view name;
  Column column;
};

// "price" and "close" share one column, so a header that names both is refused as a duplicate.
// Names match exactly, case included.
constexpr ColumnName kColumns[] = {
    {"date_time", Column::DateTime}, {"price", Column::Price}, {"close", Column::Price},
    {"open", Column::Open},          {"high", Column::High},   {"low", Column::Low},
    {"volume", Column::Volume},
};

constexpr const char* kHeaderExample =
    "the first line must be a header such as \"date_time,price\" or "
    "\"date_time,open,high,low,close,volume\"";

// Empty fields are kept, so "a,,b," gives four: "a", "", "b" and "". The views point into the
// caller's text, which must outlive them.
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

// Counts of eight and more fall back to digits.
std::string CountWord(size_t count) {
  static constexpr const char* kWords[] = {"no",   "one",  "two", "three",
                                           "four", "five", "six", "seven"};
  return count < std::size(kWords) ? kWords[count] : std::to_string(count);
}

// A decimal that fits a single-precision price.
bool ReadNumber(std::string_view text, double& value) {
  // The whole text must be used up, so "12x" fails, and so do "inf" and "nan", which from_chars
  // itself accepts. value may be changed even when the result is false.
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
    // The first column must be date_time. A wrong first column gets the example header as its
    // message; a later unknown name is quoted itself.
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
  // Each flag adds 0 or 1, so only 0 (prices alone) and 3 (full candles) pass;
  // "date_time,open,close" gives 1 and is refused.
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
  int64_t previous_ms = std::numeric_limits<int64_t>::min();
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = display_name + ":" + std::to_string(line_number) + ": ";
    // An empty list means that no header has been read yet; ReadHeader either throws or returns at
    // least date_time and price.
    if (columns.empty()) {
      columns = ReadHeader(line, where);
      header = std::string(line);
      // Known names hold no spaces, so this only tidies the header quoted in errors; its fields
      // keep their positions for the lookup of names below.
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
        // Equal times are refused too. previous_ms starts at the lowest value, so the first bar
        // passes.
        if (ms <= previous_ms) {
          throw BarFileError(where + "date_time: " + time->ToText() +
                             " is not later than the bar before it");
        }
        previous_ms = ms;
        bar.date_time = time->ToValue();
        continue;
      }
      double value = 0.0;
      // Taken from the file's own header, so an error says "close" where the file does, although
      // the column is Price.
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
        // Handled above, before the number is read.
        case Column::DateTime:
          break;
      }
    }
    // ReadNumber refuses NaN, so a NaN open was not read from the file, and by the header's rule
    // high and low are absent then too. The check waits until the whole line is read because the
    // columns may come in any order after date_time.
    if (!std::isnan(bar.open)) {
      // With open 10 and close 12, a high of 11 is refused and 12 passes. The values are compared
      // as floats, so equal texts compare equal.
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
  // Without a path the error can only name the text and its first line.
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
  std::error_code ignored;
  const std::string resolved = std::filesystem::absolute(path, ignored).lexically_normal().string();
  // On Linux a stream can open a folder and fail only when read, so folders are turned away first.
  // The error code keeps this call from throwing; if the check itself fails, opening the file is
  // still tried.
  if (std::filesystem::is_directory(path, ignored)) {
    throw BarFileError(resolved + ": is a folder, not a bar file");
  }
  // Cleared so that an older error isn't reported as this one. A stream need not set errno, hence
  // the plain wording when it stays 0.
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

// Gives the shortest text that reads back as the same float, so errors show 98.1 and not its
// longer double form.
std::string FloatText(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace corvane::runner
