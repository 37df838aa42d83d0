// zone_api.cpp - the JSON API: its routes, their fields and their answers.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/zone_api.h"

#include <algorithm>
#include <limits>
#include <string>

#include "api/access.h"
#include "api/api_request.h"
#include "api/crowd_view.h"
#include "api/json_text.h"
#include "stores/store.h"

namespace corvane::zoned {

namespace {

// Turns a GET under the API prefix into a JSON answer. Handle passes the request to the storage
// reader threads, where Guarded runs Answer and turns a storage failure into a 500. Answer checks
// the target's length and form, the route, the method and the caller's admission before it looks
// at the query fields, so an earlier fault hides a later one. It then reads either the live index
// or the stored snapshots and builds the body as text. A refusal at any of these steps leaves
// through JsonError.
constexpr std::string_view kJson = "application/json";

// Leaves the status at its default and names no user. Assigning the result replaces the whole
// answer, so Answer sets `user` again after each call.
ServiceAnswer Json(std::string body) {
  ServiceAnswer answer;
  answer.body = std::move(body);
  answer.content_type = kJson;
  return answer;
}

// A time field: Unix seconds or RFC 3339 in UTC, from kEarliestTime to `now`.
struct TimeField {
  // At most one of the two is set. Both empty means that an optional field was not given, so
  // callers test `error` first and then `time`.
  std::optional<std::int64_t> time;
  std::optional<ServiceAnswer> error;
};

TimeField ReadTime(const ApiTarget& target, std::string_view field, std::int64_t now,
                   bool required) {
  const std::optional<std::string_view> text = target.Value(field);
  if (!text) {
    if (required) return {std::nullopt, JsonError(400, "missing", field)};
    return {};
  }
  const std::optional<std::int64_t> time = ParseTime(*text);
  if (!time) {
    return {std::nullopt,
            JsonError(400, "not a time: Unix seconds or YYYY-MM-DDThh:mm:ssZ", field)};
  }
  // Both ends are allowed: a time equal to `now` passes and one second later is refused.
  if (*time < kEarliestTime || *time > now) {
    return {std::nullopt, JsonError(400, "out of range: from 2000-01-01T00:00:00Z to now", field)};
  }
  return {time, std::nullopt};
}

// The query holds only the keys named.
std::optional<ServiceAnswer> OnlyKeys(const ApiTarget& target,
                                      std::initializer_list<std::string_view> keys) {
  // Stops at the first unknown key and names it, so a misspelt optional field such as "pgae" gives
  // a 400 instead of being ignored. With an empty list of keys any field is refused.
  for (const auto& [key, value] : target.query) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return JsonError(400, "not a field of this request", key);
    }
  }
  return std::nullopt;
}

}  // namespace

// For example {"error":"before from","field":"to"}. The field can be a key the client chose (from
// OnlyKeys), so it goes through AppendJsonString like the error text.
ServiceAnswer JsonError(int status, std::string_view error, std::string_view field) {
  std::string body = "{\"error\":";
  AppendJsonString(body, error);
  if (!field.empty()) {
    body += ",\"field\":";
    AppendJsonString(body, field);
  }
  body += '}';
  ServiceAnswer answer = Json(std::move(body));
  answer.status = status;
  // HTTP requires a 401 to carry a challenge that names the scheme to use.
  if (status == 401) answer.fields.emplace_back("WWW-Authenticate", "Bearer realm=\"corvane\"");
  return answer;
}

ZoneApi::ZoneApi(ZoneService& service, SnapshotStore& snapshots, const Clock& clock,
                 StoreReads& reads)
    : service_(service), snapshots_(snapshots), clock_(clock), reads_(reads) {}

void ZoneApi::Handle(const RequestHead& head, AnswerDone done) {
  // The function captures `this` and runs later on another thread, so the ZoneApi must outlive the
  // requests it has posted. `done` is passed without a move because it is still needed below when
  // Post refuses.
  const HeadAnswer answer = [this](const RequestHead& held) { return Guarded(held); };
  if (reads_.Post(head, answer, done)) return;
  ServiceAnswer busy = JsonError(503, "busy: too many requests wait for the storage");
  busy.fields.emplace_back("Retry-After", "1");
  done(std::move(busy));
}

ServiceAnswer ZoneApi::Guarded(const RequestHead& head) {
  try {
    return Answer(head);
  } catch (const StoreError&) {
    return JsonError(500, "the storage failed");
  }
}

