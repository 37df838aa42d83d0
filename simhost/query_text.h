// query_text.h - reading the query of a request URL, for tests and the session runner that
// show what the study sent.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
//
// The query is the text after the URL's first "?" up to a "#"; a URL without "?" has none. It
// is split at "&" into parameters, empty ones skipped, and each parameter at its first
// "=" into key and value (no "=": the value is empty). Keys and values are then decoded by the
// protocol's one decoder, as the zone service reads them (protocol/zone_protocol.h): "%XY" with
// two hex digits is the byte XY. A key or value that decoder refuses, which the study never
// sends (a "%" without two hex digits behind it, or a raw byte the study always encodes, such as
// "+" or a space), is kept whole as it stands, undecoded.
#ifndef CORVANE_SIMHOST_QUERY_TEXT_H
#define CORVANE_SIMHOST_QUERY_TEXT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

struct QueryParameter {
  std::string key;
  std::string value;

  bool operator==(const QueryParameter&) const = default;
};

std::string PercentDecode(std::string_view text);

// The parameters of the URL's query, in order.
std::vector<QueryParameter> DecodeQuery(std::string_view url);

// The value of the first parameter named `key`, or nullopt.
std::optional<std::string> QueryValue(std::string_view url, std::string_view key);

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_QUERY_TEXT_H
