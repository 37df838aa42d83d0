// serve_defaults.cpp - the defaults of serve as texts.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "settings/serve_defaults.h"

#include <charconv>

#include "protocol/records.h"

namespace corvane::zoned::serve_defaults {

// Renders the constants of serve's defaults as the texts that users see. ShownDefaults builds a
// new list on each call and marks each entry as a real value or as a word such as "required".
// Durations go through SecondsText, which divides milliseconds by 1000 as a double, so 10000 gives
// "10" and 500 gives "0.5".
std::string SecondsText(std::chrono::milliseconds duration) {
  // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of room
  // here.
  char text[32];
  const auto end =
      std::to_chars(text, text + sizeof text, static_cast<double>(duration.count()) / 1000.0).ptr;
  // to_chars writes no terminating null; its end pointer sets the length.
  return std::string(text, end);
}

std::vector<ShownDefault> ShownDefaults() {
  // With is_value false, the example configuration's test skips the entry's text.
  const auto word = [](std::string_view option, std::string_view text) {
    return ShownDefault{option, std::string(text), false};
  };
  const auto value = [](std::string_view option, std::string text) {
    return ShownDefault{option, std::move(text), true};
  };
  // Each option appears once: the tests key a map by name, where emplace would drop a second
  // entry.
  return {
      word("--db", kRequired),
      word("--config", kNone),
      word("--admin-listen", kNone),
      word("--cert", kRequired),
      word("--key", kRequired),
      value("--listen", std::string(kListen)),
      word("--port-file", kNone),
      value("--line-ttl", std::to_string(kLineTtlSeconds)),
      word("--band-width", kAutomaticWidth),
      value("--band-auto-percent", FormatHundredths(kBandAutoBasisPoints)),
      value("--rate-limit", std::to_string(kRateLimitPerMinute)),
      value("--rate-burst", std::to_string(kRateBurst)),
      value("--max-target-bytes", std::to_string(kMaxTargetBytes)),
      value("--protocol-version", std::string(kProtocolVersion)),
      value("--io-threads", std::to_string(kIoThreads)),
      value("--head-timeout", SecondsText(kHeadTimeout)),
      value("--keep-alive-timeout", SecondsText(kKeepAliveTimeout)),
      value("--max-header-bytes", std::to_string(kMaxHeaderBytes)),
      value("--max-connections", std::to_string(kMaxConnections)),
      value("--max-connections-per-address", std::to_string(kMaxConnectionsPerAddress)),
      word("--access-log", kAccessLogToStderr),
      value("--snapshot-interval", std::to_string(kSnapshotIntervalSeconds)),
      value("--snapshot-keep", std::to_string(kSnapshotKeepSeconds)),
  };
}

}  // namespace corvane::zoned::serve_defaults
