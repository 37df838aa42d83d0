// timed_store.h - a store that passes every call to another one and reports how long each commit
// took to the metrics: the store commit latency that an operator watches.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TIMED_STORE_H
#define CORVANE_ZONED_TIMED_STORE_H

#include <chrono>

#include "metrics.h"
#include "store.h"

namespace corvane::zoned {

class TimedStore final : public Store {
 public:
  TimedStore(Store& inner, Metrics& metrics) : inner_(inner), metrics_(metrics) {}

  std::vector<std::int64_t> Commit(const WriteBatch& batch) override {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int64_t> over_bound = inner_.Commit(batch);
    metrics_.ObserveCommit(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return over_bound;
  }

  bool AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) override {
    return inner_.AddUser(name, token_hash, now);
  }
  std::vector<UserInfo> ListUsers() override { return inner_.ListUsers(); }
  bool RevokeUser(std::string_view name, std::int64_t now) override {
    return inner_.RevokeUser(name, now);
  }
  std::optional<UserRef> FindActiveUser(const TokenHash& token_hash) override {
    return inner_.FindActiveUser(token_hash);
  }
  std::vector<ActiveUser> ActiveUsers() override { return inner_.ActiveUsers(); }
  std::int64_t UsersVersion() override { return inner_.UsersVersion(); }
  std::vector<LineReport> ActiveLineReports(std::int64_t since) override {
    return inner_.ActiveLineReports(since);
  }
  std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) override {
    return inner_.TradeRecordsOf(user_name);
  }
  bool Reachable() override { return inner_.Reachable(); }
  void FollowLineReports(std::function<void(const LineReport&)> apply,
                         std::function<void(std::int64_t user_id)> revoked) override {
    inner_.FollowLineReports(std::move(apply), std::move(revoked));
  }

 private:
  Store& inner_;
  Metrics& metrics_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_TIMED_STORE_H
