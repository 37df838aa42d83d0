// store.h - the storage of the service behind one small interface: users and their token hashes,
// the latest level lines per user and instrument, and the trade records. The embedded SQLite
// store (sqlite_store.h) implements it, the PostgreSQL store (pg_store.h) too; OpenStore
// (open_store.h) picks one by the database setting.
//
// The service calls a store from several threads: the writer thread commits and checks the
// users (commit_writer.h), the health check asks Reachable on the health listener's thread, and
// the thread that makes the service reads the users and the lines at the start. A store takes
// calls from any thread, one at a time on its connection (the PostgreSQL store answers Reachable
// on a connection of its own, so that a health check does not wait behind a commit).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_STORE_H
#define CORVANE_ZONED_STORE_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"

namespace corvane::zoned {

// SHA-256 of a user's token; the token itself is never stored.
using TokenHash = std::array<unsigned char, 32>;

// A storage failure. Its text never holds a stored or received value.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UserRef {
  std::int64_t id = 0;
  std::string name;
};

struct UserInfo {
  std::string name;
  std::int64_t created_at = 0;             // Unix seconds
  std::optional<std::int64_t> revoked_at;  // Unix seconds; empty while the user is active
};

struct ActiveUser {
  UserRef user;
  TokenHash token_hash;
};

// One user's report of their level lines of one instrument.
struct LineReport {
  std::int64_t user_id = 0;
  std::int64_t reported_at = 0;  // Unix seconds
  ZoneReport report;
};

// One user's trade data report.
struct TradeReport {
  std::int64_t user_id = 0;
  std::int64_t received_at = 0;  // Unix seconds
  std::vector<TradeRecord> records;
};

// What one commit writes, in one transaction.
struct WriteBatch {
  // Each replaces the user's lines of its instrument; the reports of revoked users are left out.
  std::vector<LineReport> lines;
  // Line reports made before this are deleted.
  std::optional<std::int64_t> forget_lines_before;
  std::vector<TradeReport> trades;
};

// Unreadable trade records kept per user; further ones are acknowledged but not kept. A record
// holds at most 2047 bytes, so this keeps at most about 200 kB per user.
inline constexpr std::int64_t kMaxUnreadableRecordsPerUser = 100;

// A trade record as it is kept.
struct StoredTradeRecord {
  bool readable = false;         // a fill; otherwise a record kept only as it came
  std::string raw;               // the record's text
  std::int64_t received_at = 0;  // Unix seconds of the first time it came
};

class Store {
 public:
  virtual ~Store() = default;

  // Adds an active user; false when the name is taken (by an active or a revoked user).
  virtual bool AddUser(std::string_view name, const TokenHash& token_hash, std::int64_t now) = 0;
  // Every user, by name.
  virtual std::vector<UserInfo> ListUsers() = 0;
  // Revokes an active user and forgets their level lines; false when there is no such user.
  virtual bool RevokeUser(std::string_view name, std::int64_t now) = 0;
  // The active user whose token has this hash.
  virtual std::optional<UserRef> FindActiveUser(const TokenHash& token_hash) = 0;
  // Every active user with the hash of their token.
  virtual std::vector<ActiveUser> ActiveUsers() = 0;
  // A number that changes whenever users were added or revoked since it was last read, by this
  // store or by another process on the same database.
  virtual std::int64_t UsersVersion() = 0;

  // Writes the batch in one transaction, on disk (or failed with StoreError) when this returns.
  // A readable trade record is kept once per user and fill identity (a later report of the same
  // fill adds its order part when the kept one had none); an unreadable one once per user and
  // text, up to kMaxUnreadableRecordsPerUser per user (the rule of trade_records.h). Gives the
  // ids of the users of whom an unreadable record was not kept for that bound.
  virtual std::vector<std::int64_t> Commit(const WriteBatch& batch) = 0;

  // One trade data report in a commit of its own.
  void StoreTradeRecords(std::int64_t user_id, std::span<const TradeRecord> records,
                         std::int64_t now) {
    WriteBatch batch;
    batch.trades.push_back({user_id, now, {records.begin(), records.end()}});
    Commit(batch);
  }

  // The line reports of active users made at `since` or later, with their lines: in each report
  // the prices of a side in ascending order (a store keeps no other order), as in every line
  // report a store gives back.
  virtual std::vector<LineReport> ActiveLineReports(std::int64_t since) = 0;

  // The trade records kept for a user, in the order they were first kept.
  virtual std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) = 0;

  // True when the storage answers now (a client-server database may be out of reach; an SQLite
  // file whose last commit failed is written again to see whether it takes a write).
  virtual bool Reachable() { return true; }

  // True while the line reports of other instances reach FollowLineReports' `apply` as they
  // commit (a shared store: listening, with the lines loaded since); a store of one instance, or
  // one not followed, always.
  virtual bool LinesCurrent() { return true; }

  // Throws StoreError when the storage cannot take a write now (a read-only or immutable SQLite
  // file); `serve` does not start on one.
  virtual void CheckWritable() {}

  // A store that several service instances share hands, on a thread of its own, every line
  // report committed by any instance to `apply` and every revocation to `revoked`, from now until
  // it is called again (with empty functions to stop). After a lost connection it hands all the
  // active line reports again, since changes may have been missed. A store of one instance
  // does nothing.
  virtual void FollowLineReports(std::function<void(const LineReport&)> apply,
                                 std::function<void(std::int64_t user_id)> revoked) {
    (void)apply;
    (void)revoked;
  }
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_STORE_H
