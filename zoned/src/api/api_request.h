// api_request.h - a request of the JSON API or of the pages as their handlers read it: the path
// in decoded segments, the query in decoded pairs, the user's token from the Authorization
// header or the page's cookie, and whether the target carries a token (refused: a URL ends up
// in logs and histories).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_API_REQUEST_H
#define CORVANE_ZONED_API_REQUEST_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::zoned {

struct ApiTarget {
  std::vector<std::string> segments;  // the path's segments, percent-decoded ("/a/b/" is a, b, "")
  std::vector<std::pair<std::string, std::string>> query;  // percent-decoded
  // The value of a query key; empty when it is not there.
  std::optional<std::string_view> Value(std::string_view key) const;
};

// Empty when the target cannot be read (a bad percent-escape, a query piece without "=").
std::optional<ApiTarget> ReadApiTarget(std::string_view target);

// True when the target carries what looks like a token: a query key that names one (token,
// access_token, pass, password, bearer, authorization), or a segment or value that has the form
// of a user's token.
bool CarriesToken(const ApiTarget& target);

// The token of "Authorization: Bearer TOKEN" (the scheme in any case); empty when there is none.
std::string_view BearerToken(std::string_view authorization);

// The name of the page's cookie, and the token it holds in the Cookie fields; empty when none.
inline constexpr std::string_view kPageCookie = "cz_page";
std::string_view CookieToken(std::string_view cookie);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_API_REQUEST_H
