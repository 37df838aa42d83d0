// sqlite_store.h - the embedded store: one SQLite file in WAL mode, every query with bound
// parameters, the schema created and migrated on open.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SQLITE_STORE_H
#define CORVANE_ZONED_SQLITE_STORE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "stores/store.h"

struct sqlite3;

namespace corvane::zoned {

class SqliteStore final : public Store {
 public:
  // The schema version this build writes (PRAGMA user_version).
  static constexpr int kSchemaVersion = 4;

  // Opens (creating it, readable by its owner only, when missing) and migrates the database
  // file; throws StoreError when it cannot, or when the file was made by a newer schema.
  explicit SqliteStore(const std::string& path);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) override;
  std::vector<UserInfo> ListUsers() override;
  bool RevokeUser(std::string_view name, std::int64_t now) override;
  bool ReissueUser(std::string_view name, const TokenHash& token_hash) override;
  std::optional<std::int64_t> DeleteUser(std::string_view name) override;
  bool SetUserRate(std::string_view name, std::optional<std::int64_t> per_minute) override;
  std::optional<UserRef> FindActiveUser(const TokenHash& token_hash) override;
  std::vector<ActiveUser> ActiveUsers() override;
  std::int64_t UsersVersion() override;
  std::vector<std::int64_t> Commit(const WriteBatch& batch) override;
  std::vector<LineReport> ActiveLineReports(std::int64_t since) override;
  std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) override;
  // True unless the last commit failed; then true once a write goes through again (the check
  // writes only then: a health check of a working store waits behind no commit).
  bool Reachable() override;
  // A write of a page in a transaction of its own.
  void CheckWritable() override;

  int SchemaVersion();

 private:
  void Migrate();
  void WritePage();                                                 // mutex_ held
  std::vector<std::int64_t> WriteBatchOf(const WriteBatch& batch);  // mutex_ held

  std::atomic<bool> commit_failed_{false};

  std::mutex mutex_;  // one connection, used by one caller at a time
  sqlite3* db_ = nullptr;
  // Users added or revoked through this connection, which its PRAGMA data_version leaves out.
  std::int64_t own_user_changes_ = 0;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SQLITE_STORE_H
