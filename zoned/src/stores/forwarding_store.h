// forwarding_store.h - a store that passes every call to another one: the base of a store that
// adds to one or two calls of another (timing its commits, holding them in a test) and overrides
// just those.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_FORWARDING_STORE_H
#define CORVANE_ZONED_FORWARDING_STORE_H

#include <utility>

#include "stores/store.h"

namespace corvane::zoned {

class ForwardingStore : public Store {
 public:
  explicit ForwardingStore(Store& inner) : inner_(inner) {}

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
  std::vector<std::int64_t> Commit(const WriteBatch& batch) override {
    return inner_.Commit(batch);
  }
  std::vector<LineReport> ActiveLineReports(std::int64_t since) override {
    return inner_.ActiveLineReports(since);
  }
  std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) override {
    return inner_.TradeRecordsOf(user_name);
  }
  bool Reachable() override { return inner_.Reachable(); }
  bool LinesCurrent() override { return inner_.LinesCurrent(); }
  void CheckWritable() override { inner_.CheckWritable(); }
  void FollowLineReports(std::function<void(const LineReport&)> apply,
                         std::function<void(std::int64_t user_id)> revoked) override {
    inner_.FollowLineReports(std::move(apply), std::move(revoked));
  }

 protected:
  Store& inner() { return inner_; }

 private:
  Store& inner_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_FORWARDING_STORE_H
