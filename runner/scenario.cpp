// scenario.cpp - reading and checking scenario files with toml++.
//
// Part of the session runner; changed by whoever maintains it. The schema is documented in
// runner/README.md; keep the two in step.
#include "runner/scenario.h"

#include <toml++/toml.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>

#include "simhost/time_zone.h"

namespace corvane::runner {

namespace {

// Turns the text of a TOML scenario into a checked Scenario and stops at the first mistake with a
// ScenarioError that gives file, line, column and field. ParseScenario parses the text, rejects
// unknown top-level keys and then runs one section reader after another, all taking their values
// through one Reader. The order matters: the clock's duration bounds the event times, and the
// chart number must be known before the lists of open charts and the timelines are checked. Shared
// chart and settings values are read first, then copied into each trader and overlaid with that
// trader's own. A scenario without traders ends up with one trader holding the same data, so the
// result has at least one either way.
constexpr std::array<SettingKey, 15> kSettingKeys{{
    {"zone_filter", 0, SettingKind::Integer},
    {"active_lines", 1, SettingKind::Integer},
    {"buy_line_color", 2, SettingKind::Color},
    {"sell_line_color", 3, SettingKind::Color},
    {"copy_to_chart", 4, SettingKind::Integer},
    {"copy_lines", 5, SettingKind::YesNo},
    {"copy_zones", 6, SettingKind::YesNo},
    {"buy_zone_outline_color", 7, SettingKind::Color},
    {"buy_zone_fill_color", 8, SettingKind::Color},
    {"sell_zone_outline_color", 9, SettingKind::Color},
    {"sell_zone_fill_color", 10, SettingKind::Color},
    {"description_color", 11, SettingKind::Color},
    {"description_size", 12, SettingKind::Integer},
    {"description_price", 13, SettingKind::YesNo},
    {"password", 14, SettingKind::Text},
}};

// This comes to 604,800,000 ms. Together with the rate limit below it keeps duration times rate
// near 6e11, far inside 64 bits, which the arithmetic in UpdateCallCount relies on.
constexpr int64_t kMaxDurationMs = int64_t{7} * 86400 * 1000;  // a week of session time
// The duration and rate limits don't imply this one: a week at 1000 calls per second would be
// 604.8 million calls. At the top rate this limit is reached after 50,000 seconds, so ReadClock
// tests the product separately.
constexpr int64_t kMaxUpdateCalls = 50'000'000;
// Call times are whole milliseconds, so at 1000 calls per second they fall on consecutive
// milliseconds. A higher rate would put several calls on the same one.
constexpr int32_t kMaxCallsPerSecond = 1000;
// Upper bound for a chart number wherever one is read: the study's chart, the open charts, drawing
// targets and the chart actions. It also makes the narrowing casts to int32_t at those places
// lossless.
constexpr int64_t kMaxChartNumber = 100000;

std::string KnownList(std::initializer_list<std::string_view> keys) {
  std::string list;
  for (std::string_view key : keys) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

// The results are phrased to follow "not " in the messages of the Reader methods, as in "must be a
// table, not an array".
std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a text";
    case toml::node_type::integer:
      return "a whole number";
    case toml::node_type::floating_point:
      return "a decimal number";
    case toml::node_type::boolean:
      return "true or false";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "nothing";
  }
}

// Reads one scenario; every failure throws ScenarioError with the place and the field.
class Reader {
 public:
  Reader(std::string display_path, std::filesystem::path base_folder)
      : file_(std::move(display_path)), base_(std::move(base_folder)) {}

  // All errors about a field pass through here, so they share one form, such as "day.toml:12:3:
  // clock.duration: is missing". An empty field drops the middle part. Being noreturn lets the
  // typed readers below end with a call to Fail in place of a return value.
  [[noreturn]] void Fail(Place place, const std::string& field, const std::string& problem) const {
    std::string message =
        file_ + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": ";
    if (!field.empty()) message += field + ": ";
    throw ScenarioError(message + problem);
  }
  [[noreturn]] void Fail(const toml::node& node, const std::string& field,
                         const std::string& problem) const {
    Fail(PlaceOf(node), field, problem);
  }

  static Place PlaceOf(const toml::node& node) {
    const toml::source_position begin = node.source().begin;
    return Place{static_cast<int>(begin.line), static_cast<int>(begin.column)};
  }
  // A line of 0 means the parser recorded no position for the table. The start of the file is
  // reported then, so a message about a missing key still has a usable place.
  static Place PlaceOfTable(const toml::table& table) {
    Place place = PlaceOf(table);
    if (place.line == 0) place = Place{1, 1};
    return place;
  }

  // Unknown keys are mistakes.
  void CheckKeys(const toml::table& table, const std::string& prefix,
                 std::initializer_list<std::string_view> known) const {
    for (auto&& [key, value] : table) {
      if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
      const toml::source_position begin = key.source().begin;
      Place place{static_cast<int>(begin.line), static_cast<int>(begin.column)};
      if (place.line == 0) place = PlaceOf(value);
      Fail(place, Join(prefix, key.str()), "unknown key (known here: " + KnownList(known) + ")");
    }
  }

  // Top-level keys have an empty prefix and must come out without a leading dot: "title", but
  // "clock.start".
  static std::string Join(const std::string& prefix, std::string_view key) {
    return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
  }

  // The reference returned points into the parsed document, so it is valid only while the document
  // in ParseScenario lives. The same holds for Array.
  const toml::table& Table(const toml::node& node, const std::string& field) const {
    if (const toml::table* table = node.as_table()) return *table;
    Fail(node, field, "must be a table, not " + TypeName(node));
  }

  const toml::array& Array(const toml::node& node, const std::string& field) const {
    if (const toml::array* array = node.as_array()) return *array;
    Fail(node, field, "must be an array, not " + TypeName(node));
  }

  // Both limits are inclusive. A decimal such as 5.0 is refused even though its value is whole,
  // because the TOML type decides and nothing is converted. Callers that narrow the result rely on
  // the limits they pass to make the cast lossless.
  int64_t Integer(const toml::node& node, const std::string& field, int64_t minimum,
                  int64_t maximum) const {
    const auto* value = node.as_integer();
    if (value == nullptr) Fail(node, field, "must be a whole number, not " + TypeName(node));
    const int64_t number = value->get();
    if (number < minimum || number > maximum) {
      Fail(node, field,
           "must be from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
               " (it is " + std::to_string(number) + ")");
    }
    return number;
  }

  int32_t Int32(const toml::node& node, const std::string& field) const {
    return static_cast<int32_t>(Integer(node, field, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()));
  }

  // Accepts both TOML number types, so a price can be written 100 or 100.25. Whole numbers beyond
  // 2^53 may be rounded by the conversion to double.
  double Number(const toml::node& node, const std::string& field) const {
    double number = 0.0;
    if (const auto* integer = node.as_integer()) {
      number = static_cast<double>(integer->get());
    } else if (const auto* floating = node.as_floating_point()) {
      number = floating->get();
    } else {
      Fail(node, field, "must be a number, not " + TypeName(node));
    }
    // TOML allows inf and nan as decimals. They must stop here because the range comparisons in
    // Price and Milliseconds are false for nan and would let it through.
    if (!std::isfinite(number)) Fail(node, field, "must be a finite number");
    return number;
  }

