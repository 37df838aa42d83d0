// query_text.cpp - splitting and percent-decoding the query of a request URL.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/query_text.h"

#include <utility>

#include "protocol/zone_protocol.h"

namespace corvane::sim {

namespace {

std::string_view QueryOf(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string_view();
  url.remove_prefix(question + 1);
  const size_t hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  return url;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  if (!protocol::PercentDecode(text, [&decoded](char c) { decoded.push_back(c); })) {
    return std::string(text);
  }
  return decoded;
}

std::vector<QueryParameter> DecodeQuery(std::string_view url) {
  std::vector<QueryParameter> parameters;
  std::string_view rest = QueryOf(url);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // npos is tested first because npos + 1 wraps to 0, which would leave rest unchanged and the
    // loop endless.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      parameters.push_back({PercentDecode(piece), std::string()});
    } else {
      // Splitting comes before decoding, so "a=b%26c" stays one parameter with the value "b&c".
      parameters.push_back(
          {PercentDecode(piece.substr(0, equals)), PercentDecode(piece.substr(equals + 1))});
    }
  }
  return parameters;
}

std::optional<std::string> QueryValue(std::string_view url, std::string_view key) {
  for (QueryParameter& parameter : DecodeQuery(url)) {
    // The list is a temporary of this call, so the value can be moved out.
    if (parameter.key == key) return std::move(parameter.value);
  }
  return std::nullopt;
}

}  // namespace corvane::sim
