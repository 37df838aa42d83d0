// setting_limits.cpp - the scenario's whole-number settings checked against the limits the study
// gives them, in [settings], in each trader's settings and in every `set` action of a timeline.
//
// Part of the session runner; changed by whoever maintains it.
#include <string>

#include "runner/scenario/scenario.h"

namespace corvane::runner {

namespace {

void CheckOne(const Scenario& scenario, const SettingValue& value,
              std::span<const SettingLimit> limits) {
  if (value.key == nullptr || value.key->kind != SettingKind::Integer) return;
  for (const SettingLimit& limit : limits) {
    if (limit.index != value.key->index) continue;
    if (value.number >= limit.minimum && value.number <= limit.maximum) return;
    throw ScenarioError(scenario.source + ":" + std::to_string(value.place.line) + ":" +
                        std::to_string(value.place.column) + ": " + value.field +
                        ": must be from " + std::to_string(limit.minimum) + " to " +
                        std::to_string(limit.maximum) +
                        " (the study's limits, which corvane-host describe prints; it is " +
                        std::to_string(value.number) + ")");
  }
}

}  // namespace

void CheckSettingLimits(const Scenario& scenario, std::span<const SettingLimit> limits) {
  for (const TraderSetup& trader : scenario.traders) {
    for (const SettingValue& value : trader.settings) CheckOne(scenario, value, limits);
    for (const Action& action : trader.timeline) {
      if (action.kind == ActionKind::Set) CheckOne(scenario, action.setting, limits);
    }
  }
}

}  // namespace corvane::runner
