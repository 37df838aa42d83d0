// run_finish.h - the one step that ends a run's outputs, however the run ends (done, a failed
// action, an interruption): the transcript closed, the pictures and the page written when the
// charts are known, the new folder put in place of --out, and where each file is printed.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_CLI_RUN_FINISH_H
#define CORVANE_RUNNER_CLI_RUN_FINISH_H

#include <fstream>

#include "runner/cli/run_outputs.h"
#include "runner/cli/session_pictures.h"
#include "runner/scenario/scenario.h"
#include "runner/session/session.h"

namespace corvane::runner {

// `transcript` is the open transcript file in outputs.folder(); `result` the charts and the log
// as they stand at the end, nullptr when they are not known (then no picture and no page).
// Returns `status`, or kExitOutput when an output cannot be written or put in place (the
// message says where the outputs are).
// `pictures` gives the page the log with its times (moved out of it) and the settings' defaults.
int FinishRun(RunOutputs& outputs, std::ofstream& transcript, const Scenario& scenario,
              const SessionResult* result, int status, PictureInputs* pictures = nullptr);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_CLI_RUN_FINISH_H
