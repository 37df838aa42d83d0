// crowd_view.cpp - an instrument's zones now, and a snapshot as JSON.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/crowd_view.h"

#include "api/json_text.h"
#include "protocol/records.h"

namespace corvane::zoned {

// Turns the index's live answer for one instrument into a snapshot stamped with the caller's time,
// and writes a snapshot as one JSON object. An instrument without a crowd gives nullopt, so the
// result has to be tested before it is written out. The writer appends to the caller's string and
// clears nothing, so the object can go inside a larger text.
std::optional<ZoneSnapshot> ZonesNow(BandIndex& index, std::string_view instrument,
                                     std::int64_t now) {
  std::optional<CrowdZones> crowd = index.ZonesOf(instrument);
  if (!crowd) return std::nullopt;
  return SnapshotOf(std::move(*crowd), now);
}

void AppendSnapshotJson(std::string& out, const ZoneSnapshot& snapshot, std::string_view source) {
  out += "{\"instrument\":";
  AppendJsonString(out, snapshot.instrument);
  out += ",\"path\":";
  AppendJsonString(out, PathSegment(snapshot.instrument));
  // TimeText gives only digits, letters, hyphens and colons, so this needs no JSON escaping.
  out += ",\"time\":\"" + TimeText(snapshot.taken_at) + "\"";
  out += ",\"unix_time\":" + std::to_string(snapshot.taken_at);
  out += ",\"source\":\"" + std::string(source) + "\"";
  out += ",\"band_width\":" + FormatHundredths(snapshot.band_width);
  out += ",\"active_users\":" + std::to_string(snapshot.active_users);
  // The key stays in place without a price, with a bare null as its value.
  out += ",\"last_price\":" +
         (snapshot.last_price ? FormatHundredths(*snapshot.last_price) : std::string("null"));
  out += ",\"bands\":[";
  bool first = true;
  for (const Zone& zone : snapshot.zones) {
    if (!first) out += ',';
    first = false;
    out += zone.side == 'B' ? "{\"side\":\"buy\"" : "{\"side\":\"sell\"";
    out += ",\"low\":" + FormatHundredths(zone.lower);
    out += ",\"high\":" + FormatHundredths(zone.upper);
    out += ",\"lines\":" + std::to_string(zone.lines);
    out += ",\"count\":" + std::to_string(zone.count);
    out += ",\"total\":" + std::to_string(zone.total);
    out += ",\"percent\":" + std::to_string(zone.percent) + "}";
  }
  out += "]}";
}

}  // namespace corvane::zoned
