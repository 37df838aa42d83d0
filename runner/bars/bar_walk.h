// bar_walk.h - the generator of sample bars behind `corvane-host make-bars`: a seeded random walk
// of closes on a grid of ticks, with opens, highs, lows and volumes when asked for.
//
// Part of the session runner's bars (runner/bars/); changed by whoever maintains the session
// runner. The pseudo-random generator is spelled out here (no std distribution, whose results
// differ between standard libraries), so the same walk gives the same file on every machine.
#ifndef CORVANE_RUNNER_BARS_BAR_WALK_H
#define CORVANE_RUNNER_BARS_BAR_WALK_H

#include <cstdint>
#include <string>

#include "runner/bars/civil_time.h"

namespace corvane::runner {

struct BarWalk {
  uint64_t seed = 1;
  int32_t count = 60;
  CivilTime start{2024, 1, 2};
  int64_t step_seconds = 86400;
  double first_price = 100.0;
  double tick = 0.25;
  int32_t max_move_ticks = 8;  // each bar moves by -max .. +max ticks, chosen evenly
  // Also open, high, low and volume ("date_time,open,high,low,close,volume"); the closes are the
  // same as without them.
  bool ohlcv = false;
};

// The bar file of a walk, header and comment line `command` (when not empty) included. A bar's
// open is the close before it (the first bar's its close); its high and low reach 0 to half the
// largest move past them, in ticks, and never below one tick; its volume is a whole number that
// grows with the bar's move. These come from a generator of their own, so that the closes do not
// depend on `ohlcv`. Throws
// std::invalid_argument for a count below 1, a step below 1 second, a tick or first price of 0
// or less, a move below 0, or bars that would leave years 1 to 9999.
std::string MakeBarFile(const BarWalk& walk, const std::string& command);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_BARS_BAR_WALK_H