  float Price(const toml::node& node, const std::string& field) const {
    const double number = Number(node, field);
    // The size is tested while the number is still a double, since converting a double outside the
    // range of float is undefined behaviour. Values within the range are rounded to the nearest
    // float precision by the cast.
    if (std::fabs(number) > std::numeric_limits<float>::max()) {
      Fail(node, field, "is too large for a price");
    }
    return static_cast<float>(number);
  }

  // Seconds of session time as whole milliseconds; finer fractions are mistakes.
  int64_t Milliseconds(const toml::node& node, const std::string& field, int64_t minimum_ms,
                       int64_t maximum_ms) const {
    const double seconds = Number(node, field);
    const double ms = seconds * 1000.0;
    // The half millisecond of slack keeps a limit itself from being refused over a rounding error
    // in the multiplication. The test also comes before llround, whose result is unspecified for
    // values that don't fit its return type.
    if (ms < static_cast<double>(minimum_ms) - 0.5 || ms > static_cast<double>(maximum_ms) + 0.5) {
      Fail(node, field,
           "must be from " + SecondsText(minimum_ms) + " to " + SecondsText(maximum_ms) +
               " seconds");
    }
    const int64_t rounded = std::llround(ms);
    // Multiplying by 1000 can leave a value a hair off a whole number, so a tolerance relative to
    // the size is used instead of an exact comparison. For 1.0005 seconds, ms is 1000.5 and rounds
    // to 1001; the difference of 0.5 exceeds the tolerance of about 0.001, and the value is
    // refused.
    if (std::fabs(ms - static_cast<double>(rounded)) > 1e-6 * std::max(1.0, std::fabs(ms))) {
      Fail(node, field, "is given to the millisecond at most");
    }
    // The slack in the range test can let the rounded value land one past a limit. Clamping
    // restores the promise that the result lies within the limits given.
    return std::clamp(rounded, minimum_ms, maximum_ms);
  }

  // Expects a value of zero or more. It formats with integers, so the limits in messages show no
  // floating-point noise: 600000 gives "600" and 1500 gives "1.5".
  static std::string SecondsText(int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
      // Adding 1000 keeps the leading zeros of the fraction: for 1 ms, 1001 becomes "001" and the
      // text is "0.001". The loop that trims trailing zeros must stop, because the remainder is
      // not zero here and so some digit isn't '0'.
      std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text;
  }

  std::string String(const toml::node& node, const std::string& field) const {
    if (const auto* text = node.as_string()) return text->get();
    Fail(node, field, "must be a text in quotes, not " + TypeName(node));
  }

  bool Boolean(const toml::node& node, const std::string& field) const {
    if (const auto* value = node.as_boolean()) return value->get();
    Fail(node, field, "must be true or false, not " + TypeName(node));
  }

  // A local date-time: TOML's own (2024-03-08T12:00:00) or a text in the same form.
  CivilTime DateTime(const toml::node& node, const std::string& field) const {
    if (const auto* value = node.as_date_time()) {
      const toml::date_time& dt = value->get();
      // An offset would name a point in absolute time, while a CivilTime has only calendar and
      // clock fields and no place to keep it. Refusing it avoids dropping it silently.
      if (dt.offset.has_value()) {
        Fail(node, field,
             "is a time in the host's zone and takes no offset (drop the Z or +hh:mm)");
      }
      // The division keeps whole milliseconds and the next test rejects a remainder: 500,000,000
      // ns becomes 500 ms, whereas 123,456,789 ns leaves 456,789 and fails.
      CivilTime time{dt.date.year,
                     dt.date.month,
                     dt.date.day,
                     dt.time.hour,
                     dt.time.minute,
                     dt.time.second,
                     static_cast<int>(dt.time.nanosecond / 1000000)};
      if (dt.time.nanosecond % 1000000 != 0) {
        Fail(node, field, "is given to the millisecond at most");
      }
      if (!IsValidCivilTime(time)) Fail(node, field, "is no date-time of years 1 to 9999");
      return time;
    }
    if (const auto* text = node.as_string()) {
      // The text form goes through ParseCivilTime, so it doesn't pass through the offset and
      // nanosecond tests above; what that parser accepts decides.
      if (std::optional<CivilTime> time = ParseCivilTime(text->get())) return *time;
      Fail(node, field, "\"" + text->get() + "\" is not a date-time like 2024-03-08T12:00:00");
    }
    // A bare date is a TOML type of its own. It gets its own message because the generic one would
    // not say that just the time of day is lacking.
    if (node.is_date()) Fail(node, field, "needs a time of day too, like 2024-03-08T12:00:00");
    Fail(node, field, "must be a date-time like 2024-03-08T12:00:00, not " + TypeName(node));
  }

  // "#RRGGBB", or a whole number in the host's order 0x00BBGGRR.
  uint32_t Color(const toml::node& node, const std::string& field) const {
    if (const auto* text = node.as_string()) {
      const std::string& value = text->get();
      uint32_t rgb = 0;
      // The length is fixed at seven, so the six digits after '#' fill exactly 24 bits and rgb
      // can't overflow. Short forms such as "#FFF" are refused.
      bool ok = value.size() == 7 && value[0] == '#';
      // Builds the number from the left, four bits a digit, in either letter case. A bad character
      // clears ok, which ends the loop; the value collected so far is then discarded by the
      // failure below.
      for (size_t i = 1; ok && i < value.size(); ++i) {
        const char c = value[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
          digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
          digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
          digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
          ok = false;
        }
        rgb = rgb * 16 + digit;
      }
      if (!ok) Fail(node, field, "\"" + value + "\" is not a colour like \"#00C864\"");
      const uint32_t red = (rgb >> 16) & 0xFF;
      const uint32_t green = (rgb >> 8) & 0xFF;
      const uint32_t blue = rgb & 0xFF;
      // Red moves to the low byte and blue to the high one. "#00C864" has red 0x00, green 0xC8 and
      // blue 0x64, so the result is 0x64C800.
      return red | (green << 8) | (blue << 16);
    }
    // A whole number is taken to be in the host's order already and isn't swapped, so 0x64C800
    // means the same colour as "#00C864".
    if (node.is_integer()) return static_cast<uint32_t>(Integer(node, field, 0, 0xFFFFFF));
    Fail(node, field,
         "must be a colour like \"#00C864\" or a host value like 0x64C800, not " + TypeName(node));
  }

  // The key's kind selects the reader and which member is filled: text for Text, number for the
  // other kinds. The key is kept as a pointer into kSettingKeys, which lasts for the whole program
  // and lets other code compare settings by address. Used for settings tables and for the "set"
  // action, so both follow the same rules.
  SettingValue Setting(const SettingKey& key, const toml::node& node,
                       const std::string& field) const {
    SettingValue value;
    value.key = &key;
    switch (key.kind) {
      case SettingKind::Integer:
        value.number = Int32(node, field);
        break;
      case SettingKind::Color:
        // Colours have at most 24 bits, so the cast to a signed number never turns one negative.
        value.number = static_cast<int32_t>(Color(node, field));
        break;
      case SettingKind::YesNo:
        value.number = Boolean(node, field) ? 1 : 0;
        break;
      case SettingKind::Text:
        value.text = String(node, field);
        // An empty text passes and skips the length rule, which makes it possible to set the
        // password to nothing. The message gives the minimum but doesn't repeat the text.
        if (!value.text.empty() && value.text.size() < kMinimumPasswordLength) {
          Fail(node, field,
               "a password has " + std::to_string(kMinimumPasswordLength) +
                   " characters or more (the outputs mask it wherever it appears)");
        }
        if (value.text.find('\0') != std::string::npos) {
          Fail(node, field, "cannot hold a zero character");
        }
        break;
    }
    return value;
  }

