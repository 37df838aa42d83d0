// zone_api.h - the JSON API on the service's port, beside the study's protocol: the instruments
// with their active users, an instrument's zones now or at a time, and its snapshots between two
// times, a page at a time. Described by zoned/api/openapi.yaml.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ZONE_API_H
#define CORVANE_ZONED_ZONE_API_H

#include <cstdint>
#include <string_view>

#include "api/store_reads.h"
#include "base/clock.h"
#include "front/request_handler.h"
#include "history/snapshot_store.h"
#include "service/service.h"

namespace corvane::zoned {

// The prefix of every path of the API.
inline constexpr std::string_view kApiPrefix = "/api/v1/";
// Snapshots a page holds at most, and when ?limit= is not given.
inline constexpr std::int64_t kMaxPageSnapshots = 100;
// The earliest time the API takes: 2000-01-01T00:00:00Z.
inline constexpr std::int64_t kEarliestTime = 946684800;

class ZoneApi {
 public:
  ZoneApi(ZoneService& service, SnapshotStore& snapshots, const Clock& clock, StoreReads& reads);

  // Answers a request whose path starts with kApiPrefix: on a thread of `reads`, or at once with
  // 503 when too many wait for one.
  void Handle(const RequestHead& head, AnswerDone done);

 private:
  ServiceAnswer Guarded(const RequestHead& head);
  ServiceAnswer Answer(const RequestHead& head);

  ZoneService& service_;
  SnapshotStore& snapshots_;
  const Clock& clock_;
  StoreReads& reads_;
};

// JSON of an error: {"error": "...", "field": "..."} (no field when none is at fault), with its
// status.
ServiceAnswer JsonError(int status, std::string_view error, std::string_view field = {});

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ZONE_API_H
