// service.cpp - the zone service's answers.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "service/service.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <future>
#include <optional>
#include <set>
#include <utility>

#include "protocol/query.h"
#include "protocol/records.h"
#include "stores/tokens.h"

namespace corvane::zoned {

ZoneService::ZoneService(Store& store, const Clock& clock, ServiceConfig config,
                         std::function<void(std::string_view)> error_log)
    : store_(store),
      clock_(clock),
      config_(std::move(config)),
      error_log_(std::move(error_log)),
      limiter_(config_.rate_per_minute, config_.rate_burst),
      index_(config_.bands),
      writer_(
          store, config_.writer,
          [this](const std::vector<ActiveUser>& users) {
            // A revoked user's lines are forgotten at once.
            for (std::int64_t gone : users_.Replace(users)) index_.RemoveUser(gone);
          },
          error_log_) {
  // The lines reported before a restart, still within the time to live, count again; oldest
  // first, so that each report takes its place at the newest end of the index's time order.
  std::vector<LineReport> reports =
      store.ActiveLineReports(clock_.UnixSeconds() - config_.line_ttl_seconds);
  std::stable_sort(reports.begin(), reports.end(), [](const LineReport& a, const LineReport& b) {
    return a.reported_at < b.reported_at;
  });
  for (const LineReport& report : reports) {
    index_.Apply(report.user_id, report.report, report.reported_at);
  }
  // A store shared with other instances hands their reports (and revocations) as they commit.
  store_.FollowLineReports(
      [this](const LineReport& report) {
        index_.Apply(report.user_id, report.report, report.reported_at);
      },
      [this](std::int64_t user_id) { index_.RemoveUser(user_id); });
}

ZoneService::~ZoneService() {
  Stop();
}

void ZoneService::Stop() {
  // Once: the store may be gone when the destructor calls this again.
  if (std::exchange(following_, false)) store_.FollowLineReports({}, {});
  writer_.Stop();
}

std::vector<InstrumentLoad> ZoneService::InstrumentLoads() {
  index_.ExpireBefore(clock_.UnixSeconds() - config_.line_ttl_seconds);
  return index_.Loads();
}

ServiceAnswer ZoneService::Handle(std::string_view method, std::string_view target,
                                  std::string_view remote_address) {
  std::promise<ServiceAnswer> answered;
  std::future<ServiceAnswer> answer = answered.get_future();
  HandleAsync(method, target, remote_address,
              [&answered](ServiceAnswer done) { answered.set_value(std::move(done)); });
  return answer.get();
}

void ZoneService::HandleAsync(std::string_view method, std::string_view target,
                              std::string_view remote_address, AnswerDone done) {
  ServiceAnswer answer;
  if (target.size() > config_.max_target_bytes) {
    answer.status = 414;
    return done(std::move(answer));
  }
  if (TargetPath(target) != protocol::kServicePath) {
    answer.status = 404;
    return done(std::move(answer));
  }
  if (method != "GET") {
    answer.status = 405;
    return done(std::move(answer));
  }
  QueryOutcome outcome = ParseServiceTarget(target, config_.max_target_bytes);
  if (outcome.status != 0) {
    answer.status = outcome.status;
    return done(std::move(answer));
  }
  ServiceQuery& query = outcome.query;
  answer.type = static_cast<int>(query.type);
  if (query.pass.empty()) return AnswerUnknown(remote_address, std::move(answer), std::move(done));
  const TokenHash hash = HashToken(query.pass);
  if (const std::optional<UserRef> user = users_.Find(hash)) {
    return AnswerUser(*user, query.type, query.data, std::move(answer), std::move(done));
  }
  // A password the directory does not hold may belong to a user added a moment ago: it is
  // looked up again once the writer has checked the store's users.
  writer_.AfterUsersCheck([this, hash, type = query.type, data = std::move(query.data),
                           address = std::string(remote_address), answer = std::move(answer),
                           done = std::move(done)](bool checked) mutable {
    if (!checked) {
      answer.status = 500;
      return done(std::move(answer));
    }
    if (const std::optional<UserRef> user = users_.Find(hash)) {
      return AnswerUser(*user, type, data, std::move(answer), std::move(done));
    }
    AnswerUnknown(address, std::move(answer), std::move(done));
  });
}

void ZoneService::AnswerUnknown(std::string_view remote_address, ServiceAnswer answer,
                                AnswerDone done) {
  // Requests without a known user are limited by their address.
  if (!limiter_.Allow(std::string("address ") + std::string(remote_address),
                      clock_.MonotonicMillis())) {
    answer.status = 429;
  } else {
    answer.body = protocol::kUserNotFoundAnswer;
  }
  done(std::move(answer));
}

void ZoneService::AnswerUser(const UserRef& user, protocol::RequestType type, std::string_view data,
                             ServiceAnswer answer, AnswerDone done) {
  answer.user = user.name;
  // The key "user <id>", made on the stack: the limiter's map finds it without a copy.
  char key[32] = "user ";
  const char* const key_end = std::to_chars(key + 5, key + sizeof key, user.id).ptr;
  if (!limiter_.Allow(std::string_view(key, static_cast<std::size_t>(key_end - key)),
                      clock_.MonotonicMillis())) {
    answer.status = 429;
    return done(std::move(answer));
  }
  if (type == protocol::RequestType::kZoneData) {
    AnswerZoneData(user, data, answer);
    return done(std::move(answer));
  }

  TradeReport report{user.id, clock_.UnixSeconds(), ParseTradeDataText(data)};
  // The acknowledgements, given once every record is on disk: each slot once, as many as fit.
  answer.body.assign(1, ':');
  std::set<std::int32_t> acknowledged;
  for (const TradeRecord& record : report.records) {
    if (!record.ack_slot || !acknowledged.insert(*record.ack_slot).second) continue;
    const std::string ack = "T^" + std::to_string(*record.ack_slot) + "^1:";
    if (answer.body.size() + ack.size() > protocol::kMaxDataLength) break;
    answer.body += ack;
  }
  if (report.records.empty()) return done(std::move(answer));
  writer_.SubmitTrades(std::move(report), [answer = std::move(answer),
                                           done = std::move(done)](bool committed) mutable {
    if (!committed) {
      answer.status = 500;
      answer.body.clear();
      answer.close = true;
    }
    done(std::move(answer));
  });
}

void ZoneService::AnswerZoneData(const UserRef& user, std::string_view data,
                                 ServiceAnswer& answer) {
  ZoneTextResult result = ParseZoneDataText(data, config_.protocol_version);
  switch (result.verdict) {
    case ZoneTextVerdict::kUnsupportedVersion:
      answer.body = protocol::kNotSupportedAnswer;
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
  const std::int64_t now = clock_.UnixSeconds();
  const std::int64_t forget_before = now - config_.line_ttl_seconds;
  std::optional<std::string> zones = index_.Report(user.id, result.report, now, forget_before);
  if (!zones) {
    // Revoked since the directory found the user: answered as a revoked password is.
    answer.user.clear();
    answer.body = "NF";
    return;
  }
  answer.body = std::move(*zones);
  // Lines are soft state: written behind the answer, for a restart and for operators.
  writer_.SubmitLines({user.id, now, std::move(result.report)}, forget_before);
}

RequestHandler ServiceHandler(ZoneService& service) {
  return
      [&service](std::string_view method, std::string_view target, std::string_view remote,
                 AnswerDone done) { service.HandleAsync(method, target, remote, std::move(done)); };
}

}  // namespace corvane::zoned
