// commands.h - the commands of corvane-host, the session runner, as main.cpp calls them once the
// command line is read: describe the library, run a scenario, make sample bars; their options,
// the exit statuses, and where the built study library is found.
//
// Part of the session runner; changed by whoever maintains it. The command line is documented
// in runner/README.md; keep the two in step.
#ifndef CORVANE_RUNNER_CLI_COMMANDS_H
#define CORVANE_RUNNER_CLI_COMMANDS_H

#include <cstdint>
#include <string>

namespace corvane::runner {

inline constexpr int kExitScenario = 1;   // a bad command line, scenario file or --out: no session
inline constexpr int kExitLibrary = 2;    // the study library cannot be loaded
inline constexpr int kExitSession = 3;    // an action of the timeline could not be carried out
inline constexpr int kExitOutput = 4;     // an output file cannot be written
inline constexpr int kExitInternal = 70;  // a failure of the program itself (EX_SOFTWARE)
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM: the outputs as it stood

// The folder of the outputs when --out is not given.
inline constexpr const char* kDefaultOut = "corvane-session";

// The built study library: next to the program, in ../lib/ beside its folder (an installed
// pair), in the build tree's ../src/, then where the build put it.
std::string DefaultLibrary();

// The folder of an installed tree's README.md and examples/ (PREFIX/share/doc/corvane-host,
// beside the program's bin/), or "" when the program does not run from an installed tree.
std::string InstalledDocs();

// corvane-host describe [--library PATH]
int Describe(const std::string& library_path);

// corvane-host run SCENARIO [options]
struct RunArgs {
  std::string scenario;
  std::string library;
  std::string out = kDefaultOut;
  std::string clock = "virtual";
  std::string ca_file;
  std::string connect_to;
  bool quiet = false;
  bool no_progress = false;
};
int Run(const RunArgs& args);

// corvane-host make-bars [options]
struct BarArgs {
  uint64_t seed = 1;
  int32_t count = 60;
  std::string start = "2024-01-02T00:00:00";
  int64_t step = 86400;
  double price = 100.0;
  double tick = 0.25;
  int32_t max_move = 8;
  std::string columns = "ohlcv";  // or "price"
  std::string out;
};
int MakeBars(const BarArgs& args);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_CLI_COMMANDS_H
