// snapshot.cpp - one zone snapshot and the compact text of its bands.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "history/snapshot.h"

#include <algorithm>
#include <charconv>

namespace corvane::zoned {

// Turns counted crowd zones into snapshots dated on a fixed time grid, and turns their bands into
// compact text and back. Encoding leaves out what can be worked out again, so decoding needs the
// band width and the active users kept beside the text. The crowd is taken by value, and its
// instrument and zones are moved rather than copied.
ZoneSnapshot SnapshotOf(CrowdZones crowd, std::int64_t taken_at) {
  ZoneSnapshot snapshot;
  snapshot.instrument = std::move(crowd.instrument);
  snapshot.taken_at = taken_at;
  snapshot.band_width = crowd.width;
  snapshot.active_users = crowd.active_users;
  snapshot.last_price = crowd.last_price;
  snapshot.zones = std::move(crowd.zones);
  return snapshot;
}

// The remainder of a negative time is negative, so it is lifted by one interval to keep rounding
// downwards: with an interval of 60, 119 gives 60 and -1 gives -60. `interval` must be above 0.
std::int64_t SnapshotMoment(std::int64_t now, std::int64_t interval) {
  const std::int64_t rest = now % interval;
  return now - (rest < 0 ? rest + interval : rest);
}

std::string EncodeBands(const std::vector<Zone>& zones) {
  std::string text;
  text.reserve(zones.size() * 16);
  for (const Zone& zone : zones) {
    text += zone.side;
    for (const std::int64_t value :
         {zone.lower, std::int64_t{zone.lines}, std::int64_t{zone.count}}) {
      text += ',';
      text += std::to_string(value);
    }
    text += ';';
  }
  return text;
}

namespace {

// The whole number at the start of `text` up to `end`; advances past it and the separator.
std::optional<std::int64_t> TakeNumber(std::string_view& text, char end) {
  std::int64_t value = 0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number that ends the text, or is followed by another character than `end`, is refused, and
  // `text` stays as it was.
  if (error != std::errc() || ptr == text.data() + text.size() || *ptr != end) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + 1);
  return value;
}

}  // namespace

std::optional<std::vector<Zone>> DecodeBands(std::string_view text, std::int64_t band_width,
                                             int active_users) {
  // An empty text gives an empty list, not a failure.
  std::vector<Zone> zones;
  while (!text.empty()) {
    if (text.size() < 2 || (text[0] != 'B' && text[0] != 'S') || text[1] != ',')
      return std::nullopt;
    Zone zone;
    zone.side = text[0];
    text.remove_prefix(2);
    const auto lower = TakeNumber(text, ',');
    // Each read runs only if the one before succeeded, so testing `count` covers all three.
    const auto lines = lower ? TakeNumber(text, ',') : std::nullopt;
    const auto count = lines ? TakeNumber(text, ';') : std::nullopt;
    if (!count) return std::nullopt;
    zone.lower = *lower;
    zone.upper = *lower + band_width;
    zone.lines = static_cast<int>(*lines);
    zone.count = static_cast<int>(*count);
    // A band's count can never exceed its total this way, which keeps the percentage within 100;
    // the division drops the fraction, so 1 of 3 gives 33.
    zone.total = std::max(active_users, zone.count);
    zone.percent = zone.total > 0 ? zone.count * 100 / zone.total : 0;
    zones.push_back(zone);
  }
  return zones;
}

}  // namespace corvane::zoned
