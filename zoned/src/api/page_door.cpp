// page_door.cpp - the pages: sign-in, session, the instruments and an instrument's page.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/page_door.h"

#include <algorithm>
#include <limits>
#include <string>

#include "api/access.h"
#include "api/api_request.h"
#include "api/crowd_view.h"
#include "api/instrument_page.h"
#include "api/json_text.h"
#include "stores/store.h"

namespace corvane::zoned {

namespace {

// Turns a request under the page prefix into an HTML answer, away from the I/O threads. Handle
// queues the head with Guarded as its answer builder; a StoreReads thread later runs Guarded,
// which calls Answer and turns a storage failure into a 500 page. Answer checks the request,
// admits the user, then picks the page from the second path segment.
constexpr std::string_view kHtml = "text/html; charset=utf-8";

ServiceAnswer Html(int status, std::string body) {
  ServiceAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = kHtml;
  return answer;
}

ServiceAnswer Refusal(int status, std::string_view reason) {
  std::string body = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                     std::to_string(status) + "</title></head><body><h1>" + std::to_string(status) +
                     "</h1><p>" + HtmlText(reason) + "</p>";
  if (status == 401) body += "<p><a href=\"/zones/sign-in\">Sign in</a></p>";
  return Html(status, body + "</body></html>");
}

}  // namespace

PageDoor::PageDoor(ZoneService& service, SnapshotStore& snapshots, const Clock& clock,
                   StoreReads& reads)
    : service_(service), snapshots_(snapshots), clock_(clock), reads_(reads) {}

void PageDoor::Handle(const RequestHead& head, AnswerDone done) {
  const HeadAnswer answer = [this](const RequestHead& held) { return Guarded(held); };
  // Post moves from `done` only when it returns true, so after a refusal `done` is still whole for
  // the 503 below.
  if (reads_.Post(head, answer, done)) return;
  ServiceAnswer busy = Refusal(503, "busy: too many requests wait for the storage; try again");
  busy.fields.emplace_back("Retry-After", "1");
  done(std::move(busy));
}

// Catches StoreError alone; another standard exception reaches StoreReads::Answer, which sends a
// 500 without a page.
ServiceAnswer PageDoor::Guarded(const RequestHead& head) {
  try {
    return Answer(head);
  } catch (const StoreError&) {
    return Refusal(500, "the storage failed");
  }
}

ServiceAnswer PageDoor::Answer(const RequestHead& head) {
  if (head.target.size() > service_.config().max_target_bytes) {
    return Refusal(414, "the request target is too long");
  }
  const std::optional<ApiTarget> target = ReadApiTarget(head.target);
  if (!target || target->segments.size() != 2) return Refusal(404, "no such page");
  if (head.method != "GET") return Refusal(405, "only GET");
  const std::string& name = target->segments[1];
  // Answered before Admit, since a visitor has no token yet.
  if (name == "sign-in") return Html(200, SignInPage());

  const bool session = name == "session";
  Admission admission = Admit(service_, head, *target, "page", !session);
  if (admission.status != 0) return Refusal(admission.status, admission.reason);
  const std::int64_t now = clock_.UnixSeconds();
  ServiceAnswer answer;
  if (session) {
    answer.status = 204;
    // Path=/zones/ keeps browsers from sending the cookie with API requests; Max-Age comes to
    // 43200 seconds.
    answer.fields.emplace_back("Set-Cookie",
                               std::string(kPageCookie) + "=" + admission.token +
                                   "; Path=/zones/; Max-Age=" + std::to_string(kPageCookieSeconds) +
                                   "; Secure; HttpOnly; SameSite=Strict");
  } else if (name.empty()) {
    answer = Html(200, InstrumentListPage(service_.InstrumentLoads(), now));
  } else {
    // The live index goes first; the latest stored snapshot stands in when it has no zones, and
    // 404 needs both to come up empty.
    std::optional<ZoneSnapshot> zones = ZonesNow(service_.index(), name, now);
    if (!zones) zones = snapshots_.AtOrBefore(name, now);
    if (!zones) return Refusal(404, "no such instrument");
    const std::int64_t from = now - kPageHistorySeconds;
    // This read is only for the total, from which the offset skips the oldest: 400 snapshots give
    // offset 40, while 100 give 0 through the max.
    const std::int64_t total = snapshots_.Between(name, from, now, 0, 1).total;
    const std::int64_t offset = std::max<std::int64_t>(0, total - kPageHistorySnapshots);
    const SnapshotPage history = snapshots_.Between(name, from, now, offset, kPageHistorySnapshots);
    answer = Html(200, InstrumentPage(*zones, history.snapshots));
  }
  // Set last because the Html assignments above replace the whole answer; refusals return earlier
  // and carry no user.
  answer.user = admission.user->name;
  return answer;
}

}  // namespace corvane::zoned
