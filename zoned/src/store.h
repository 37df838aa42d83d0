// store.h - the storage of the service behind one small interface: users and their token hashes,
// the latest level lines per user and instrument, and the trade records. The embedded SQLite
// store (sqlite_store.h) implements it, the PostgreSQL store (pg_store.h) too; OpenStore
// (open_store.h) picks one by the database setting.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_STORE_H
#define CORVANE_ZONED_STORE_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bands.h"
#include "records.h"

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

// What the zones of one instrument are made of, right after a user's report.
struct InstrumentSnapshot {
  int active_users = 0;           // users whose report of the instrument is not forgotten
  std::vector<PlacedLine> lines;  // their lines
};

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

  // In one transaction: forgets every report made before `forget_before`, replaces the user's
  // lines of the report's instrument by those of `report` (reported at `now`) and returns what
  // the instrument's zones are made of.
  virtual InstrumentSnapshot ReportLines(std::int64_t user_id, const ZoneReport& report,
                                         std::int64_t now, std::int64_t forget_before) = 0;

  // In one transaction: keeps every record. A readable record is kept once per user and fill
  // identity (a later report of the same fill adds its order part when the kept one had none);
  // an unreadable one once per user and text.
  virtual void StoreTradeRecords(std::int64_t user_id, std::span<const TradeRecord> records,
                                 std::int64_t now) = 0;
  // The trade records kept for a user, in the order they were first kept.
  virtual std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view user_name) = 0;

  // True when the storage answers now (a client-server database may be out of reach).
  virtual bool Reachable() { return true; }
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_STORE_H
