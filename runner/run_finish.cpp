// run_finish.cpp - ends a run's outputs: transcript, pictures, page, the folder in place.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/run_finish.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "runner/chart_picture.h"
#include "runner/commands.h"

namespace corvane::runner {

namespace fs = std::filesystem;

int FinishRun(RunOutputs& outputs, std::ofstream& transcript, const Scenario& scenario,
              const SessionResult* result, int status) {
  // What was written, as a label and a file name, printed once the folder is in place.
  std::vector<std::pair<std::string, std::string>> written;
  bool failed = false;
  auto fail = [&](const std::string& name) {
    std::cerr << "corvane-host: cannot write " << (outputs.folder() / name).string() << "\n";
    failed = true;
  };
  if (transcript.is_open()) transcript.close();
  if (!transcript) {
    fail("transcript.jsonl");
  } else {
    written.emplace_back("transcript", "transcript.jsonl");
  }
  if (result != nullptr && !failed) {
    SessionPage page;
    page.title = scenario.title.empty() ? scenario.file_name : scenario.title;
    page.log = result->log;
    for (const ChartSnapshot& chart : result->charts) {
      // A crowd's pictures carry the trader's name: NAME-chart-N.svg.
      const std::string owner = chart.trader.empty() ? "" : chart.trader + " - ";
      ChartPicture picture;
      picture.title = owner + "Chart " + std::to_string(chart.number) + " - " + chart.symbol;
      picture.bars = chart.bars;
      picture.drawings = &chart.drawings;
      const std::string name = (chart.trader.empty() ? "" : chart.trader + "-") + "chart-" +
                               std::to_string(chart.number) + ".svg";
      if (!WriteFile(outputs.folder() / name, RenderChartSvg(picture))) {
        fail(name);
        break;
      }
      page.svg_files.push_back(name);
      written.emplace_back((chart.trader.empty() ? "" : chart.trader + " ") + "chart " +
                               std::to_string(chart.number),
                           name);
    }
    if (!failed) {
      if (WriteFile(outputs.folder() / "session.html", RenderSessionHtml(page))) {
        written.emplace_back("page", "session.html");
      } else {
        fail("session.html");
      }
    }
  }
  std::string problem;
  if (!outputs.Finish(problem)) {
    std::cerr << "corvane-host: " << problem << "\n";
    return kExitOutput;
  }
  for (auto& [label, name] : written) {
    label.resize(std::max<size_t>(label.size() + 1, 12), ' ');
    std::cout << label << (outputs.out() / name).string() << "\n";
  }
  return failed ? kExitOutput : status;
}

}  // namespace corvane::runner
