// api_request.cpp - reading a request of the JSON API or of the pages.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/api_request.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "protocol/zone_protocol.h"

namespace corvane::zoned {

namespace {

std::optional<std::string> Decoded(std::string_view encoded) {
  // Collects the decoded characters; a bad escape drops whatever was gathered and gives nullopt,
  // so callers never see half a text.
  std::string out;
  if (!protocol::PercentDecode(encoded, [&out](char c) { out += c; })) return std::nullopt;
  return out;
}

// A user's token: "cz_" and 64 hex digits.
bool LooksLikeToken(std::string_view text) {
  // The length is a lower bound and only the first 67 characters are tested, so a token with more
  // text after it still counts. The size check also keeps the range below inside the text.
  if (text.size() < 3 + 64 || !text.starts_with("cz_")) return false;
  return std::all_of(text.begin() + 3, text.begin() + 67,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool SameLetters(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts matter: tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string_view> ApiTarget::Value(std::string_view key) const {
  // The first pair wins when a key is repeated, and keys match exactly, case included. "time="
  // yields an empty view, a missing key nullopt. The view points into this target's query and
  // lasts only as long as that string.
  for (const auto& [name, value] : query) {
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<ApiTarget> ReadApiTarget(std::string_view target) {
  ApiTarget read;
  const std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  // The path is split before it is decoded, so "%2F" becomes a slash inside one segment and
  // doesn't divide it. The segment after the last slash is kept even when empty: "/" alone reads
  // as one empty segment.
  while (true) {
    const std::size_t slash = path.find('/');
    std::optional<std::string> segment = Decoded(path.substr(0, slash));
    if (!segment) return std::nullopt;
    read.segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (mark == std::string_view::npos) return read;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces are passed over, so "a=1&&b=2" and a trailing "&" read without error.
    if (piece.empty()) continue;
    // Only the first "=" divides a piece: "a=b=c" is key a with value "b=c".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::optional<std::string> key = Decoded(piece.substr(0, equals));
    std::optional<std::string> value = Decoded(piece.substr(equals + 1));
    if (!key || !value) return std::nullopt;
    read.query.emplace_back(std::move(*key), std::move(*value));
  }
  return read;
}

bool CarriesToken(const ApiTarget& target) {
  constexpr std::array<std::string_view, 6> kTokenKeys = {
      "token", "access_token", "pass", "password", "bearer", "authorization"};
  for (const auto& [key, value] : target.query) {
    // Key names match whole and in any case, whatever their value: "PASS=" is refused, "tokens=1"
    // is not refused for its key.
    for (const std::string_view name : kTokenKeys) {
      if (SameLetters(key, name)) return true;
    }
    if (value.find("cz_") != std::string::npos && LooksLikeToken(value.substr(value.find("cz_")))) {
      return true;
    }
  }
  return std::any_of(target.segments.begin(), target.segments.end(),
                     [](const std::string& segment) { return LooksLikeToken(segment); });
}

std::string_view BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // The header must be longer than the scheme and its space, so "Bearer " alone gives an empty
  // token. The result is a view into the caller's header text, which has to outlive it.
  if (authorization.size() <= kScheme.size() ||
      !SameLetters(authorization.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
}

std::string_view CookieToken(std::string_view cookie) {
  while (!cookie.empty()) {
    const std::size_t end = cookie.find(';');
    std::string_view pair = cookie.substr(0, end);
    cookie = end == std::string_view::npos ? std::string_view() : cookie.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The name must be followed directly by "=", so a cookie called "cz_page2" isn't taken for
    // this one; the size test comes first to keep the index in range. The first match ends the
    // search, even with an empty value.
    if (pair.size() > kPageCookie.size() && pair.starts_with(kPageCookie) &&
        pair[kPageCookie.size()] == '=') {
      return pair.substr(kPageCookie.size() + 1);
    }
  }
  return {};
}

}  // namespace corvane::zoned
