// session_pictures.h - the pictures and the page a run writes when its session has ended: a
// chart-N.svg (NAME-chart-N.svg in a crowd) of every chart the session left, and session.html
// with all of them inline, the message log and the zone answers as tables.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_SESSION_PICTURES_H
#define CORVANE_RUNNER_SESSION_PICTURES_H

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/study_context.h"
#include "runner/scenario.h"
#include "runner/session.h"
#include "runner/session_page.h"

namespace corvane::runner {

// The settings' values of a defaults call of the study (whole numbers and colours as the host
// keeps them), by index.
std::vector<int32_t> DefaultSettingNumbers(StudyRoutine study);

// The number a trader's setting holds at session time `t_ms`: the default, then the scenario's
// settings, then the timeline's "set" and "defaults_call" actions up to that time.
int32_t SettingAt(const TraderSetup& trader, const std::vector<int32_t>& defaults, int32_t index,
                  int64_t t_ms);

struct PictureFile {
  std::string label;  // "chart 1", "ana chart 1"
  std::filesystem::path path;
};

// Writes the pictures and the page into `out`. `log` is the message log as it came (trader
// names apart, texts masked). Gives the files written, the page last; throws
// std::runtime_error naming a file that cannot be written.
std::vector<PictureFile> WriteSessionPictures(const Scenario& scenario, const SessionResult& result,
                                              std::vector<PageLogLine> log,
                                              const std::vector<int32_t>& defaults,
                                              const std::filesystem::path& out);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_SESSION_PICTURES_H