  // The path is taken from the scenario's folder, not from the current directory; an absolute path
  // replaces that folder, as the / operator of std::filesystem defines. Binary mode keeps the
  // bytes as they are, including any carriage returns. An empty file gives an empty text, not an
  // error.
  std::string LoadText(const toml::node& node, const std::string& field,
                       const std::string& relative) const {
    const std::filesystem::path path = base_ / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(node, field, "cannot read the file '" + relative + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::string& file() const { return file_; }
  const std::filesystem::path& base() const { return base_; }

 private:
  std::string file_;
  std::filesystem::path base_;
};

// ---- sections ----

void ReadClock(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("clock");
  if (node == nullptr)
    r.Fail(Place{1, 1}, "clock", "the table [clock] is missing (it gives the duration)");
  const toml::table& clock = r.Table(*node, "clock");
  r.CheckKeys(clock, "clock", {"start", "calls_per_second", "duration"});
  // Start and rate are optional. When they are absent, the values that Scenario begins with stay
  // in force.
  if (const toml::node* start = clock.get("start")) s.start = r.DateTime(*start, "clock.start");
  if (const toml::node* rate = clock.get("calls_per_second")) {
    s.calls_per_second =
        static_cast<int32_t>(r.Integer(*rate, "clock.calls_per_second", 1, kMaxCallsPerSecond));
  }
  const toml::node* duration = clock.get("duration");
  if (duration == nullptr) {
    r.Fail(Reader::PlaceOfTable(clock), "clock.duration", "is missing (seconds of session time)");
  }
  s.duration_ms = r.Milliseconds(*duration, "clock.duration", 1, kMaxDurationMs);
  // This needs both the rate and the duration, so it must come after they have been stored. A
  // lower rate can make the same duration acceptable: 100,000 seconds pass at 500 calls per second
  // but not at 1000.
  if (s.UpdateCallCount() > kMaxUpdateCalls) {
    r.Fail(*duration, "clock.duration",
           "with " + std::to_string(s.calls_per_second) + " calls per second makes more than " +
               std::to_string(kMaxUpdateCalls) + " update calls");
  }
}

void ReadHost(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("host");
  if (node == nullptr) return;
  const toml::table& host = r.Table(*node, "host");
  r.CheckKeys(host, "host", {"time_zone", "chartbook"});
  if (const toml::node* zone = host.get("time_zone")) {
    s.time_zone = r.String(*zone, "host.time_zone");
    // The rule is checked while the position of the node is known, so a bad one is reported at its
    // place in the scenario.
    if (!sim::IsTimeZoneRule(s.time_zone)) {
      r.Fail(*zone, "host.time_zone",
             "\"" + s.time_zone +
                 "\" is not a time-zone rule like \"UTC0\" or "
                 "\"CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00\"");
    }
  }
  if (const toml::node* book = host.get("chartbook"))
    s.chartbook = r.String(*book, "host.chartbook");
}

// Reads a chart's bars when the table gives them; false when it gives none.
bool ReadBars(const Reader& r, const toml::table& chart, const std::string& prefix,
              TraderSetup& s) {
  const toml::node* file = chart.get("bars_file");
  const toml::node* inline_bars = chart.get("bars");
  if (file != nullptr && inline_bars != nullptr) {
    r.Fail(*inline_bars, prefix + ".bars",
           "give either " + prefix + ".bars or " + prefix + ".bars_file, not both");
  }
  if (file == nullptr && inline_bars == nullptr) return false;
  // For a trader, s starts with a copy of the bars from [chart]. They must go first, or inline
  // bars would be appended to the shared ones.
  s.bars.clear();
  if (file != nullptr) {
    const std::string field = prefix + ".bars_file";
    const std::string name = r.String(*file, field);
    const std::string text = r.LoadText(*file, field, name);
    try {
      // Errors in the bar file are caught and raised again through Fail, so callers see one
      // exception type and the message begins with the place in the scenario that named the file.
      s.bars = ReadBarFile(text, name);
    } catch (const BarFileError& error) {
      r.Fail(*file, field, error.what());
    }
    // The generic form uses forward slashes on every platform, so the recorded source doesn't
    // depend on where the runner is built. A source that isn't empty is also how the callers tell
    // that bars were given.
    s.bars_source = std::filesystem::path(name).generic_string();
    return true;
  }
  const toml::array& bars = r.Array(*inline_bars, prefix + ".bars");
  // Starting at the smallest value lets the first bar pass the comparison without a special case.
  int64_t previous_ms = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < bars.size(); ++i) {
    const std::string field = prefix + ".bars[" + std::to_string(i) + "]";
    const toml::node& bar = *bars.get(i);
    const toml::array* pair = bar.as_array();
    if (pair == nullptr || pair->size() != 2) {
      r.Fail(bar, field, "a bar is [date-time, price], for example [2024-03-08T00:00:00, 100.25]");
    }
    const CivilTime time = r.DateTime(*pair->get(0), field + "[0]");
    const float price = r.Price(*pair->get(1), field + "[1]");
    const int64_t ms = time.ToEpochMilliseconds();
    // Times must rise strictly, so two bars with the same time are refused as well as bars out of
    // order. The comparison uses whole milliseconds rather than the converted value stored in the
    // bar.
    if (ms <= previous_ms) {
      r.Fail(bar, field, time.ToText() + " is not later than the bar before it");
    }
    previous_ms = ms;
    s.bars.push_back(sim::Bar{time.ToValue(), price});
  }
  // Set even for an empty array, so "bars = []" counts as giving bars and satisfies the callers'
  // test for missing ones.
  s.bars_source = "inline";
  return true;
}

// The keys of a chart table, read over what `s` holds. The price index follows new bars (their
// last index) unless a table has given it.
void ReadChartKeys(const Reader& r, const toml::table& chart, const std::string& prefix,
                   TraderSetup& s, bool& price_index_given) {
  r.CheckKeys(chart, prefix, {"number", "symbol", "bars_file", "bars", "price_index"});
  if (const toml::node* number = chart.get("number")) {
    s.chart_number =
        static_cast<int32_t>(r.Integer(*number, prefix + ".number", 1, kMaxChartNumber));
  }
  if (const toml::node* symbol = chart.get("symbol"))
    s.symbol = r.String(*symbol, prefix + ".symbol");
  // ReadBars stands on the left so that it runs whether or not an index was given; swapping the
  // two would skip the bars. With four new bars and no given index, price_index becomes 3; with
  // none it becomes 0. An index set in [chart] survives when a trader brings other bars.
  if (ReadBars(r, chart, prefix, s) && !price_index_given) {
    s.price_index = s.bars.empty() ? 0 : static_cast<int32_t>(s.bars.size() - 1);
  }
  // Read after the bars so that an index in the same table wins over the last-bar default. The
  // flag then tells later tables to leave it alone.
  if (const toml::node* index = chart.get("price_index")) {
    s.price_index = r.Int32(*index, prefix + ".price_index");
    price_index_given = true;
  }
}

// [chart]: required, with bars, for a scenario of one trader; optional for a crowd, whose
// traders may give their own.
void ReadChart(const Reader& r, const toml::table& doc, bool crowd, TraderSetup& s,
               bool& price_index_given) {
  const toml::node* node = doc.get("chart");
  if (node == nullptr) {
    if (crowd) return;
    r.Fail(Place{1, 1}, "chart", "the table [chart] is missing (it gives the bars)");
  }
  const toml::table& chart = r.Table(*node, "chart");
  ReadChartKeys(r, chart, "chart", s, price_index_given);
  // The table may be present and still give no bars. A crowd is let through here because
  // ReadTraders makes the same test once each trader's own chart has been applied.
  if (!crowd && s.bars_source.empty()) {
    r.Fail(Reader::PlaceOfTable(chart), "chart.bars_file",
           "is missing (or give the bars inline as chart.bars)");
  }
}

// A list of other open charts; `chart_number` is the study's chart, named `chart_field`.
std::vector<OpenChartSetup> ReadCharts(const Reader& r, const toml::node& node,
                                       const std::string& prefix, int32_t chart_number,
                                       const std::string& chart_field) {
  std::vector<OpenChartSetup> list;
  const toml::array& charts = r.Array(node, prefix);
  // Seeding the set with the study's chart lets one insert catch both mistakes, a repeated number
  // and the study's own. The message then picks its wording by comparing with chart_number.
  std::set<int32_t> seen{chart_number};
  for (size_t i = 0; i < charts.size(); ++i) {
    const std::string field = prefix + "[" + std::to_string(i) + "]";
    const toml::table& chart = r.Table(*charts.get(i), field);
    r.CheckKeys(chart, field, {"number", "symbol"});
    OpenChartSetup open;
    const toml::node* number = chart.get("number");
    if (number == nullptr) r.Fail(Reader::PlaceOfTable(chart), field + ".number", "is missing");
    open.number = static_cast<int32_t>(r.Integer(*number, field + ".number", 1, kMaxChartNumber));
    if (!seen.insert(open.number).second) {
      r.Fail(*number, field + ".number",
             "chart " + std::to_string(open.number) +
                 (open.number == chart_number ? " is the study's chart (" + chart_field + ")"
                                              : " is already in the list"));
    }
    if (const toml::node* symbol = chart.get("symbol")) {
      open.symbol = r.String(*symbol, field + ".symbol");
    }
    list.push_back(std::move(open));
  }
  return list;
}

void ReadCharts(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("charts");
  if (node == nullptr) return;
  // Relies on s.chart_number having been set from [chart] beforehand; otherwise the clash with the
  // study's chart would be tested against the wrong number.
  s.charts = ReadCharts(r, *node, "charts", s.chart_number, "[chart]");
}

// The keys of a settings table, each replacing the value of the same setting in `settings`.
void ReadSettingsKeys(const Reader& r, const toml::table& table, const std::string& prefix,
                      std::vector<SettingValue>& settings) {
  for (auto&& [key, value] : table) {
    const SettingKey* setting = FindSettingKey(key.str());
    const std::string field = prefix + "." + std::string(key.str());
    if (setting == nullptr) {
      std::string known;
      for (const SettingKey& k : SettingKeys())
        known += (known.empty() ? "" : ", ") + std::string(k.key);
      const toml::source_position begin = key.source().begin;
      r.Fail(Place{static_cast<int>(begin.line), static_cast<int>(begin.column)}, field,
             "unknown setting (known: " + known + ")");
    }
    SettingValue read = r.Setting(*setting, value, field);
    // Dropping the old entry first keeps one entry per setting, so a trader's value replaces the
    // shared one instead of standing beside it. Comparing addresses is enough because both
    // pointers come from kSettingKeys.
    std::erase_if(settings, [&](const SettingValue& v) { return v.key == setting; });
    settings.push_back(std::move(read));
  }
  // Orders by the index in kSettingKeys, so the list doesn't depend on the order of keys in the
  // file or on which table gave a value. Indexes are distinct, so no ties arise.
  std::sort(settings.begin(), settings.end(), [](const SettingValue& a, const SettingValue& b) {
    return a.key->index < b.key->index;
  });
}

void ReadSettings(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("settings");
  if (node == nullptr) return;
  ReadSettingsKeys(r, r.Table(*node, "settings"), "settings", s.settings);
}

Reply ReadReply(const Reader& r, const toml::node& node, const std::string& field) {
  Reply reply;
  // A plain text is short for an answer and leaves late_calls at its initial value. A delay needs
  // the table form.
  if (const auto* text = node.as_string()) {
    reply.kind = Reply::Kind::Answer;
    reply.text = text->get();
    return reply;
  }
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    r.Fail(node, field,
           "a reply is an answer text or a table like { kind = \"no_answer\" }, not " +
               TypeName(node));
  }
  // The three keys are accepted for all kinds at this point; the combinations that make no sense
  // are sorted out below, where the kind is known and the message can say why.
  r.CheckKeys(*table, field, {"kind", "text", "late_calls"});
  const toml::node* kind = table->get("kind");
  if (kind == nullptr) {
    r.Fail(Reader::PlaceOfTable(*table), field + ".kind",
           "is missing (\"answer\", \"no_answer\" or \"refusal\")");
  }
  const std::string name = r.String(*kind, field + ".kind");
  if (name == "answer") {
    reply.kind = Reply::Kind::Answer;
    const toml::node* text = table->get("text");
    if (text == nullptr)
      r.Fail(Reader::PlaceOfTable(*table), field + ".text", "is missing (the answer's text)");
    reply.text = r.String(*text, field + ".text");
    if (const toml::node* late = table->get("late_calls")) {
      reply.late_calls = static_cast<int32_t>(r.Integer(*late, field + ".late_calls", 0, 1000000));
    }
    return reply;
  }
  if (name == "no_answer" || name == "refusal") {
    reply.kind = name == "refusal" ? Reply::Kind::Refusal : Reply::Kind::NoAnswer;
    // Refused rather than ignored, so a text written for a reply without an answer doesn't vanish
    // unnoticed.
    for (const char* key : {"text", "late_calls"}) {
      if (const toml::node* extra = table->get(key)) {
        r.Fail(*extra, field + "." + key, "belongs to kind \"answer\" only");
      }
    }
    return reply;
  }
  r.Fail(*kind, field + ".kind",
         "\"" + name + "\" is not a kind of reply (\"answer\", \"no_answer\" or \"refusal\")");
}

void ReadService(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("service");
  if (node == nullptr) return;
  const toml::table& service = r.Table(*node, "service");
  r.CheckKeys(service, "service",
              {"kind", "replies", "default", "zones", "acknowledge_fills", "connect_to", "ca_file",
               "timeout", "wait"});
  ServiceSetup& setup = s.service;
  if (const toml::node* kind = service.get("kind")) {
    const std::string name = r.String(*kind, "service.kind");
    if (name == "scripted") {
      setup.kind = ServiceSetup::Kind::Scripted;
    } else if (name == "https") {
      setup.kind = ServiceSetup::Kind::Https;
    } else {
      r.Fail(*kind, "service.kind", "\"" + name + "\" is not \"scripted\" or \"https\"");
    }
  }
  // Taken after the kind has been read, so it reflects either the given kind or the one
  // ServiceSetup starts with. The two loops below use it to reject keys of the other kind before
  // any of their values are stored.
  const bool scripted = setup.kind == ServiceSetup::Kind::Scripted;
  for (const char* key : {"replies", "default", "zones", "acknowledge_fills"}) {
    if (const toml::node* value = service.get(key); value != nullptr && !scripted) {
      r.Fail(*value, std::string("service.") + key, "belongs to a scripted service only");
    }
  }
  for (const char* key : {"connect_to", "ca_file", "timeout", "wait"}) {
    if (const toml::node* value = service.get(key); value != nullptr && scripted) {
      r.Fail(*value, std::string("service.") + key,
             "belongs to an https service only (kind = \"https\")");
    }
  }
  if (const toml::node* replies = service.get("replies")) {
    const toml::array& list = r.Array(*replies, "service.replies");
    for (size_t i = 0; i < list.size(); ++i) {
      setup.replies.push_back(
          ReadReply(r, *list.get(i), "service.replies[" + std::to_string(i) + "]"));
    }
  }
  if (const toml::node* reply = service.get("default")) {
    setup.default_reply = ReadReply(r, *reply, "service.default");
  }
  if (const toml::node* zones = service.get("zones"))
    setup.zones = r.String(*zones, "service.zones");
  if (const toml::node* ack = service.get("acknowledge_fills")) {
    setup.acknowledge_fills = r.Boolean(*ack, "service.acknowledge_fills");
  }
  if (const toml::node* connect = service.get("connect_to")) {
    setup.connect_to = r.String(*connect, "service.connect_to");
    const size_t colon = setup.connect_to.rfind(':');
    const bool ok =
        colon != std::string::npos && colon > 0 && colon + 1 < setup.connect_to.size() &&
        setup.connect_to.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    if (!ok) r.Fail(*connect, "service.connect_to", "must be HOST:PORT, like \"127.0.0.1:8443\"");
  }
  if (const toml::node* ca = service.get("ca_file")) {
    const std::string name = r.String(*ca, "service.ca_file");
    setup.ca_file = r.base() / name;
    // Tests for a regular file now, so a wrong name or a folder is reported at its place in the
    // scenario. The contents are not read here.
    if (!std::filesystem::is_regular_file(setup.ca_file)) {
      r.Fail(*ca, "service.ca_file", "cannot read the file '" + name + "'");
    }
  }
  if (const toml::node* timeout = service.get("timeout")) {
    // The lower limit of 1 ms rules out a timeout of zero; the upper one is ten minutes. The wait
    // below has the same limits.
    setup.timeout_ms = r.Milliseconds(*timeout, "service.timeout", 1, 600000);
  }
  if (const toml::node* wait = service.get("wait")) {
    setup.wait_ms = r.Milliseconds(*wait, "service.wait", 1, 600000);
  }
}

// ---- the timeline ----

struct NamedAction {
  const char* name;
  ActionKind kind;
};
// The one list of action names: ReadAction looks names up in it, ActionName goes the other way and
// ActionList prints it for messages. A new kind needs a row here and a case in ReadAction.
constexpr std::array<NamedAction, 11> kActions{{
    {"drag", ActionKind::Drag},
    {"recolor", ActionKind::Recolor},
    {"delete", ActionKind::Delete},
    {"set", ActionKind::Set},
    {"open_chart", ActionKind::OpenChart},
    {"close_chart", ActionKind::CloseChart},
    {"add_fill", ActionKind::AddFill},
    {"add_order", ActionKind::AddOrder},
    {"clear_fills", ActionKind::ClearFills},
    {"clear_orders", ActionKind::ClearOrders},
    {"defaults_call", ActionKind::DefaultsCall},
}};

std::string ActionList() {
  std::string list;
  for (const NamedAction& action : kActions)
    list += (list.empty() ? "" : ", ") + std::string(action.name);
  return list;
}

void ReadTarget(const Reader& r, const toml::table& event, const std::string& field,
                int32_t chart_number, Action& action) {
  const toml::node* line = event.get("line");
  const toml::node* number = event.get("number");
  const toml::node* chart = event.get("chart");
  // The two sides are equal when both keys are missing or both are present, and either way the
  // target isn't clear. The message points at the line key when there is one and at the event
  // otherwise.
  if ((line == nullptr) == (number == nullptr)) {
    r.Fail(line != nullptr ? Reader::PlaceOf(*line) : Reader::PlaceOfTable(event), field,
           "name the drawing with line = \"buy 0\" (a level line) or with number = N (and chart "
           "= N for another chart than the study's), one of the two");
  }
  if (line != nullptr) {
    if (chart != nullptr)
      r.Fail(*chart, field + ".chart", "a level line is always in the study's chart");
    const std::string text = r.String(*line, field + ".line");
    const bool buy = text.size() == 5 && text.compare(0, 4, "buy ") == 0;
    const bool sell = text.size() == 6 && text.compare(0, 5, "sell ") == 0;
    // Calling back() on an empty text is undefined, hence the guard. The zero used in its place
    // fails the digit test below.
    const char digit = text.empty() ? '\0' : text.back();
    // The length and prefix tests leave exactly one character for the digit, so "buy 12" and "buy"
    // both fail. "sell 5" has six characters, starts with "sell " and yields sell with index 5.
    if (!(buy || sell) || digit < '0' || digit > '5') {
      r.Fail(*line, field + ".line",
             "\"" + text + "\" is not a level line like \"buy 0\" or \"sell 5\"");
    }
    action.target.is_line = true;
    action.target.buy = buy;
    action.target.index = digit - '0';
    action.target.chart = chart_number;
    return;
  }
  action.target.number = static_cast<int32_t>(
      r.Integer(*number, field + ".number", 1, std::numeric_limits<int32_t>::max()));
  // The study's chart is the default, and the chart key replaces it when given. Whether that chart
  // is open at the time of the event isn't tested here.
  action.target.chart = chart_number;
  if (chart != nullptr) {
    action.target.chart =
        static_cast<int32_t>(r.Integer(*chart, field + ".chart", 1, kMaxChartNumber));
  }
}

// All fields are optional, and those left out keep the initial values of FillAction. Keys have
// been checked by ReadAction before this runs.
void ReadFill(const Reader& r, const toml::table& event, const std::string& field, Action& action) {
  FillAction& fill = action.fill;
  if (const toml::node* n = event.get("date_time"))
    fill.date_time = r.DateTime(*n, field + ".date_time");
  if (const toml::node* n = event.get("second_date_time")) {
    fill.second_date_time = r.DateTime(*n, field + ".second_date_time");
  }
  if (const toml::node* n = event.get("integer1")) fill.integer1 = r.Int32(*n, field + ".integer1");
  if (const toml::node* n = event.get("integer2")) fill.integer2 = r.Int32(*n, field + ".integer2");
  if (const toml::node* n = event.get("integer3")) fill.integer3 = r.Int32(*n, field + ".integer3");
  if (const toml::node* n = event.get("number1")) fill.number1 = r.Number(*n, field + ".number1");
  if (const toml::node* n = event.get("number2")) fill.number2 = r.Number(*n, field + ".number2");
  if (const toml::node* n = event.get("number3")) fill.number3 = r.Number(*n, field + ".number3");
}

void ReadOrder(const Reader& r, const toml::table& event, const std::string& field,
               Action& action) {
  sim::Order& order = action.order.order;
  if (const toml::node* n = event.get("text1")) order.text1 = r.String(*n, field + ".text1");
  if (const toml::node* n = event.get("text2")) order.text2 = r.String(*n, field + ".text2");
  if (const toml::node* n = event.get("text3")) order.text3 = r.String(*n, field + ".text3");
  if (const toml::node* n = event.get("integer1"))
    order.integer1 = r.Int32(*n, field + ".integer1");
  if (const toml::node* n = event.get("integer2"))
    order.integer2 = r.Int32(*n, field + ".integer2");
  if (const toml::node* n = event.get("integer3"))
    order.integer3 = r.Int32(*n, field + ".integer3");
  if (const toml::node* n = event.get("integer4"))
    order.integer4 = r.Int32(*n, field + ".integer4");
  if (const toml::node* n = event.get("number1")) order.number1 = r.Number(*n, field + ".number1");
  if (const toml::node* n = event.get("date_time"))
    action.order.date_time = r.DateTime(*n, field + ".date_time");
  // Done once after all three texts are in place; texts that were left out are tested too. The
  // message names the whole event, not the text that is at fault.
  for (const std::string* text : {&order.text1, &order.text2, &order.text3}) {
    if (text->find('\0') != std::string::npos)
      r.Fail(event, field, "an order text cannot hold a zero character");
  }
}

Action ReadAction(const Reader& r, const toml::node& node, const std::string& field,
                  int64_t duration_ms, int32_t chart_number) {
  const toml::table& event = r.Table(node, field);
  Action action;
  // Place and name are stored first because the messages below use them. The name keeps the
  // position in the file, such as "timeline[3]", and still identifies the event after the list is
  // sorted by time.
  action.place = Reader::PlaceOfTable(event);
  action.name = field;
  const toml::node* at = event.get("at");
  if (at == nullptr) r.Fail(action.place, field + ".at", "is missing (seconds from the start)");
  // An event may fall on the end of the session exactly, since the upper limit is inclusive. The
  // duration must therefore have been read before any timeline.
  action.at_ms = r.Milliseconds(*at, field + ".at", 0, duration_ms);
  const toml::node* name_node = event.get("action");
  if (name_node == nullptr) {
    r.Fail(action.place, field + ".action", "is missing (one of " + ActionList() + ")");
  }
  const std::string name = r.String(*name_node, field + ".action");
  const auto found = std::find_if(kActions.begin(), kActions.end(),
                                  [&](const NamedAction& a) { return name == a.name; });
  if (found == kActions.end()) {
    r.Fail(*name_node, field + ".action",
           "\"" + name + "\" is not an action (one of " + ActionList() + ")");
  }
  action.kind = found->kind;
  // Which keys are allowed depends on the action, so each case runs CheckKeys itself before
  // reading further. A key that belongs to another action is reported as unknown.
  switch (action.kind) {
    case ActionKind::Drag: {
      r.CheckKeys(event, field, {"at", "action", "line", "chart", "number", "price"});
      ReadTarget(r, event, field, chart_number, action);
      const toml::node* price = event.get("price");
      if (price == nullptr)
        r.Fail(action.place, field + ".price", "is missing (where the drawing goes)");
      action.price = r.Price(*price, field + ".price");
      break;
    }
    case ActionKind::Recolor: {
      r.CheckKeys(event, field, {"at", "action", "line", "chart", "number", "color"});
      ReadTarget(r, event, field, chart_number, action);
      const toml::node* color = event.get("color");
      if (color == nullptr) r.Fail(action.place, field + ".color", "is missing");
      action.color = r.Color(*color, field + ".color");
      break;
    }
    case ActionKind::Delete:
      r.CheckKeys(event, field, {"at", "action", "line", "chart", "number"});
      ReadTarget(r, event, field, chart_number, action);
      break;
    case ActionKind::Set: {
      r.CheckKeys(event, field, {"at", "action", "setting", "value"});
      const toml::node* setting = event.get("setting");
      if (setting == nullptr) r.Fail(action.place, field + ".setting", "is missing");
      const std::string key = r.String(*setting, field + ".setting");
      const SettingKey* found_key = FindSettingKey(key);
      if (found_key == nullptr) {
        std::string known;
        for (const SettingKey& k : SettingKeys())
          known += (known.empty() ? "" : ", ") + std::string(k.key);
        r.Fail(*setting, field + ".setting",
               "\"" + key + "\" is not a setting (known: " + known + ")");
      }
      const toml::node* value = event.get("value");
      if (value == nullptr) r.Fail(action.place, field + ".value", "is missing");
      // The value is read by the rules of the named setting, so the same "value" key may need a
      // number, a colour, true or false, or a text.
      action.setting = r.Setting(*found_key, *value, field + ".value");
      break;
    }
    case ActionKind::OpenChart:
    case ActionKind::CloseChart: {
      if (action.kind == ActionKind::OpenChart) {
        r.CheckKeys(event, field, {"at", "action", "chart", "symbol"});
      } else {
        r.CheckKeys(event, field, {"at", "action", "chart"});
      }
      const toml::node* chart = event.get("chart");
      if (chart == nullptr) r.Fail(action.place, field + ".chart", "is missing");
      action.chart = static_cast<int32_t>(r.Integer(*chart, field + ".chart", 1, kMaxChartNumber));
      // The study's chart can be neither opened nor closed by an event. For a trader this is the
      // trader's own chart number, not the one in [chart].
      if (action.chart == chart_number) {
        r.Fail(*chart, field + ".chart",
               "chart " + std::to_string(action.chart) + " is the study's chart, open all session");
      }
      // Reached for both actions, but a symbol can be present only when opening, because the key
      // check for closing has refused it already.
      if (const toml::node* symbol = event.get("symbol")) {
        action.symbol = r.String(*symbol, field + ".symbol");
      }
      break;
    }
    case ActionKind::AddFill:
      r.CheckKeys(event, field,
                  {"at", "action", "date_time", "second_date_time", "integer1", "integer2",
                   "integer3", "number1", "number2", "number3"});
      ReadFill(r, event, field, action);
      break;
    case ActionKind::AddOrder:
      r.CheckKeys(event, field,
                  {"at", "action", "text1", "text2", "text3", "integer1", "integer2", "integer3",
                   "integer4", "number1", "date_time"});
      ReadOrder(r, event, field, action);
      break;
    case ActionKind::ClearFills:
    case ActionKind::ClearOrders:
    case ActionKind::DefaultsCall:
      r.CheckKeys(event, field, {"at", "action"});
      break;
  }
  return action;
}

// Serves the scenario's own timeline and each trader's; the prefix tells them apart in messages,
// as in "traders[1].timeline[0]".
std::vector<Action> ReadTimeline(const Reader& r, const toml::node& node, const std::string& prefix,
                                 int64_t duration_ms, int32_t chart_number) {
  std::vector<Action> list;
  const toml::array& timeline = r.Array(node, prefix);
  for (size_t i = 0; i < timeline.size(); ++i) {
    list.push_back(ReadAction(r, *timeline.get(i), prefix + "[" + std::to_string(i) + "]",
                              duration_ms, chart_number));
  }
  // Events may be written in any order. The sort must be stable so that two events at the same
  // time, say both at 5 seconds, keep the order they have in the file.
  std::stable_sort(list.begin(), list.end(),
                   [](const Action& a, const Action& b) { return a.at_ms < b.at_ms; });
  return list;
}

void ReadTimeline(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("timeline");
  if (node == nullptr) return;
  if (s.crowd) {
    r.Fail(*node, "timeline",
           "a scenario with [[traders]] gives each trader's timeline as [[traders.timeline]]");
  }
  s.timeline = ReadTimeline(r, *node, "timeline", s.duration_ms, s.chart_number);
}

// ---- the traders ----

bool IsTraderName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxTraderNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

// The first character may not be a digit, and the empty test must come before name[0] is looked
// at. Applied before the environment is asked.
bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A trader's password: given as it is, taken from an environment variable, or read from the
// first line of a file (relative to the scenario's folder). No message shows its value.
void ReadTraderPassword(const Reader& r, const toml::table& trader, const std::string& prefix,
                        std::vector<SettingValue>& settings) {
  const toml::node* given = nullptr;
  std::string key;
  // Walks the three keys to find the one in use; a second one is an error at its own place.
  // Choosing one silently would hide which password the trader gets.
  for (const char* name : {"password", "password_env", "password_file"}) {
    const toml::node* node = trader.get(name);
    if (node == nullptr) continue;
    if (given != nullptr) {
      r.Fail(*node, prefix + "." + name,
             "give one of " + prefix + ".password, password_env and password_file");
    }
    given = node;
    key = name;
  }
  // With none of the keys, the settings stay as they are, so a password from [settings] or from
  // the trader's own settings table remains in force.
  if (given == nullptr) return;
  const std::string field = prefix + "." + key;
  std::string password;
  if (key == "password") {
    password = r.String(*given, field);
  } else if (key == "password_env") {
    const std::string variable = r.String(*given, field);
    if (!IsVariableName(variable)) {
      r.Fail(*given, field, "\"" + variable + "\" is not the name of an environment variable");
    }
    const char* value = std::getenv(variable.c_str());
    // A variable set to an empty text is treated like one that doesn't exist.
    if (value == nullptr || *value == '\0') {
      r.Fail(*given, field, "the environment variable " + variable + " is not set");
    }
    password = value;
  } else {
    const std::string name = r.String(*given, field);
    std::string text = r.LoadText(*given, field, name);
    // Without a line break, find returns npos and substr keeps the whole text. Files with Windows
    // line ends leave a carriage return at the end, since they are read in binary mode, and the
    // next line removes it; other spaces are kept.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) r.Fail(*given, field, "the file '" + name + "' holds no password");
    password = std::move(text);
  }
  // A password in the trader's own settings table would be a second source and is refused. One
  // inherited from the shared [settings] isn't, and is replaced below.
  if (const toml::node* settings_node = trader.get("settings")) {
    if (const toml::table* table = settings_node->as_table();
        table != nullptr && table->contains("password")) {
      r.Fail(*table->get("password"), prefix + ".settings.password",
             "the trader's password is given by " + field + " already");
    }
  }
  // There is no exception for an empty text here, unlike in Setting. Running after the three
  // branches, the test covers a password from any source.
  if (password.size() < kMinimumPasswordLength) {
    r.Fail(*given, field,
           "a password has " + std::to_string(kMinimumPasswordLength) +
               " characters or more (the outputs mask it wherever it appears)");
  }
  if (password.find('\0') != std::string::npos) {
    r.Fail(*given, field, "a password cannot hold a zero character");
  }
  // The pointer can be followed without a test because kSettingKeys has a "password" row. Renaming
  // that row would break this line.
  const SettingKey& password_key = *FindSettingKey("password");
  SettingValue value;
  value.key = &password_key;
  value.text = std::move(password);
  std::erase_if(settings, [&](const SettingValue& v) { return v.key == &password_key; });
  settings.push_back(std::move(value));
  // The new entry was added at the end, so the order by index that ReadSettingsKeys sets up has to
  // be restored.
  std::sort(settings.begin(), settings.end(), [](const SettingValue& a, const SettingValue& b) {
    return a.key->index < b.key->index;
  });
}

// Called only when the document has a traders key, so the lookup can be followed directly. The
// shared sections must be in s by then, because they are each trader's starting values. The last
// parameter says whether [chart] gave a price index.
void ReadTraders(const Reader& r, const toml::table& doc, Scenario& s, bool price_index_given) {
  const toml::array& traders = r.Array(*doc.get("traders"), "traders");
  if (traders.empty() || traders.size() > kMaxTraders) {
    r.Fail(*doc.get("traders"), "traders",
           "a session has 1 to " + std::to_string(kMaxTraders) + " traders");
  }
  std::set<std::string> names;
  for (size_t i = 0; i < traders.size(); ++i) {
    const std::string prefix = "traders[" + std::to_string(i) + "]";
    const toml::table& table = r.Table(*traders.get(i), prefix);
    r.CheckKeys(table, prefix,
                {"name", "password", "password_env", "password_file", "chart", "charts", "settings",
                 "timeline"});
    TraderSetup t;
    // The starting values come from the shared sections, and the trader's own tables are then read
    // over them. A trader who gives just a symbol thus keeps the shared bars, number and index.
    t.field = prefix;
    t.chart_number = s.chart_number;
    t.symbol = s.symbol;
    t.bars = s.bars;
    t.bars_source = s.bars_source;
    t.price_index = s.price_index;
    t.settings = s.settings;

    const toml::node* name = table.get("name");
    if (name == nullptr) {
      r.Fail(Reader::PlaceOfTable(table), prefix + ".name",
             "is missing (the trader's name, in transcript lines and picture names)");
    }
    t.name = r.String(*name, prefix + ".name");
    if (!IsTraderName(t.name)) {
      r.Fail(*name, prefix + ".name",
             "\"" + t.name + "\" is not a name of 1 to " + std::to_string(kMaxTraderNameLength) +
                 " letters, digits, '.', '_' and '-'");
    }
    // Names must be unique, and the comparison is by exact case, so "Ann" and "ann" are two
    // traders.
    if (!names.insert(t.name).second) {
      r.Fail(*name, prefix + ".name", "there is a trader named " + t.name + " already");
    }

    // A fresh copy for each trader, because ReadChartKeys may set it. Sharing one flag would let
    // the first trader's price index stop the next trader's from following new bars.
    bool given = price_index_given;
    const toml::node* chart = table.get("chart");
    if (chart != nullptr) {
      ReadChartKeys(r, r.Table(*chart, prefix + ".chart"), prefix + ".chart", t, given);
    }
    // Tested after the trader's chart has been read, so bars from either place will do. This is
    // the check that ReadChart leaves out for a crowd.
    if (t.bars_source.empty()) {
      r.Fail(chart != nullptr ? Reader::PlaceOf(*chart) : Reader::PlaceOfTable(table),
             prefix + ".chart.bars_file",
             "is missing (give the bars in " + prefix + ".chart, or in [chart] for every trader)");
    }
    // A trader's own list replaces the shared one as a whole; the two are not merged. An empty
    // list therefore gives the trader no other open charts.
    if (const toml::node* charts = table.get("charts")) {
      t.charts = ReadCharts(r, *charts, prefix + ".charts", t.chart_number, prefix + ".chart");
    } else {
      t.charts = s.charts;
      // The shared list was checked against the number in [chart] only. If [[charts]] holds chart
      // 5 and a trader takes 5 as the study's chart, the clash first shows here.
      for (const OpenChartSetup& open : t.charts) {
        if (open.number == t.chart_number) {
          r.Fail(chart != nullptr ? Reader::PlaceOf(*chart) : Reader::PlaceOfTable(table),
                 prefix + ".chart.number",
                 "chart " + std::to_string(open.number) +
                     " is one of the open charts of [[charts]]; give the trader charts of its "
                     "own");
        }
      }
    }
    if (const toml::node* settings = table.get("settings")) {
      ReadSettingsKeys(r, r.Table(*settings, prefix + ".settings"), prefix + ".settings",
                       t.settings);
    }
    // Comes after the settings table so that the entry it writes is the last word on the password.
    ReadTraderPassword(r, table, prefix, t.settings);
    if (const toml::node* timeline = table.get("timeline")) {
      t.timeline = ReadTimeline(r, *timeline, prefix + ".timeline", s.duration_ms, t.chart_number);
    }
    s.traders.push_back(std::move(t));
  }
}

}  // namespace

