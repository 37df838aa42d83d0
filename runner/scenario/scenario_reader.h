// scenario_reader.h - reading the values of a scenario file: typed values out of toml++ nodes,
// each mistake a ScenarioError that names the file, the line and column and the field's dotted
// name, unknown keys refused with the nearest known key suggested.
//
// Part of the session runner; changed by whoever maintains it. Used by the files that read the
// scenario's tables (scenario_load.cpp, scenario_timeline.cpp,
// scenario_traders.cpp); nothing outside the scenario reader includes it.
#ifndef CORVANE_RUNNER_SCENARIO_SCENARIO_READER_H
#define CORVANE_RUNNER_SCENARIO_SCENARIO_READER_H

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/scenario/nearest_word.h"
#include "runner/scenario/scenario.h"

namespace corvane::runner {

// The largest chart number a scenario may name.
inline constexpr int64_t kMaxChartNumber = 100000;

// "a, b, c": the keys a message lists.
std::string KnownList(std::initializer_list<std::string_view> keys);
// What a node is, for messages: "a text", "a whole number", ...
std::string TypeName(const toml::node& node);
// The scenario keys of the settings, and the list a message gives.
std::vector<std::string_view> SettingKeyNames();
std::string SettingKeyList();

// Reads one scenario; every failure throws ScenarioError with the place and the field.
class Reader {
 public:
  Reader(std::string display_path, std::filesystem::path base_folder)
      : file_(std::move(display_path)), base_(std::move(base_folder)) {}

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
  static Place PlaceOfTable(const toml::table& table) {
    Place place = PlaceOf(table);
    if (place.line == 0) place = Place{1, 1};
    return place;
  }

  // Unknown keys are mistakes: the message names the nearest known key when one is close.
  void CheckKeys(const toml::table& table, const std::string& prefix,
                 std::initializer_list<std::string_view> known) const;

  static std::string Join(const std::string& prefix, std::string_view key) {
    return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
  }

  const toml::table& Table(const toml::node& node, const std::string& field) const {
    if (const toml::table* table = node.as_table()) return *table;
    Fail(node, field, "must be a table, not " + TypeName(node));
  }

  const toml::array& Array(const toml::node& node, const std::string& field) const {
    if (const toml::array* array = node.as_array()) return *array;
    Fail(node, field, "must be an array, not " + TypeName(node));
  }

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

  double Number(const toml::node& node, const std::string& field) const {
    double number = 0.0;
    if (const auto* integer = node.as_integer()) {
      number = static_cast<double>(integer->get());
    } else if (const auto* floating = node.as_floating_point()) {
      number = floating->get();
    } else {
      Fail(node, field, "must be a number, not " + TypeName(node));
    }
    if (!std::isfinite(number)) Fail(node, field, "must be a finite number");
    return number;
  }

  float Price(const toml::node& node, const std::string& field) const {
    const double number = Number(node, field);
    if (std::fabs(number) > std::numeric_limits<float>::max()) {
      Fail(node, field, "is too large for a price");
    }
    return static_cast<float>(number);
  }

  // Seconds of session time as whole milliseconds; finer fractions are mistakes.
  int64_t Milliseconds(const toml::node& node, const std::string& field, int64_t minimum_ms,
                       int64_t maximum_ms) const;

  static std::string SecondsText(int64_t ms);

  std::string String(const toml::node& node, const std::string& field) const {
    if (const auto* text = node.as_string()) return text->get();
    Fail(node, field, "must be a text in quotes, not " + TypeName(node));
  }

  bool Boolean(const toml::node& node, const std::string& field) const {
    if (const auto* value = node.as_boolean()) return value->get();
    Fail(node, field, "must be true or false, not " + TypeName(node));
  }

  // A local date-time: TOML's own (2024-03-08T12:00:00) or a text in the same form.
  CivilTime DateTime(const toml::node& node, const std::string& field) const;

  // "#RRGGBB", or a whole number in the host's order 0x00BBGGRR.
  uint32_t Color(const toml::node& node, const std::string& field) const;

  SettingValue Setting(const SettingKey& key, const toml::node& node,
                       const std::string& field) const;

  std::string LoadText(const toml::node& node, const std::string& field,
                       const std::string& relative) const;

  const std::string& file() const { return file_; }
  const std::filesystem::path& base() const { return base_; }

 private:
  std::string file_;
  std::filesystem::path base_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_SCENARIO_SCENARIO_READER_H
