// crowd_view.h - what the JSON API and the pages show of an instrument's crowd: its zones now
// (from the band index, as a snapshot of this moment) or at a time (the latest snapshot at or
// before it), and a snapshot as JSON.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_CROWD_VIEW_H
#define CORVANE_ZONED_CROWD_VIEW_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/snapshot.h"
#include "zones/band_index.h"

namespace corvane::zoned {

// The instrument's zones now, as a snapshot taken at `now`; empty without an active user.
std::optional<ZoneSnapshot> ZonesNow(BandIndex& index, std::string_view instrument,
                                     std::int64_t now);

// {"instrument", "path", "time", "unix_time", "source", "band_width", "active_users",
// "last_price", "bands": [{"side", "low", "high", "lines", "count", "total", "percent"}]}
// (the OpenAPI file's Zones); `source` is "now" or "snapshot".
void AppendSnapshotJson(std::string& out, const ZoneSnapshot& snapshot, std::string_view source);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_CROWD_VIEW_H
