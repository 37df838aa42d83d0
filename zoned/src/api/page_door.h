// page_door.h - the pages on the service's port: /zones/sign-in (the form), /zones/session (the
// token once, in the Authorization header, answered with the page's cookie: Secure, HttpOnly,
// SameSite=Strict), /zones/ (the instruments) and /zones/INSTRUMENT (its page, the last six
// hours of its history). The pages take the cookie or the header.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PAGE_DOOR_H
#define CORVANE_ZONED_PAGE_DOOR_H

#include <cstdint>
#include <string_view>

#include "api/store_reads.h"
#include "base/clock.h"
#include "front/request_handler.h"
#include "history/snapshot_store.h"
#include "service/service.h"

namespace corvane::zoned {

inline constexpr std::string_view kPagePrefix = "/zones/";
// The history a page shows, and the snapshots it draws at most (the latest of them).
inline constexpr std::int64_t kPageHistorySeconds = 6 * 3600;
inline constexpr std::int64_t kPageHistorySnapshots = 360;
// How long the page's cookie lasts.
inline constexpr std::int64_t kPageCookieSeconds = 12 * 3600;

class PageDoor {
 public:
  PageDoor(ZoneService& service, SnapshotStore& snapshots, const Clock& clock, StoreReads& reads);

  // Answers a request whose path starts with kPagePrefix: on a thread of `reads`, or at once
  // with 503 when too many wait for one.
  void Handle(const RequestHead& head, AnswerDone done);

 private:
  ServiceAnswer Guarded(const RequestHead& head);
  ServiceAnswer Answer(const RequestHead& head);

  ZoneService& service_;
  SnapshotStore& snapshots_;
  const Clock& clock_;
  StoreReads& reads_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_PAGE_DOOR_H
