// bar_file.h - the bar files the session runner reads: CSV with a header naming its columns
// ("date_time,price", or with open, high, low, close and volume), each bar checked, every mistake
// named with the file and the line.
//
// Part of the session runner's bars (runner/bars/); changed by whoever maintains the session
// runner. Numbers are read and written with std::from_chars and std::to_chars, the same on every
// platform.
#ifndef CORVANE_RUNNER_BARS_BAR_FILE_H
#define CORVANE_RUNNER_BARS_BAR_FILE_H

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/sim_host.h"

namespace corvane::runner {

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

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_BARS_BAR_FILE_H
