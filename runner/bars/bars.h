// bars.h - the session runner's civil date-times, the bar files it reads (CSV: "date_time,price"
// or with open, high, low, close and volume) and the generator of sample bars (a seeded random
// walk) behind `corvane-host make-bars`.
//
// Part of the session runner; changed by whoever maintains it. Everything here is exact and
// platform-independent: calendar arithmetic in whole numbers, prices on a grid of ticks, a
// pseudo-random generator spelled out here (no std distribution, whose results differ between
// standard libraries) and numbers written with std::to_chars.
#ifndef CORVANE_RUNNER_BARS_BARS_H
#define CORVANE_RUNNER_BARS_BARS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/study_context.h"
#include "simhost/sim_host.h"

namespace corvane::runner {

// A civil date-time in the stand-in host's zone, to the millisecond.
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  DateTimeValue ToValue() const;
  // "YYYY-MM-DDTHH:MM:SS", with ".mmm" when the milliseconds are not 0.
  std::string ToText() const;
  // Milliseconds since 1970-01-01 00:00:00 of the same zone.
  int64_t ToEpochMilliseconds() const;
  static CivilTime FromEpochMilliseconds(int64_t milliseconds);
};

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction of up to three digits (a space may stand
// for the "T"); nullopt for anything else, an impossible date or time included.
std::optional<CivilTime> ParseCivilTime(std::string_view text);
// Whether the fields form a real date (years 1 to 9999) and time of day.
bool IsValidCivilTime(const CivilTime& time);

// A mistake in a bar file: the message names the file and the line.
class BarFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a bar file: a header line naming its columns, then one bar per line with a field for
// each column. The header starts with "date_time"; then "price" (or "close", the same column:
// the price the study sees), and, as the source has them, "open", "high" and "low" (the three
// together) and "volume", in any order:
//     date_time,price
//     date_time,open,high,low,close,volume
// A date-time is read as ParseCivilTime reads it, the rest are decimals; the high is at least
// the open and the close, the low at most; a volume is 0 or more. Empty lines and lines
// starting with "#" are skipped; a "\r" before the line end is allowed. The date-times must rise
// from bar to bar, and there must be one bar at least. `display_name` names the file in the
// messages of its lines, `path` (when not empty) in the message of a file without bars. Throws
// BarFileError.
std::vector<sim::Bar> ReadBarFile(std::string_view text, const std::string& display_name,
                                  const std::string& path = "");

// Reads the bar file at `path`. A file that cannot be read is named by its resolved (absolute)
// path, with the system's reason. Throws BarFileError.
std::vector<sim::Bar> LoadBarFile(const std::filesystem::path& path,
                                  const std::string& display_name);

// A price as its shortest decimal text that reads back to the same single-precision value.
std::string FloatText(float value);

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

#endif  // CORVANE_RUNNER_BARS_BARS_H
