// terminal.h - what a run of corvane-host shows on the terminal: the message log as it comes
// (lines the study shows the user in bold red on a terminal, unless NO_COLOR is set), and a
// progress bar on a terminal for long virtual runs.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_CLI_TERMINAL_H
#define CORVANE_RUNNER_CLI_TERMINAL_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane::runner {

bool IsTerminal(FILE* stream);
// Colour on a terminal, unless the environment's NO_COLOR is set to a text that is not empty
// (`no_color` is its value, nullptr when it is not set).
bool UseColour(bool terminal, const char* no_color);

class Terminal {
 public:
  Terminal(bool quiet, bool progress);

  // A line of the message log at session time `t_ms`; `show_log`: one the study shows the user.
  void Log(int64_t t_ms, const std::string& text, bool show_log);
  // Shown once the run has taken half a second, redrawn at most ten times a second.
  void Progress(int64_t done, int64_t total);
  // Takes the progress bar off the screen, if it is shown.
  void ClearBar();

 private:
  bool quiet_;
  bool colour_;
  bool progress_;
  bool bar_shown_ = false;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_CLI_TERMINAL_H
