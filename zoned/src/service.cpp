// service.cpp - the zone service's answers.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "service.h"

#include <exception>
#include <set>

#include "query.h"
#include "records.h"
#include "tokens.h"

namespace corvane::zoned {

// Turns one request target into a status and a short text body. Handle refuses bad shapes first,
// then finds the user by the hash of the pass, applies the rate limit, and passes the data text to
// AnswerZoneData or AnswerTradeData, which parse it, go through the store and fill in the same
// ServiceAnswer. An exception on that path becomes a 500. The limiter is built from config_
// because the parameter has been moved from by then, so config_ must be declared before limiter_.
ZoneService::ZoneService(Store& store, const Clock& clock, ServiceConfig config,
                         std::function<void(std::string_view)> error_log)
    : store_(store),
      clock_(clock),
      config_(std::move(config)),
      error_log_(std::move(error_log)),
      limiter_(config_.rate_per_minute, config_.rate_burst) {}

ServiceAnswer ZoneService::Handle(std::string_view method, std::string_view target,
                                  std::string_view remote_address) {
  ServiceAnswer answer;
  if (target.size() > config_.max_target_bytes) {
    answer.status = 414;
    return answer;
  }
  // The path is checked before the method, so a POST to an unknown path gets 404 and only one to
  // the service path gets 405.
  if (TargetPath(target) != kServicePath) {
    answer.status = 404;
    return answer;
  }
  if (method != "GET") {
    answer.status = 405;
    return answer;
  }
  const QueryOutcome outcome = ParseServiceTarget(target, config_.max_target_bytes);
  if (outcome.status != 0) {
    answer.status = outcome.status;
    return answer;
  }
  const ServiceQuery& query = outcome.query;
  // Set before the user is looked up, so NF, 429 and 500 answers carry the type too.
  answer.type = static_cast<int>(query.type);
  try {
    std::optional<UserRef> user;
    // An empty pass skips the store and is handled as an unknown user.
    if (!query.pass.empty()) user = store_.FindActiveUser(HashToken(query.pass));
    if (!user) {
      // Requests without a known user are limited by their address.
      if (!limiter_.Allow(std::string("address ") + std::string(remote_address),
                          clock_.MonotonicMillis())) {
        answer.status = 429;
        return answer;
      }
      answer.body = "NF";
      return answer;
    }
    answer.user = user->name;
    // The "user " and "address " prefixes keep the two kinds of limiter key from colliding.
    if (!limiter_.Allow("user " + std::to_string(user->id), clock_.MonotonicMillis())) {
      answer.status = 429;
      return answer;
    }
    if (query.type == RequestType::kZoneData) {
      AnswerZoneData(*user, query.data, answer);
    } else {
      AnswerTradeData(*user, query.data, answer);
    }
  } catch (const std::exception& error) {
    if (error_log_) error_log_(std::string("storage failure: ") + error.what());
    answer.status = 500;
    // Drops whatever body was begun before the failure.
    answer.body.clear();
  }
  return answer;
}

void ZoneService::HandleAsync(std::string_view method, std::string_view target,
                              std::string_view remote_address, AnswerDone done) {
  // Handle runs to its end on the calling thread, so done is called before this returns.
  done(Handle(method, target, remote_address));
}

void ZoneService::AnswerZoneData(const UserRef& user, std::string_view data,
                                 ServiceAnswer& answer) {
  const ZoneTextResult result = ParseZoneDataText(data, config_.protocol_version);
  switch (result.verdict) {
    case ZoneTextVerdict::kUnsupportedVersion:
      answer.body = "NS";
      return;
    case ZoneTextVerdict::kMalformed:
      answer.status = 400;
      return;
    case ZoneTextVerdict::kNoInstrument:
      answer.body.assign(1, ':');
      return;
    case ZoneTextVerdict::kOk:
      break;
  }
  // Read once, so the report's time and the expiry cutoff come from the same instant.
  const std::int64_t now = clock_.UnixSeconds();
  const InstrumentSnapshot snapshot =
      store_.ReportLines(user.id, result.report, now, now - config_.line_ttl_seconds);
  // With a width of 25, a lone buy line at 98.50 becomes the zone 98.50 to 98.75.
  const std::int64_t width = BandWidthFor(result.report.instrument, snapshot.lines, config_.bands);
  const std::vector<Zone> zones = FormZones(snapshot.lines, snapshot.active_users, width);
  answer.body = FormatZoneAnswer(zones);
}

void ZoneService::AnswerTradeData(const UserRef& user, std::string_view data,
                                  ServiceAnswer& answer) {
  const std::vector<TradeRecord> records = ParseTradeDataText(data);
  // If this throws, nothing below runs and Handle answers 500 without a single acknowledgement.
  store_.StoreTradeRecords(user.id, records, clock_.UnixSeconds());
  // Every record is stored now: acknowledge each slot once, as many as fit an answer.
  answer.body.assign(1, ':');
  std::set<std::int32_t> acknowledged;
  for (const TradeRecord& record : records) {
    // Slots 7, 7 and 8 give ":T^7^1:T^8^1:".
    if (!record.ack_slot || !acknowledged.insert(*record.ack_slot).second) continue;
    const std::string ack = "T^" + std::to_string(*record.ack_slot) + "^1:";
    if (answer.body.size() + ack.size() > kMaxAnswerLength) break;
    answer.body += ack;
  }
}

}  // namespace corvane::zoned
