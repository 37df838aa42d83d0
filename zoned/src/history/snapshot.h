// snapshot.h - one zone snapshot: every band of one instrument as the band method counted it at
// one moment of the snapshot grid, and the compact text its bands are kept in.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SNAPSHOT_H
#define CORVANE_ZONED_SNAPSHOT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zones/band_index.h"
#include "zones/bands.h"

namespace corvane::zoned {

struct ZoneSnapshot {
  std::string instrument;
  std::int64_t taken_at = 0;    // Unix seconds, a multiple of the snapshot interval
  std::int64_t band_width = 0;  // hundredths
  int active_users = 0;
  std::optional<std::int64_t> last_price;  // hundredths
  std::vector<Zone> zones;  // strongest first; total and percent follow from active_users
};

// The snapshot of `crowd` at `taken_at`.
ZoneSnapshot SnapshotOf(CrowdZones crowd, std::int64_t taken_at);

// The moment of the snapshot grid that `now` falls in: `now` rounded down to a multiple of
// `interval` seconds. Every instance gives the same moment within the same interval.
std::int64_t SnapshotMoment(std::int64_t now, std::int64_t interval);

// The bands as kept: "SIDE,LOWER,LINES,COUNT;" for each zone in its order (lower in
// hundredths); the upper bound is lower + band width.
std::string EncodeBands(const std::vector<Zone>& zones);
// The zones of an encoded text, with their upper bound, total and percent filled in from the
// width and the active users; empty when the text cannot be read.
std::optional<std::vector<Zone>> DecodeBands(std::string_view text, std::int64_t band_width,
                                             int active_users);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SNAPSHOT_H
