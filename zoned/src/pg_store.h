// pg_store.h - the client-server store: PostgreSQL through libpq, for several service instances
// that share one crowd. Users and trade records are durable rows; each report of level lines is
// a row too, and every instance keeps the lines of all instances in memory, fed by the database's
// change notifications, so a zone answer never scans the database.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PG_STORE_H
#define CORVANE_ZONED_PG_STORE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "store.h"

namespace corvane::zoned {

// True for a database setting that names a PostgreSQL database (postgresql:// or postgres://).
bool IsPostgresUri(std::string_view db);

// The level lines of every instance, as this instance knows them: one entry per user and
// instrument, the one of the highest change number kept. Expiry is by report time, which every
// instance computes alike, so no instance needs another to tell it a line is gone.
class SharedLines {
 public:
  struct Report {
    std::int64_t change = 0;  // the database's change number; higher is newer
    std::int64_t user_id = 0;
    std::string instrument;
    std::int64_t reported_at = 0;
    std::vector<std::int64_t> buy, sell;
  };

  // Keeps the report unless a newer one of the same user and instrument is there already.
  void Apply(Report report);
  // Forgets every report of the user (revoked).
  void ForgetUser(std::int64_t user_id);
  // Replaces what is known up to change `through` by `reports`, a fresh load of the database
  // (at start and after a lost connection, when notifications may have been missed); reports of
  // later changes stay, their notifications came after the load.
  void Replace(std::vector<Report> reports, std::int64_t through);
  // Forgets reports made before `forget_before` and gives the instrument's users and lines.
  InstrumentSnapshot Snapshot(std::string_view instrument, std::int64_t forget_before);

 private:
  using Key = std::pair<std::string, std::int64_t>;  // instrument, user
  void EraseLocked(const Key& key);
  void ExpireLocked(std::int64_t forget_before);

  std::mutex mutex_;
  std::map<std::string, std::map<std::int64_t, Report>, std::less<>> by_instrument_;
  std::set<std::pair<std::int64_t, Key>> by_time_;  // (reported_at, key): the expiry order
};

class PgStore final : public Store {
 public:
  // The schema version this build writes (the version table's one row).
  static constexpr int kSchemaVersion = 1;

  // Connects, creates or migrates the schema, loads the lines and starts following their changes;
  // throws StoreError when it cannot, or when the database holds a newer schema.
  explicit PgStore(const std::string& uri);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  bool AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) override;
  std::vector<UserInfo> ListUsers() override;
  bool RevokeUser(std::string_view name, std::int64_t now) override;
  std::optional<UserRef> FindActiveUser(const TokenHash& token_hash) override;
  InstrumentSnapshot ReportLines(std::int64_t user_id, const ZoneReport& report, std::int64_t now,
                                 std::int64_t forget_before) override;
  void StoreTradeRecords(std::int64_t user_id, std::span<const TradeRecord> records,
                         std::int64_t now) override;
  std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) override;

  int SchemaVersion();
  // True when the database answers now.
  bool Reachable() override;

  class Connection;

 private:
  std::unique_ptr<Connection> ConnectFollower();
  void FollowChanges(std::unique_ptr<Connection> listener);
  void ApplyNotification(std::string_view payload);

  std::string uri_;
  std::mutex durable_mutex_;  // users and trade records, synchronous commit
  std::unique_ptr<Connection> durable_;
  std::mutex lines_mutex_;  // line reports: soft state, committed without waiting for the disk
  std::unique_ptr<Connection> lines_;
  std::int64_t last_cleanup_ = 0;
  SharedLines shared_;
  std::atomic<bool> stopping_{false};
  std::thread follower_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_PG_STORE_H
