// bands.h - how the service turns the level lines of an instrument's active users into zones:
// a fixed grid of price bands per instrument, counted per side by distinct users.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_BANDS_H
#define CORVANE_ZONED_BANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/serve_defaults.h"

namespace corvane::zoned {

// One level line of one user: side 'B' or 'S', price in hundredths.
struct PlacedLine {
  std::int64_t user_id = 0;
  char side = 'B';
  std::int64_t price = 0;
};

struct BandConfig {
  // Width for instruments without a width of their own, in hundredths; unset: automatic.
  std::optional<std::int64_t> default_width;
  // Widths of single instruments, in hundredths, by the instrument's M text.
  std::map<std::string, std::int64_t, std::less<>> instrument_widths;
  // The automatic width aims at this share of the median line price, in basis points (25 is
  // 0.25 %).
  std::int64_t auto_basis_points = serve_defaults::kBandAutoBasisPoints;
};

// The automatic width: the largest width of the form 1, 2 or 5 times a power of ten (in
// hundredths) that is at most `basis_points` / 10000 of the median of the lines' absolute prices
// (the lower median for an even count); at least 0.01. 0.01 when there are no lines.
std::int64_t AutomaticBandWidth(std::span<const PlacedLine> lines, std::int64_t basis_points);

// The automatic width for a median already known (hundredths, at least 0).
std::int64_t WidthForMedian(std::int64_t median, std::int64_t basis_points);

// The rung of a width on the ladder 0.01, 0.02, 0.05, 0.10, ... (0.01 is rung 0); widths not of
// the form 1, 2 or 5 times a power of ten take the rung of the largest such width below them.
int WidthRung(std::int64_t width);

// Band k of width w holds the prices p with k*w <= p < (k+1)*w.
std::int64_t BandOf(std::int64_t price, std::int64_t width);

// The instrument's own width, else the default width, else the automatic width.
std::int64_t BandWidthFor(std::string_view instrument, std::span<const PlacedLine> lines,
                          const BandConfig& config);

struct Zone {
  char side = 'B';
  std::int64_t lower = 0;  // hundredths, inside the band
  std::int64_t upper = 0;  // hundredths, lower + width, the first price of the next band
  int lines = 0;           // lines inside the band, several of one user each counted
  int count = 0;           // distinct users with a line of this side inside the band
  int total = 0;           // active users of the instrument
  int percent = 0;         // count * 100 / total, rounded down
};

// Band k of width w holds the prices p with k*w <= p < (k+1)*w. For each side and each band that
// holds a line, one zone. Strongest first: more users first, then buy before sell, then lower
// prices first.
std::vector<Zone> FormZones(std::span<const PlacedLine> lines, int active_users,
                            std::int64_t width);

inline constexpr std::size_t kMaxZoneRecords = 58;

// ":" followed by the records of the zones in their order, at most 58 of them and at most 2047
// characters in all (protocol::kMaxDataLength, what a study's buffer takes); ":" alone when
// there is no zone. A record is "B^98.50^98.75^3^2^4^50:": side, lower, upper, lines, count,
// total, percent.
std::string FormatZoneAnswer(std::span<const Zone> zones);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_BANDS_H
