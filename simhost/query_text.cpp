// query_text.cpp - splitting and percent-decoding the query of a request URL.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/query_text.h"

#include <utility>

namespace corvane::sim {

namespace {

// Splits a request URL's query into parameters and decodes their keys and values. QueryValue goes
// through DecodeQuery, which cuts out the query with QueryOf, splits it and hands each key and
// value to PercentDecode. No state is kept between calls, and a malformed escape stays in the text
// instead of causing a failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      // The loop's own ++i steps past the third character, so "%41" gives one byte, 4 * 16 + 1 =
      // 65.
      i += 2;
    } else {
      decoded.push_back(c);
    }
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
