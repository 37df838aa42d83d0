// main.cpp - the command line of corvane-host, the session runner: run a scenario on the
// stand-in host with the built study library, describe the library, make sample bars. The
// commands themselves are in the command_*.cpp files (commands.h).
//
// Part of the session runner; changed by whoever maintains it. The command line is documented
// in runner/README.md; keep the two in step.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

#include "runner/cli/commands.h"
#include "runner/scenario/nearest_word.h"

namespace corvane::runner {
namespace {

// The footer's first commands, with the installed README and examples when there are (an
// installed tree), else as they stand in the source tree.
std::string StartWith(const std::string& docs) {
  const std::string examples = docs.empty() ? "examples" : docs + "/examples";
  const std::string readme = docs.empty() ? "runner/README.md" : docs + "/README.md";
  return "\nStart with:\n"
         "  corvane-host describe\n"
         "      what the library tells the host\n"
         "  corvane-host run " +
         examples +
         "/drag-buy-line.toml\n"
         "      one session; outputs in ./corvane-session\n"
         "  corvane-host run --help\n"
         "      the options of a session\n"
         "The scenario format is described in " +
         readme + (docs.empty() ? " (installed: PREFIX/share/doc/corvane-host/README.md)" : "") +
         ".\n";
}

// A whole number of an unsigned option given with a minus sign, which CLI11 would wrap around
// (-1 read as 18446744073709551615), is refused.
CLI::Validator NotNegative() {
  return CLI::Validator(
      [](const std::string& text) {
        return text.find('-') == std::string::npos
                   ? std::string()
                   : "\"" + text + "\" is below 0: give a whole number from 0 to " +
                         std::to_string(std::numeric_limits<uint64_t>::max());
      },
      "", "not negative");
}

int Main(int argc, char** argv) {
  CLI::App app{
      "corvane-host: runs the Corvane Zones study library in the stand-in host, the way the "
      "chart application loads it (through its three exports), and records what happens.",
      "corvane-host"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("corvane-host ") + CZ_VERSION,
                       "Print the program's version and exit");
  app.footer(
      StartWith(InstalledDocs()) +
      "Exit status: 0 done; 1 a bad command, option or scenario file; 2 the library cannot be "
      "loaded;\n3 a timeline action failed; 4 an output cannot be written; 70 a failure of "
      "corvane-host itself;\n130 interrupted (corvane-host run --help tells more).");

  std::string describe_library;
  CLI::App* describe = app.add_subcommand(
      "describe",
      "Load the library, make a defaults call and print the study's name, version and "
      "its settings with their types, defaults, limits and descriptions");
  describe->add_option("--library", describe_library,
                       "The study library file (default: the one built with this program)");

  RunArgs run_args;
  CLI::App* run = app.add_subcommand(
      "run",
      "Run one session as the scenario file describes it and write its transcript, "
      "pictures and page");
  run->add_option("scenario", run_args.scenario, "The scenario file (TOML)")->required();
  run->add_option("--library", run_args.library,
                  "The study library file (default: the one built with this program)");
  run->add_option("--out", run_args.out,
                  "Folder for transcript.jsonl, chart-N.svg and session.html: a new or empty one, "
                  "or an earlier run's, which this run's outputs replace; others are refused")
      ->capture_default_str();
  run->add_option("--clock", run_args.clock,
                  "virtual (the default): as fast as the machine allows, repeatable; real: every "
                  "call at its session time, to watch a session live")
      ->check(CLI::IsMember({"virtual", "real"}));
  run->add_option("--ca-file", run_args.ca_file,
                  "https service: the CA certificates to trust instead of the system's (overrides "
                  "service.ca_file)");
  run->add_option("--connect-to", run_args.connect_to,
                  "https service: connect to HOST:PORT instead of the study's service address "
                  "(overrides service.connect_to)");
  run->add_flag("--quiet,-q", run_args.quiet, "Do not print the message log");
  run->add_flag("--no-progress", run_args.no_progress, "No progress bar");
  run->footer(
      "\nThe log is printed as it comes; lines the study shows the user (show-log flag 1) start "
      "with !!\n(bold red on a terminal, unless NO_COLOR is set).\n"
      "Exit status: 0 done, 1 bad scenario, options or --out (no session started), 2 library "
      "not loaded,\n3 a timeline action failed (the transcript ends with the error), 4 an output "
      "not written,\n70 a failure of corvane-host itself (the message says what), 130 "
      "interrupted (SIGINT or SIGTERM:\nthe outputs as the session stood).");
#if !CZ_RUNNER_HAVE_CURL
  run->footer(run->get_footer() +
              "\nThis build has no HTTPS transfer: a service of kind \"https\" (and --ca-file, "
              "--connect-to)\nruns in the Linux build only; scripted services run here.");
#endif

  BarArgs bar_args;
  CLI::App* bars = app.add_subcommand(
      "make-bars",
      "Write sample bars (a seeded random walk on a grid of ticks) as a CSV file with open, "
      "high, low, close and volume (or date_time,price); the same options give the same file "
      "everywhere");
  bars->add_option("--seed", bar_args.seed, "Seed of the walk, 0 to 18446744073709551615")
      ->check(NotNegative())
      ->capture_default_str();
  bars->add_option("--count", bar_args.count, "Number of bars")->capture_default_str();
  bars->add_option("--start", bar_args.start, "Date-time of the first bar")->capture_default_str();
  bars->add_option("--step", bar_args.step, "Seconds from one bar to the next")
      ->capture_default_str();
  bars->add_option("--price", bar_args.price, "Price of the first bar")->capture_default_str();
  bars->add_option("--tick", bar_args.tick, "Price step")->capture_default_str();
  bars->add_option("--max-move", bar_args.max_move, "Largest move of one bar, in ticks")
      ->capture_default_str();
  bars->add_option("--columns", bar_args.columns,
                   "ohlcv: date_time,open,high,low,close,volume; price: date_time,price")
      ->check(CLI::IsMember({"ohlcv", "price"}))
      ->capture_default_str();
  bars->add_option("--out", bar_args.out, "The file to write (default: standard output)");

  // A first word that is no option names the command: one that is not known is named back, with
  // the nearest command when it is a slip of the keyboard.
  if (argc < 2) {
    std::cerr << "corvane-host: give a command: describe, run or make-bars (corvane-host --help "
                 "tells more)\n";
    return kExitScenario;
  }
  if (const std::string_view word = argv[1]; !word.empty() && word[0] != '-') {
    constexpr std::array<std::string_view, 3> kCommands{"describe", "run", "make-bars"};
    if (std::find(kCommands.begin(), kCommands.end(), word) == kCommands.end()) {
      std::cerr << "corvane-host: unknown command \"" << word << "\""
                << DidYouMean(word, kCommands, true)
                << " (the commands: describe, run, make-bars; corvane-host --help tells more)\n";
      return kExitScenario;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : kExitScenario;
  }
  if (describe->parsed()) {
    return Describe(describe_library.empty() ? DefaultLibrary() : describe_library);
  }
  if (run->parsed()) return Run(run_args);
  return MakeBars(bar_args);
}

}  // namespace
}  // namespace corvane::runner

int main(int argc, char** argv) {
  try {
    return corvane::runner::Main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return corvane::runner::kExitInternal;
  }
}
