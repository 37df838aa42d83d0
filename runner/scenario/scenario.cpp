// scenario.cpp - the scenario model's own tables and queries: the settings a scenario names,
// the names of the timeline's actions, the passwords no output may show, the update calls of
// the clock. Reading a scenario file is in scenario_load.cpp and the files it names.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/scenario/scenario.h"

#include <algorithm>
#include <array>

namespace corvane::runner {

namespace {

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

// In the order of ActionKind.
constexpr std::array<std::string_view, 11> kActionNames{
    "drag",     "recolor",   "delete",      "set",          "open_chart",    "close_chart",
    "add_fill", "add_order", "clear_fills", "clear_orders", "defaults_call",
};
static_assert(static_cast<size_t>(ActionKind::DefaultsCall) + 1 == kActionNames.size());

}  // namespace

std::span<const SettingKey> SettingKeys() {
  return kSettingKeys;
}

const SettingKey* FindSettingKey(std::string_view key) {
  for (const SettingKey& setting : kSettingKeys) {
    if (key == setting.key) return &setting;
  }
  return nullptr;
}

const SettingKey* FindSettingKey(int32_t index) {
  for (const SettingKey& setting : kSettingKeys) {
    if (index == setting.index) return &setting;
  }
  return nullptr;
}

const char* ActionName(ActionKind kind) {
  return kActionNames[static_cast<size_t>(kind)].data();
}

std::span<const std::string_view> ActionNames() {
  return kActionNames;
}

std::optional<ActionKind> FindActionKind(std::string_view name) {
  const auto found = std::find(kActionNames.begin(), kActionNames.end(), name);
  if (found == kActionNames.end()) return std::nullopt;
  return static_cast<ActionKind>(found - kActionNames.begin());
}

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
  int64_t count = (duration_ms * rate + 999) / 1000;
  while (count > 0 && CallTimeMs(count - 1) >= duration_ms) --count;
  while (CallTimeMs(count) < duration_ms) ++count;
  return count;
}

}  // namespace corvane::runner