std::span<const SettingKey> SettingKeys() {
  return kSettingKeys;
}

// Matches the exact spelling, including case, and returns null for an unknown name. The pointer
// leads into kSettingKeys and stays valid for the life of the program.
const SettingKey* FindSettingKey(std::string_view key) {
  for (const SettingKey& setting : kSettingKeys) {
    if (key == setting.key) return &setting;
  }
  return nullptr;
}

// Searches by the stored index rather than using it as a position, so any number may be passed,
// negative ones included; an unknown one gives null.
const SettingKey* FindSettingKey(int32_t index) {
  for (const SettingKey& setting : kSettingKeys) {
    if (index == setting.index) return &setting;
  }
  return nullptr;
}

// Returns a string literal, so the caller needn't free or copy it. A kind without a row in
// kActions gives "?".
const char* ActionName(ActionKind kind) {
  for (const auto& action : kActions) {
    if (action.kind == kind) return action.name;
  }
  return "?";
}

// Collects the non-empty Text settings from the shared settings, from each trader and from the
// "set" actions of all timelines, so values that come into use later in the session are included.
// Repeats are dropped, which matters because traders hold copies of the shared settings.
std::vector<std::string> Scenario::Secrets() const {
  std::vector<std::string> secrets;
  auto add = [&](const SettingValue& value) {
    if (value.key != nullptr && value.key->kind == SettingKind::Text && !value.text.empty() &&
        std::find(secrets.begin(), secrets.end(), value.text) == secrets.end()) {
      secrets.push_back(value.text);
    }
  };
  for (const SettingValue& value : settings) add(value);
  for (const Action& action : timeline) {
    // Other actions don't fill the setting, so they are passed over.
    if (action.kind == ActionKind::Set) add(action.setting);
  }
  for (const TraderSetup& trader : traders) {
    for (const SettingValue& value : trader.settings) add(value);
    for (const Action& action : trader.timeline) {
      if (action.kind == ActionKind::Set) add(action.setting);
    }
  }
  return secrets;
}

