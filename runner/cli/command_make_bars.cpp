// command_make_bars.cpp - corvane-host make-bars: sample bars, a seeded random walk on a grid
// of ticks, as a date_time,price file whose first line is the command that made it.
//
// Part of the session runner; changed by whoever maintains it. The command is documented in
// runner/README.md; keep the two in step.
#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "runner/bars/bar_walk.h"
#include "runner/bars/civil_time.h"
#include "runner/cli/commands.h"
#include "runner/cli/run_outputs.h"

namespace corvane::runner {

namespace {

std::string NumberText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

int MakeBars(const BarArgs& args) {
  const std::optional<CivilTime> start = ParseCivilTime(args.start);
  if (!start.has_value()) {
    std::cerr << "corvane-host: --start: \"" << args.start
              << "\" is not a date-time like 2024-01-02T00:00:00\n";
    return kExitScenario;
  }
  BarWalk walk;
  walk.seed = args.seed;
  walk.count = args.count;
  walk.start = *start;
  walk.step_seconds = args.step;
  walk.first_price = args.price;
  walk.tick = args.tick;
  walk.max_move_ticks = args.max_move;
  walk.ohlcv = args.columns != "price";
  const std::string command =
      "made by: corvane-host make-bars --seed " + std::to_string(args.seed) + " --count " +
      std::to_string(args.count) + " --start " + start->ToText() + " --step " +
      std::to_string(args.step) + " --price " + NumberText(args.price) + " --tick " +
      NumberText(args.tick) + " --max-move " + std::to_string(args.max_move) +
      (walk.ohlcv ? "" : " --columns price");
  std::string file;
  try {
    file = MakeBarFile(walk, command);
  } catch (const std::invalid_argument& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return kExitScenario;
  }
  if (args.out.empty()) {
    std::cout << file;
    return 0;
  }
  if (!WriteFile(args.out, file)) {
    std::cerr << "corvane-host: cannot write " << args.out << "\n";
    return kExitOutput;
  }
  return 0;
}

}  // namespace corvane::runner
