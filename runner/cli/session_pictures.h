// session_pictures.h - the pictures and the page a run writes when its session has ended: a
// chart-N.svg (NAME-chart-N.svg in a crowd) of every chart the session left, and session.html
// with all of them inline, the message log and the zone answers as tables.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_CLI_SESSION_PICTURES_H
#define CORVANE_RUNNER_CLI_SESSION_PICTURES_H

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/study_context.h"
#include "runner/picture/session_page.h"
#include "runner/scenario/scenario.h"
#include "runner/session/session.h"

namespace corvane::runner {

// The settings' values of a defaults call of the study (whole numbers and colours as the host
// keeps them), by index.
std::vector<int32_t> DefaultSettingNumbers(StudyRoutine study);

// The number a trader's setting holds at session time `t_ms`: the default, then the scenario's
// settings, then the timeline's "set" and "defaults_call" actions up to that time.
int32_t SettingAt(const TraderSetup& trader, const std::vector<int32_t>& defaults, int32_t index,
                  int64_t t_ms);

// Why a trader's zones are stale at the end of the log: the first failed exchange (no answer,
// NF, NS, or a request the host could not start) after the trader's last zone answer, "NF (user not found) at 38.000 s; the zones are
// those of 22.000 s"; "" when none came after it, or no zone answer came at all.
std::string StaleZones(const std::vector<PageLogLine>& log, const std::string& trader);

// What the pictures and the page take besides the session's result: the message log as it came
// (session times, trader names apart, texts masked) and the settings' defaults.
struct PictureInputs {
  std::vector<PageLogLine> log;
  std::vector<int32_t> defaults;  // DefaultSettingNumbers
};

struct PictureFile {
  std::string label;  // "chart 1", "ana chart 1", "page"
  std::string name;   // the file's name in the folder
};

// A picture or the page could not be written; what() is the file's name.
class PictureWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the pictures and the page into `folder`. Without `inputs` the page takes the log of
// `result`, without times; with them it takes the log of `inputs` (moved out: a long session's
// log is not copied again). Gives the files written, the page last; throws PictureWriteError.
std::vector<PictureFile> WriteSessionPictures(const Scenario& scenario, const SessionResult& result,
                                              PictureInputs* inputs,
                                              const std::filesystem::path& folder);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_CLI_SESSION_PICTURES_H
