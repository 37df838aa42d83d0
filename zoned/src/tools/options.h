// options.h - reading the values of the command line that need more than a number: the listen
// address and the band widths.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_OPTIONS_H
#define CORVANE_ZONED_OPTIONS_H

#include <optional>
#include <string>
#include <string_view>

#include "zones/bands.h"

namespace corvane::zoned {

struct ListenAddress {
  std::string host;
  int port = 0;  // 0: any free port
};

// "HOST:PORT" or "[IPv6]:PORT", port 0 to 65535.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// One --band-width value: "WIDTH" sets the width of every instrument without its own,
// "INSTRUMENT=WIDTH" (split at the last '=') the width of one instrument. WIDTH is a price
// above 0 with at most two decimals. False when the value cannot be read.
bool ApplyBandWidth(std::string_view text, BandConfig& config);

// --band-auto-percent: a share in percent with at most two decimals, above 0 and at most 100,
// as basis points.
std::optional<std::int64_t> ParseAutoPercent(std::string_view text);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_OPTIONS_H