int64_t Scenario::UpdateCallCount() const {
  // Calls k = 0, 1, ... whose time k * 1000 / rate (in whole ms) lies before the end.
  const int64_t rate = calls_per_second;
  // Adding 999 rounds the division up. At 3 calls per second and 334 ms this is (1002 + 999) /
  // 1000 = 2, for the calls at 0 and 333 ms. The loops after it then tie the result to CallTimeMs
  // itself, so both agree on which calls lie before the end.
  int64_t count = (duration_ms * rate + 999) / 1000;
  while (count > 0 && CallTimeMs(count - 1) >= duration_ms) --count;
  while (CallTimeMs(count) < duration_ms) ++count;
  return count;
}

Scenario ParseScenario(std::string_view text, const std::string& display_path,
                       const std::filesystem::path& base_folder) {
  toml::table doc;
  try {
    doc = toml::parse(text, display_path);
  } catch (const toml::parse_error& error) {
    const toml::source_position begin = error.source().begin;
    throw ScenarioError(display_path + ":" + std::to_string(begin.line) + ":" +
                        std::to_string(begin.column) +
                        ": not valid TOML: " + std::string(error.description()));
  }
  const Reader r(display_path, base_folder);
  r.CheckKeys(doc, "",
              {"title", "description", "clock", "host", "chart", "charts", "settings", "service",
               "timeline", "traders"});
  Scenario s;
  // Must be known before ReadChart, which demands the chart table only without a crowd, and before
  // ReadTimeline, which refuses a shared timeline with one.
  s.crowd = doc.contains("traders");
  s.source = display_path;
  s.file_name = std::filesystem::path(display_path).filename().generic_string();
  if (const toml::node* title = doc.get("title")) s.title = r.String(*title, "title");
  if (const toml::node* description = doc.get("description")) {
    s.description = r.String(*description, "description");
  }
  ReadClock(r, doc, s);
  ReadHost(r, doc, s);
  // ReadChart works on a TraderSetup so that [chart] and a trader's chart go through the same
  // code. The values are then moved or copied into the scenario, from where ReadTraders takes them
  // as defaults.
  TraderSetup defaults;
  bool price_index_given = false;
  ReadChart(r, doc, s.crowd, defaults, price_index_given);
  s.chart_number = defaults.chart_number;
  s.symbol = defaults.symbol;
  s.bars = std::move(defaults.bars);
  s.bars_source = std::move(defaults.bars_source);
  s.price_index = defaults.price_index;
  ReadCharts(r, doc, s);
  ReadSettings(r, doc, s);
  ReadService(r, doc, s);
  ReadTimeline(r, doc, s);
  if (s.crowd) {
    ReadTraders(r, doc, s, price_index_given);
  } else {
    // The single trader gets copies, so later code can go through the traders without asking which
    // kind of scenario it has. The scenario's own members stay filled, so a change made to one
    // side after this doesn't reach the other.
    TraderSetup& one = s.traders.emplace_back();
    one.chart_number = s.chart_number;
    one.symbol = s.symbol;
    one.bars = s.bars;
    one.bars_source = s.bars_source;
    one.price_index = s.price_index;
    one.charts = s.charts;
    one.settings = s.settings;
    one.timeline = s.timeline;
  }
  return s;
}

// Reads the file whole and hands its folder on as the base for the files it names. The display
// path appears in messages only as given, while the real path is used for opening. A file that
// can't be opened has no line to report, so that message carries just the name.
Scenario LoadScenario(const std::filesystem::path& path, const std::string& display_path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(display_path + ": cannot read the scenario file");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseScenario(text.str(), display_path, path.parent_path());
}

}  // namespace corvane::runner
