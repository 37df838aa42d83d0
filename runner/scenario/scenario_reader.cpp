// scenario_reader.cpp - the typed values of a scenario file, their messages, and the check of
// unknown keys with the nearest known key suggested.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/scenario/scenario_reader.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace corvane::runner {

// Returns the bytes unchanged, or nothing with the cause in reason; reason is left alone on
// success. An empty file gives an empty text, which is not a failure, so callers test the optional
// and not the length.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string& reason) {
  std::error_code error;
  // Folders are sorted out first because some platforms let fopen open one and fail only on
  // reading. The error_code overload does not throw; if the query itself fails, fopen below
  // reports the cause.
  if (std::filesystem::is_directory(path, error)) {
    reason = "is a folder, not a file";
    return std::nullopt;
  }
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) {
    reason = std::generic_category().message(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart
  // afterwards. After an error the part already read is dropped.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int read_error = errno;
  std::fclose(file);
  if (failed) {
    reason = std::generic_category().message(read_error);
    return std::nullopt;
  }
  return text;
}

std::string KnownList(std::initializer_list<std::string_view> keys) {
  std::string list;
  for (std::string_view key : keys) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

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

std::vector<std::string_view> SettingKeyNames() {
  std::vector<std::string_view> names;
  for (const SettingKey& key : SettingKeys()) names.emplace_back(key.key);
  return names;
}

std::string SettingKeyList() {
  std::string list;
  for (std::string_view name : SettingKeyNames()) {
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  return list;
}

// Stops at the first unknown key, since Fail throws. The list passed in must hold each key the
// caller reads afterwards, or a valid file would be refused.
void Reader::CheckKeys(const toml::table& table, const std::string& prefix,
                       std::initializer_list<std::string_view> known) const {
  for (auto&& [key, value] : table) {
    if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
    const toml::source_position begin = key.source().begin;
    Place place{static_cast<int>(begin.line), static_cast<int>(begin.column)};
    if (place.line == 0) place = PlaceOf(value);
    Fail(place, Join(prefix, key.str()),
         "unknown key" + DidYouMean(key.str(), std::span(known.begin(), known.size())) +
             " (known here: " + KnownList(known) + ")");
  }
}

int64_t Reader::Milliseconds(const toml::node& node, const std::string& field, int64_t minimum_ms,
                             int64_t maximum_ms) const {
  const double seconds = Number(node, field);
  const double ms = seconds * 1000.0;
  // Tested on the double before rounding, so a huge value such as 1e300 is refused here and never
  // reaches std::llround, whose result would not fit. The half millisecond on each side leaves
  // room for floating-point error at the bounds.
  if (ms < static_cast<double>(minimum_ms) - 0.5 || ms > static_cast<double>(maximum_ms) + 0.5) {
    Fail(node, field,
         "must be from " + SecondsText(minimum_ms) + " to " + SecondsText(maximum_ms) + " seconds");
  }
  const int64_t rounded = std::llround(ms);
  if (std::fabs(ms - static_cast<double>(rounded)) > 1e-6 * std::max(1.0, std::fabs(ms))) {
    Fail(node, field, "is given to the millisecond at most");
  }
  // The margin above may let a value round to just outside the range; the clamp keeps the result
  // within the bounds the caller asked for.
  return std::clamp(rounded, minimum_ms, maximum_ms);
}

std::string Reader::SecondsText(int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 1 ms gives 1001, then "001",
    // so the text is "0.001". For 1500 ms, "500" is trimmed to "5" and gives "1.5". The trimming
    // stops in time because a nonzero remainder has a nonzero digit.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

// Accepts a TOML date-time without an offset or a text that ParseCivilTime understands. A date
// alone gets its own message because it lacks only the time of day.
CivilTime Reader::DateTime(const toml::node& node, const std::string& field) const {
  if (const auto* value = node.as_date_time()) {
    const toml::date_time& dt = value->get();
    if (dt.offset.has_value()) {
      Fail(node, field, "is a time in the host's zone and takes no offset (drop the Z or +hh:mm)");
    }
    CivilTime time{dt.date.year,
                   dt.date.month,
                   dt.date.day,
                   dt.time.hour,
                   dt.time.minute,
                   dt.time.second,
                   static_cast<int>(dt.time.nanosecond / 1000000)};
    // The division above drops what is below a millisecond, so a remainder is refused instead of
    // lost: 250,000,000 ns is 250 ms, while 250,500,000 ns fails.
    if (dt.time.nanosecond % 1000000 != 0) {
      Fail(node, field, "is given to the millisecond at most");
    }
    if (!IsValidCivilTime(time)) Fail(node, field, "is no date-time of years 1 to 9999");
    return time;
  }
  if (const auto* text = node.as_string()) {
    if (std::optional<CivilTime> time = ParseCivilTime(text->get())) return *time;
    Fail(node, field, "\"" + text->get() + "\" is not a date-time like 2024-03-08T12:00:00");
  }
  if (node.is_date()) Fail(node, field, "needs a time of day too, like 2024-03-08T12:00:00");
  Fail(node, field, "must be a date-time like 2024-03-08T12:00:00, not " + TypeName(node));
}

uint32_t Reader::Color(const toml::node& node, const std::string& field) const {
  if (const auto* text = node.as_string()) {
    const std::string& value = text->get();
    uint32_t rgb = 0;
    // The length is fixed at seven, so short forms like "#0C8" fail. A wrong character clears ok,
    // which ends the loop and discards rgb.
    bool ok = value.size() == 7 && value[0] == '#';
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
    // The text has red first, while the result has red in the lowest byte. "#00C864" splits into
    // red 0x00, green 0xC8 and blue 0x64 and becomes 0x64C800. A whole number is taken as already
    // in that order and is not swapped.
    const uint32_t red = (rgb >> 16) & 0xFF;
    const uint32_t green = (rgb >> 8) & 0xFF;
    const uint32_t blue = rgb & 0xFF;
    return red | (green << 8) | (blue << 16);
  }
  if (node.is_integer()) return static_cast<uint32_t>(Integer(node, field, 0, 0xFFFFFF));
  Fail(node, field,
       "must be a colour like \"#00C864\" or a host value like 0x64C800, not " + TypeName(node));
}

// The result keeps a pointer to key, so the key must outlive it. Place and field are kept with the
// value, so a later message can still point at the file.
SettingValue Reader::Setting(const SettingKey& key, const toml::node& node,
                             const std::string& field) const {
  SettingValue value;
  value.key = &key;
  value.place = PlaceOf(node);
  value.field = field;
  switch (key.kind) {
    case SettingKind::Integer:
      value.number = Int32(node, field);
      break;
    case SettingKind::Color:
      // Color gives at most 0xFFFFFF, so the cast cannot turn negative.
      value.number = static_cast<int32_t>(Color(node, field));
      break;
    case SettingKind::YesNo:
      value.number = Boolean(node, field) ? 1 : 0;
      break;
    case SettingKind::Text:
      value.text = String(node, field);
      // An empty text is accepted; anything else must reach the minimum length, counted in bytes.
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

// The name is resolved against the base folder, but the message shows it as written in the
// scenario.
std::string Reader::LoadText(const toml::node& node, const std::string& field,
                             const std::string& relative) const {
  std::string reason;
  std::optional<std::string> text = ReadWholeFile(base_ / relative, reason);
  if (!text) Fail(node, field, "cannot read the file '" + relative + "': " + reason);
  // Fail throws when there is no text, so the optional holds one here.
  return std::move(*text);
}

}  // namespace corvane::runner
