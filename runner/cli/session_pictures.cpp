// session_pictures.cpp - the pictures and the page of an ended session.
//
// Part of the session runner; changed by whoever maintains it. The legend of a picture names the
// colours of the trader's settings at the end of the session ("buy line", "sell zone"); the page
// gives each zone answer the "Zone Filter (%)" in force when it came.
#include "runner/cli/session_pictures.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "runner/picture/chart_picture.h"
#include "simhost/sim_host.h"

namespace corvane::runner {

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int32_t IndexOf(const char* key) {
  const SettingKey* setting = FindSettingKey(key);
  return setting != nullptr ? setting->index : -1;
}

const TraderSetup* TraderOf(const Scenario& scenario, const std::string& name) {
  for (const TraderSetup& trader : scenario.traders) {
    if (trader.name == name) return &trader;
  }
  return scenario.traders.empty() ? nullptr : &scenario.traders.front();
}

std::string Seconds(int64_t t_ms) {
  std::string text = std::to_string(t_ms / 1000) + ".";
  const std::string ms = std::to_string(1000 + t_ms % 1000);
  return text + ms.substr(1) + " s";
}

}  // namespace

std::string StaleZones(const std::vector<PageLogLine>& log, const std::string& trader) {
  static const std::pair<const char*, const char*> kFailures[] = {
      {"Server Response NOK", "no answer (Server Response NOK)"},
      {"User not found. Please enter your password.", "NF (user not found)"},
      {"Indicator not supported. Please get a new version.", "NS (not supported)"},
      {"Zone Data HTTP request ERROR", "a zone data request not started"},
      {"Trade Data HTTP request ERROR", "a trade data report not started"},
  };
  int64_t answered = -1;
  std::string failure;
  for (const PageLogLine& line : log) {
    if (line.trader != trader || line.t_ms < 0) continue;
    if (line.text.rfind("ZONE DATA RESPONSE: ", 0) == 0) {
      answered = line.t_ms;
      failure.clear();
      continue;
    }
    for (const auto& [text, words] : kFailures) {
      if (failure.empty() && answered >= 0 && line.text == text) {
        failure = std::string(words) + " at " + Seconds(line.t_ms);
      }
    }
  }
  if (failure.empty()) return "";
  return failure + "; the zones are those of " + Seconds(answered);
}

std::vector<int32_t> DefaultSettingNumbers(StudyRoutine study) {
  sim::SimHost host(study);
  host.DefaultsCall();
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    numbers.push_back(host.Setting(i).InputValue.Integer);
  }
  return numbers;
}

int32_t SettingAt(const TraderSetup& trader, const std::vector<int32_t>& defaults, int32_t index,
                  int64_t t_ms) {
  if (index < 0) return 0;
  const int32_t initial =
      static_cast<size_t>(index) < defaults.size() ? defaults[static_cast<size_t>(index)] : 0;
  int32_t value = initial;
  for (const SettingValue& setting : trader.settings) {
    if (setting.key != nullptr && setting.key->index == index) value = setting.number;
  }
  for (const Action& action : trader.timeline) {
    if (action.at_ms > t_ms) break;
    if (action.kind == ActionKind::DefaultsCall) value = initial;
    if (action.kind == ActionKind::Set && action.setting.key != nullptr &&
        action.setting.key->index == index) {
      value = action.setting.number;
    }
  }
  return value;
}

std::vector<PictureFile> WriteSessionPictures(const Scenario& scenario, const SessionResult& result,
                                              PictureInputs* inputs,
                                              const std::filesystem::path& folder) {
  const std::filesystem::path& out = folder;
  std::vector<PageLogLine> log;
  const std::vector<int32_t> no_defaults;
  const std::vector<int32_t>& defaults = inputs != nullptr ? inputs->defaults : no_defaults;
  if (inputs != nullptr) {
    log = std::move(inputs->log);
  } else {
    for (const sim::LogLine& line : result.log) {
      log.push_back(PageLogLine{-1, "", line.text, line.show_log});
    }
  }
  std::vector<PictureFile> files;
  SessionPage page;
  page.title = scenario.title.empty() ? scenario.file_name : scenario.title;
  page.description = scenario.description;
  if (scenario.crowd) {
    for (const TraderSetup& trader : scenario.traders) page.traders.push_back(trader.name);
  }
  const int32_t filter = IndexOf("zone_filter");
  for (PageLogLine& line : log) {
    if (line.t_ms < 0) continue;  // the time unknown, so the filter too
    if (const TraderSetup* trader = TraderOf(scenario, line.trader)) {
      line.zone_filter = SettingAt(*trader, defaults, filter, line.t_ms);
    }
  }
  page.log = std::move(log);

  const int64_t end_ms = INT64_MAX;
  for (const ChartSnapshot& chart : result.charts) {
    // A crowd's pictures carry the trader's name: NAME-chart-N.svg.
    const std::string owner = chart.trader.empty() ? "" : chart.trader + " - ";
    ChartPicture picture;
    picture.title = owner + "Chart " + std::to_string(chart.number) + " - " + chart.symbol;
    picture.bars = chart.bars;
    picture.drawings = &chart.drawings;
    // The stand-in host reads a fill's Number1 as its price, its DateTime as its time.
    for (const FillRecord& fill : chart.fills) {
      picture.fills.push_back(FillMark{fill.DateTime, fill.Number1});
    }
    picture.stale = StaleZones(page.log, chart.trader);
    if (const TraderSetup* trader = TraderOf(scenario, chart.trader)) {
      const auto at_end = [&](const char* key) {
        return static_cast<uint32_t>(SettingAt(*trader, defaults, IndexOf(key), end_ms));
      };
      picture.line_meanings = {{at_end("buy_line_color"), "buy line"},
                               {at_end("sell_line_color"), "sell line"}};
      picture.zone_meanings = {{at_end("buy_zone_fill_color"), "buy zone"},
                               {at_end("sell_zone_fill_color"), "sell zone"}};
    }
    const std::string name = (chart.trader.empty() ? "" : chart.trader + "-") + "chart-" +
                             std::to_string(chart.number) + ".svg";
    const std::string svg = RenderChartSvg(picture);
    if (!WriteFile(out / name, svg)) throw PictureWriteError(name);
    files.push_back(PictureFile{
        (chart.trader.empty() ? "" : chart.trader + " ") + "chart " + std::to_string(chart.number),
        name});
    page.charts.push_back(PageChart{chart.trader, picture.title + " (" + name + ")", svg});
  }
  if (!WriteFile(out / "session.html", RenderSessionHtml(page))) {
    throw PictureWriteError("session.html");
  }
  files.push_back(PictureFile{"page", "session.html"});
  return files;
}

}  // namespace corvane::runner
