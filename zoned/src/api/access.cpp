// access.cpp - admitting a request of the JSON API or of the pages.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/access.h"

namespace corvane::zoned {

Admission Admit(ZoneService& service, const RequestHead& head, const ApiTarget& target,
                std::string_view door, bool cookie_too) {
  Admission admission;
  if (CarriesToken(target)) {
    admission.status = 400;
    admission.reason = "a token is taken only in the Authorization header, never in the URL";
    return admission;
  }
  std::string_view token = BearerToken(head.authorization);
  if (token.empty() && cookie_too) token = CookieToken(head.cookie);
  admission.user = service.FindUser(token);
  if (!service.Allow(door, admission.user ? &*admission.user : nullptr, head.remote_address)) {
    admission.status = 429;
    admission.reason = "over the rate limit";
    admission.user.reset();
    return admission;
  }
  if (!admission.user) {
    admission.status = 401;
    admission.reason = token.empty() ? "no token: send Authorization: Bearer TOKEN"
                                     : "the token is not that of an active user";
    return admission;
  }
  admission.token = std::string(token);
  return admission;
}

}  // namespace corvane::zoned
