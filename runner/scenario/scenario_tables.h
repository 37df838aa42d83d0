// scenario_tables.h - the readers of a scenario's tables that one file of the scenario reader
// gives another: a chart table's keys, a list of open charts, a settings table, a timeline, the
// traders and the password of the one trader.
//
// Part of the session runner; changed by whoever maintains it. Nothing outside the scenario
// reader includes it.
#ifndef CORVANE_RUNNER_SCENARIO_SCENARIO_TABLES_H
#define CORVANE_RUNNER_SCENARIO_SCENARIO_TABLES_H

#include <string>
#include <vector>

#include "runner/scenario/scenario.h"
#include "runner/scenario/scenario_reader.h"

namespace corvane::runner {

// scenario_load.cpp: the keys of a chart table, read over what `s` holds. The price index follows
// new bars (their last index) unless a table has given it.
void ReadChartKeys(const Reader& r, const toml::table& chart, const std::string& prefix,
                   TraderSetup& s, bool& price_index_given);
// A list of other open charts; `chart_number` is the study's chart, named `chart_field`.
std::vector<OpenChartSetup> ReadCharts(const Reader& r, const toml::node& node,
                                       const std::string& prefix, int32_t chart_number,
                                       const std::string& chart_field);
// The keys of a settings table, each replacing the value of the same setting in `settings`.
void ReadSettingsKeys(const Reader& r, const toml::table& table, const std::string& prefix,
                      std::vector<SettingValue>& settings);

// scenario_timeline.cpp: a timeline in time order (equal times in file order), and the top-level
// [[timeline]].
std::vector<Action> ReadTimeline(const Reader& r, const toml::node& node, const std::string& prefix,
                                 int64_t duration_ms, int32_t chart_number);
void ReadTimeline(const Reader& r, const toml::table& doc, Scenario& s);

// scenario_traders.cpp: the password keys of `table` (password, password_env, password_file),
// at most one of them, into `settings`; `prefix` names the table, "" the top level.
void ReadPassword(const Reader& r, const toml::table& table, const std::string& prefix,
                  std::vector<SettingValue>& settings);
// [[traders]].
void ReadTraders(const Reader& r, const toml::table& doc, Scenario& s, bool price_index_given);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_SCENARIO_SCENARIO_TABLES_H
