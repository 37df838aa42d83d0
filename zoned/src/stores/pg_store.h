// pg_store.h - the client-server store: PostgreSQL through libpq, for several service instances
// that share one crowd. Users and trade records are durable rows, committed synchronously; each
// line report is a row too, written behind the answers like the SQLite store's, and its commit
// notifies every instance (LISTEN/NOTIFY), whose band index takes it in; an answer never reads
// the database.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PG_STORE_H
#define CORVANE_ZONED_PG_STORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stores/store.h"

namespace corvane::zoned {

namespace pg {
class Connection;
}

// True for a database setting that names a PostgreSQL database (postgresql:// or postgres://).
bool IsPostgresUri(std::string_view db);

class PgStore final : public Store {
 public:
  // The schema version this build writes (the one row of corvane_schema).
  static constexpr int kSchemaVersion = 1;

  // Connects, then creates or migrates the schema (instances that start together take turns);
  // throws StoreError when it cannot, or when the database holds a newer schema.
  explicit PgStore(const std::string& uri);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  bool AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) override;
  std::vector<UserInfo> ListUsers() override;
  bool RevokeUser(std::string_view name, std::int64_t now) override;
  std::optional<UserRef> FindActiveUser(const TokenHash& token_hash) override;
  std::vector<ActiveUser> ActiveUsers() override;
  std::int64_t UsersVersion() override;
  std::vector<std::int64_t> Commit(const WriteBatch& batch) override;
  std::vector<LineReport> ActiveLineReports(std::int64_t since) override;
  std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) override;
  bool Reachable() override;
  bool LinesCurrent() override;
  void FollowLineReports(std::function<void(const LineReport&)> apply,
                         std::function<void(std::int64_t user_id)> revoked) override;

  int SchemaVersion();

 private:
  std::vector<std::int64_t> CommitOn(pg::Connection& connection, const WriteBatch& batch);
  void StopFollowing();
  void Follow();
  std::unique_ptr<pg::Connection> ConnectFollower();
  void ApplyNotification(std::string_view payload);

  std::string uri_;
  std::mutex mutex_;  // one connection, one statement at a time
  std::unique_ptr<pg::Connection> connection_;
  std::mutex lines_mutex_;  // the line writes' connection, made on first use
  std::unique_ptr<pg::Connection> lines_connection_;
  std::mutex health_mutex_;  // the health check's connection, made on first use
  std::unique_ptr<pg::Connection> health_;

  std::function<void(const LineReport&)> apply_;
  std::function<void(std::int64_t)> revoked_;
  std::atomic<bool> stop_following_{false};
  std::atomic<bool> following_{false};  // FollowLineReports was called and not stopped
  std::atomic<bool> listening_{false};  // the follower listens and has loaded the lines
  std::thread follower_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_PG_STORE_H