ServiceAnswer ZoneApi::Answer(const RequestHead& head) {
  // Checked before parsing, so the configured limit also bounds the work of ReadApiTarget.
  if (head.target.size() > service_.config().max_target_bytes) {
    return JsonError(414, "the request target is too long");
  }
  const std::optional<ApiTarget> target = ReadApiTarget(head.target);
  if (!target) return JsonError(400, "the request target cannot be read");
  // /api/v1/instruments[/NAME/(zones|snapshots)]
  const std::vector<std::string>& path = target->segments;
  // "/api/v1/instruments" has 3 segments and "/api/v1/instruments/NAME/zones" has 5. The first two
  // are not compared here: Handle is for paths that already start with kApiPrefix.
  const bool list = path.size() == 3 && path[2] == "instruments";
  const bool of_one = path.size() == 5 && path[2] == "instruments" && !path[3].empty() &&
                      (path[4] == "zones" || path[4] == "snapshots");
  if (!list && !of_one) return JsonError(404, "no such resource");
  // Comes after the route check, so a POST to an unknown path gets 404 and only a known path gets
  // 405.
  if (head.method != "GET") {
    ServiceAnswer refused = JsonError(405, "only GET");
    return refused;
  }
  // Status 0 means admitted, and `admission.user` is read only after that check. A 400 is reported
  // against the "token" field; other refusals name no field.
  Admission admission = Admit(service_, head, *target, "api", false);
  if (admission.status != 0) {
    return JsonError(admission.status, admission.reason, admission.status == 400 ? "token" : "");
  }
  ServiceAnswer answer;
  answer.user = admission.user->name;
  // Read once, so that the upper bound of every time field and the time written in the answer are
  // the same second.
  const std::int64_t now = clock_.UnixSeconds();

  if (list) {
    if (auto wrong = OnlyKeys(*target, {})) return *wrong;
    std::string body = "{\"time\":\"" + TimeText(now) + "\",\"instruments\":[";
    bool first = true;
    for (const InstrumentLoad& load : service_.InstrumentLoads()) {
      if (!first) body += ',';
      first = false;
      body += "{\"instrument\":" + JsonString(load.instrument) +
              ",\"path\":" + JsonString(PathSegment(load.instrument)) +
              ",\"active_users\":" + std::to_string(load.active_users) + "}";
    }
    body += "]}";
    answer = Json(std::move(body));
    answer.user = admission.user->name;
    return answer;
  }

  const std::string& instrument = path[3];
  if (path[4] == "zones") {
    if (auto wrong = OnlyKeys(*target, {"time"})) return *wrong;
    const TimeField time = ReadTime(*target, "time", now, false);
    if (time.error) return *time.error;
    std::string body;
    // Without ?time= the zones come from the live index. With it they come from the store, even
    // when the time given equals `now`.
    if (!time.time) {
      const std::optional<ZoneSnapshot> zones = ZonesNow(service_.index(), instrument, now);
      if (!zones) return JsonError(404, "no such instrument with active users", "instrument");
      AppendSnapshotJson(body, *zones, "now");
    } else {
      const std::optional<ZoneSnapshot> zones = snapshots_.AtOrBefore(instrument, *time.time);
      if (!zones) {
        return JsonError(404, "no snapshot of this instrument at or before the time", "time");
      }
      AppendSnapshotJson(body, *zones, "snapshot");
    }
    answer = Json(std::move(body));
    answer.user = admission.user->name;
    return answer;
  }

  // snapshots?from=&to=[&limit=][&page=]
  if (auto wrong = OnlyKeys(*target, {"from", "to", "limit", "page"})) return *wrong;
  const TimeField from = ReadTime(*target, "from", now, true);
  if (from.error) return *from.error;
  const TimeField to = ReadTime(*target, "to", now, true);
  if (to.error) return *to.error;
  // Equal times are allowed and ask for a range of a single second.
  if (*to.time < *from.time) return JsonError(400, "before from", "to");
  std::int64_t limit = kMaxPageSnapshots;
  if (const auto text = target->Value("limit")) {
    const std::optional<std::int64_t> value = ParseCount(*text);
    if (!value || *value < 1 || *value > kMaxPageSnapshots) {
      return JsonError(400, "a whole number from 1 to 100", "limit");
    }
    limit = *value;
  }
  std::int64_t page = 1;
  if (const auto text = target->Value("page")) {
    const std::optional<std::int64_t> value = ParseCount(*text);
    if (!value || *value < 1) return JsonError(400, "a whole number from 1", "page");
    page = *value;
  }
  // Tells an unknown instrument from an empty range. The largest possible time matches a stored
  // snapshot of any age, so an instrument with no active users but some history passes here and
  // can get an empty list.
  if (!service_.index().ZonesOf(instrument) &&
      !snapshots_.AtOrBefore(instrument, std::numeric_limits<std::int64_t>::max())) {
    return JsonError(404, "no such instrument", "instrument");
  }
  // The fourth argument is the number of snapshots to skip: page 3 with limit 100 skips 200.
  const SnapshotPage found =
      snapshots_.Between(instrument, *from.time, *to.time, (page - 1) * limit, limit);
  // Rounds up: 201 snapshots at 100 a page give 300 / 100 = 3 pages, and 200 give 299 / 100 = 2.
  // At least 1, so page 1 of an empty range is answered with an empty list instead of an error.
  const std::int64_t pages = std::max<std::int64_t>(1, (found.total + limit - 1) / limit);
  // Can only be checked after the read, which supplies the total.
  if (page > pages) return JsonError(400, "past the last page", "page");
  std::string body = "{\"instrument\":" + JsonString(instrument) + ",\"from\":\"" +
                     TimeText(*from.time) + "\",\"to\":\"" + TimeText(*to.time) +
                     "\",\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages) +
                     ",\"limit\":" + std::to_string(limit) +
                     ",\"total\":" + std::to_string(found.total) + ",\"snapshots\":[";
  bool first = true;
  for (const ZoneSnapshot& snapshot : found.snapshots) {
    if (!first) body += ',';
    first = false;
    AppendSnapshotJson(body, snapshot, "snapshot");
  }
  body += "]}";
  answer = Json(std::move(body));
  answer.user = admission.user->name;
  return answer;
}

}  // namespace corvane::zoned
