// options.cpp - the listen address and the band widths of the command line.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/options.h"

#include <algorithm>

#include "protocol/records.h"

namespace corvane::zoned {

// Reads the option values that have a form of their own: a listen address, a band width, a
// percentage. Each function refuses bad text through its result, an empty optional or false, and
// leaves the message to the caller. ApplyBandWidth writes to its config only after the whole value
// has passed, so a refused one changes nothing.
std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The size is tested before text[close + 1] is read, so "[::1]" is refused without reading
    // past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // "::1:80" would split into "::1" and "80"; an IPv6 host needs brackets.
    if (address.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (address.host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // At most five digits got here, so stoi cannot overflow; 99999 is refused next.
  address.port = std::stoi(std::string(port));
  if (address.port > 65535) return std::nullopt;
  return address;
}

bool ApplyBandWidth(std::string_view text, BandConfig& config) {
  const std::size_t equals = text.rfind('=');
  const std::string_view width_text =
      equals == std::string_view::npos ? text : text.substr(equals + 1);
  const std::optional<std::int64_t> width = ParseHundredths(width_text);
  if (!width || *width <= 0) return false;
  if (equals == std::string_view::npos) {
    config.default_width = *width;
    return true;
  }
  const std::string_view instrument = text.substr(0, equals);
  if (instrument.empty() || instrument.size() > kMaxInstrumentLength) return false;
  // A later value for the same instrument replaces the earlier one.
  config.instrument_widths[std::string(instrument)] = *width;
  return true;
}

std::optional<std::int64_t> ParseAutoPercent(std::string_view text) {
  const std::optional<std::int64_t> basis_points = ParseHundredths(text);
  // "12.5" gives 1250; 10000 is 100 percent.
  if (!basis_points || *basis_points <= 0 || *basis_points > 10000) return std::nullopt;
  return basis_points;
}

}  // namespace corvane::zoned
