// access.h - who may use the JSON API and the pages: a user's token in the Authorization header
// (or, for the pages, in their cookie), never in the URL, each request taken from the rate limit
// as the study's requests are (a user's own bucket for each door, the client's address for a
// request without a known token).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ACCESS_H
#define CORVANE_ZONED_ACCESS_H

#include <optional>
#include <string>
#include <string_view>

#include "api/api_request.h"
#include "front/request_handler.h"
#include "service/service.h"

namespace corvane::zoned {

struct Admission {
  // 0: admitted; else the status of the refusal: 400 a token in the URL, 401 no known token, 429
  // over the rate limit.
  int status = 0;
  std::string reason;  // of a refusal
  std::optional<UserRef> user;
  std::string token;  // the token that admitted the user (for the page's cookie)
};

// `door` names the rate-limit bucket ("api", "page"); `cookie_too` takes the page's cookie when
// the header carries no token.
Admission Admit(ZoneService& service, const RequestHead& head, const ApiTarget& target,
                std::string_view door, bool cookie_too);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ACCESS_H
