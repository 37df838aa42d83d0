// run_outputs.h - the output folder of a run, never mixed with another run's: the run writes
// into a new folder beside --out (OUT.partial-PID) and, when it ends, however it ends, that
// folder takes the place of --out. --out may be missing, an empty folder, or a folder that holds
// nothing but an earlier run's outputs (which go); any other --out is refused before a session
// starts, so no file of the user's is ever removed or written over.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_CLI_RUN_OUTPUTS_H
#define CORVANE_RUNNER_CLI_RUN_OUTPUTS_H

#include <filesystem>
#include <string>

namespace corvane::runner {

// Writes `text` to `path` whole (made or truncated); false when it cannot.
bool WriteFile(const std::filesystem::path& path, const std::string& text);

// A file name a run writes into its folder: transcript.jsonl, session.html, chart-N.svg and
// NAME-chart-N.svg.
bool IsRunOutputName(const std::string& name);

class RunOutputs {
 public:
  // `out` as the user gave it; messages and the printed paths name it so.
  explicit RunOutputs(std::filesystem::path out);

  // "" when --out can take a run's outputs, else why not (the message's tail, after the
  // folder's name).
  std::string Check() const;
  // Makes the new folder (and the folders above --out); false with `problem`.
  bool Begin(std::string& problem);
  // Puts the new folder in place of --out; false with `problem`, the outputs then staying in
  // folder(). Once it has succeeded it does nothing more.
  bool Finish(std::string& problem);

  const std::filesystem::path& out() const { return out_; }
  // Where the run writes now: the new folder until Finish, then --out.
  const std::filesystem::path& folder() const { return finished_ ? out_ : staging_; }

 private:
  std::filesystem::path out_;      // as given
  std::filesystem::path target_;   // absolute, normal, without a trailing separator
  std::filesystem::path staging_;  // OUT.partial-PID beside it
  bool finished_ = false;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_CLI_RUN_OUTPUTS_H
