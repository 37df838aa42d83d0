// bar_walk.cpp - the sample bars' random walk and the bar file it writes.
//
// Part of the session runner's bars (runner/bars/); changed by whoever maintains the session
// runner.
#include "runner/bars/bar_walk.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace corvane::runner {

namespace {

// The last millisecond of year 9999.
const int64_t kLatestMs = CivilTime{9999, 12, 31, 23, 59, 59, 999}.ToEpochMilliseconds();

// splitmix64: a small generator whose sequence is fixed by this code alone.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string DoubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The walk counts prices in whole ticks, exactly: a first price past these would overflow them.
constexpr double kMaxFirstPrice = 1e9;
constexpr double kMaxTicks = 1e12;

}  // namespace

std::string MakeBarFile(const BarWalk& walk, const std::string& command) {
  if (walk.count < 1) throw std::invalid_argument("the count of bars must be 1 or more");
  if (walk.step_seconds < 1) throw std::invalid_argument("the step must be 1 second or more");
  if (!(walk.tick > 0.0) || !std::isfinite(walk.tick)) {
    throw std::invalid_argument("the tick must be above 0");
  }
  if (!(walk.first_price > 0.0) || !(walk.first_price <= kMaxFirstPrice)) {
    throw std::invalid_argument("the first price must be above 0 and at most 1000000000 (it is " +
                                DoubleText(walk.first_price) + ")");
  }
  if (walk.first_price / walk.tick > kMaxTicks) {
    throw std::invalid_argument("a tick of " + DoubleText(walk.tick) +
                                " is too fine for a price of " + DoubleText(walk.first_price) +
                                ": the walk counts at most 1000000000000 ticks");
  }
  if (walk.max_move_ticks < 0) throw std::invalid_argument("the move must be 0 ticks or more");
  if (!IsValidCivilTime(walk.start)) throw std::invalid_argument("the start is no date-time");
  const int64_t start_ms = walk.start.ToEpochMilliseconds();
  const int64_t last_ms = start_ms + (walk.count - 1) * walk.step_seconds * 1000;
  if (last_ms > kLatestMs) {
    throw std::invalid_argument("the last bar would fall outside years 1 to 9999");
  }

  // Prices are whole numbers of ticks, so that they are exact in the file and in the chart. The
  // walk is reflected off a floor of 10 ticks.
  int64_t ticks = std::llround(walk.first_price / walk.tick);
  if (ticks < 10) ticks = 10;
  const uint64_t span = 2 * static_cast<uint64_t>(walk.max_move_ticks) + 1;
  uint64_t state = walk.seed;

  // Candles and volumes: a stream of its own, so that the closes stay those of the plain walk.
  uint64_t extra = walk.seed ^ 0x5DEECE66Dull;
  const uint64_t reach = static_cast<uint64_t>(walk.max_move_ticks) / 2 + 1;

  std::string file;
  if (!command.empty()) file += "# " + command + "\n";
  file += walk.ohlcv ? "date_time,open,high,low,close,volume\n" : "date_time,price\n";
  for (int32_t i = 0; i < walk.count; ++i) {
    const int64_t open = ticks;
    if (i > 0) {
      ticks += static_cast<int64_t>(NextRandom(state) % span) - walk.max_move_ticks;
      if (ticks < 10) ticks = 20 - ticks;
    }
    const CivilTime time =
        CivilTime::FromEpochMilliseconds(start_ms + i * walk.step_seconds * int64_t{1000});
    const std::string close = DoubleText(static_cast<double>(ticks) * walk.tick);
    if (!walk.ohlcv) {
      file += time.ToText() + "," + close + "\n";
      continue;
    }
    const int64_t high = std::max(open, ticks) + static_cast<int64_t>(NextRandom(extra) % reach);
    const int64_t low = std::max<int64_t>(
        1, std::min(open, ticks) - static_cast<int64_t>(NextRandom(extra) % reach));
    const uint64_t move = static_cast<uint64_t>(open > ticks ? open - ticks : ticks - open);
    const uint64_t volume = 500 + NextRandom(extra) % 1500 + 250 * move;
    file += time.ToText();
    file.append(1, ',').append(DoubleText(static_cast<double>(open) * walk.tick));
    file.append(1, ',').append(DoubleText(static_cast<double>(high) * walk.tick));
    file.append(1, ',').append(DoubleText(static_cast<double>(low) * walk.tick));
    file.append(1, ',').append(close).append(1, ',').append(std::to_string(volume)).append(1, '\n');
  }
  return file;
}

}  // namespace corvane::runner
