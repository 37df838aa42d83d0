// store_test.cpp - the stores, SQLite and PostgreSQL, through one table of cases: schema and
// migration, users, the replacing and forgetting of level lines, trade records kept once, across
// a reopening too.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pg_store.h"
#include "records.h"
#include "servers.h"
#include "sqlite_store.h"
#include "support.h"
#include "tokens.h"

namespace corvane::zoned {
namespace {

// Drives the two store implementations through the common Store interface, running each
// parameterised case once per value of this enum. The fixture opens a store on a fresh database as
// it is constructed; the cases then add users, report lines or trade records with hand-picked
// timestamps and check what the store gives back. Closing and opening again through the fixture
// reaches the same data, which is how persistence is tested. One separate case looks only at the
// SQLite file, at its journal mode and permissions, partly through a raw sqlite3 connection.
enum class StoreKind { kSqlite, kPostgres };

// Each case runs on a fresh SQLite file and on a fresh PostgreSQL database.
class ZonedStore : public testing::TestWithParam<StoreKind> {
 protected:
  std::string db_file() const { return dir_.File("zones.db"); }
  // Makes a new store object on the test's one database. The PostgreSQL database is created at the
  // first call and its URI kept in pg_uri_, so a later call meets the same data and not another
  // empty database.
  std::unique_ptr<Store> Open() {
    if (GetParam() == StoreKind::kSqlite) return std::make_unique<SqliteStore>(db_file());
    if (pg_uri_.empty()) pg_uri_ = test::PgServer::Shared().NewDatabase();
    return std::make_unique<PgStore>(pg_uri_);
  }
  void Reopen() {
    // The old store is destroyed before the new one opens; assigning Open() directly would have
    // two stores on one database for a moment.
    store_.reset();
    store_ = Open();
  }
  // The version is asked of the concrete class. The pointer cast gives null for a PostgreSQL store
  // and falls through; the reference cast throws std::bad_cast if the store is neither kind.
  int SchemaVersion() {
    if (auto* sqlite = dynamic_cast<SqliteStore*>(store_.get())) return sqlite->SchemaVersion();
    return dynamic_cast<PgStore&>(*store_).SchemaVersion();
  }
  int ExpectedSchemaVersion() const {
    return GetParam() == StoreKind::kSqlite ? SqliteStore::kSchemaVersion : PgStore::kSchemaVersion;
  }
  // The token is "token of " plus the name, which cases use to look the user up again, and the
  // creation time is 100. The id comes from a lookup by token hash; value() throws and so fails
  // the test when the user is not found.
  std::int64_t AddUser(const std::string& name) {
    EXPECT_TRUE(store_->AddUser(name, HashToken("token of " + name), 100));
    return store_->FindActiveUser(HashToken("token of " + name)).value().id;
  }
  ZoneReport Report(const std::string& instrument, std::vector<std::int64_t> buy,
                    std::vector<std::int64_t> sell = {}) {
    ZoneReport report;
    report.instrument = instrument;
    report.buy = std::move(buy);
    report.sell = std::move(sell);
    return report;
  }

  test::TempDir dir_;
  std::string pg_uri_;
  // Must stay the last member: its initialiser calls Open(), which uses dir_ and pg_uri_.
  // Destruction runs the other way, so the store closes before its folder is removed.
  std::unique_ptr<Store> store_ = Open();
};

INSTANTIATE_TEST_SUITE_P(Stores, ZonedStore,
                         testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         [](const testing::TestParamInfo<StoreKind>& kind) {
                           return kind.param == StoreKind::kSqlite ? "Sqlite" : "Postgres";
                         });

// A value read from the file with a connection of its own.
std::string QueryOne(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
    // The text belongs to the statement and is copied before sqlite3_finalize frees it.
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  // Finalizing comes first, because sqlite3_close refuses to close a connection that still has
  // statements. A null statement, left by a failed prepare, is accepted.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(ZonedSqliteStore, SchemaIsMadeInAWalFileOnlyItsOwnerReads) {
  test::TempDir dir;
  const std::string file = dir.File("zones.db");
  auto store = std::make_unique<SqliteStore>(file);
  // WAL mode is recorded in the file itself, so a second connection sees it too.
  EXPECT_EQ(QueryOne(file, "PRAGMA journal_mode"), "wal");
  const auto permissions = std::filesystem::status(file).permissions();
  // Keeps only the group and other bits: mode 0600 leaves none, while 0640 would leave group read
  // and fail.
  EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_P(ZonedStore, SchemaIsMadeOnceAndKeptAcrossAReopening) {
  EXPECT_EQ(SchemaVersion(), ExpectedSchemaVersion());
  // Opening again migrates nothing and keeps what is there.
  AddUser("alice");
  Reopen();
  EXPECT_EQ(SchemaVersion(), ExpectedSchemaVersion());
  EXPECT_EQ(store_->ListUsers().size(), 1u);
}

TEST_P(ZonedStore, ADatabaseOfANewerSchemaIsRefused) {
  store_.reset();
  if (GetParam() == StoreKind::kSqlite) {
    QueryOne(db_file(), "PRAGMA user_version = 99");
  } else {
    test::PgQuery(pg_uri_, "UPDATE corvane_schema SET version = 99");
  }
  try {
    // Only StoreError is caught, so any other exception escapes and fails the test as well.
    Open();
    ADD_FAILURE() << "opened";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
  }
}

TEST_P(ZonedStore, UsersAreFoundByTheirTokenHashUntilRevoked) {
  AddUser("alice");
  EXPECT_FALSE(store_->AddUser("alice", HashToken("other"), 200)) << "a name is taken once";
  EXPECT_FALSE(store_->FindActiveUser(HashToken("token of bob")).has_value());
  ASSERT_TRUE(store_->RevokeUser("alice", 300));
  EXPECT_FALSE(store_->FindActiveUser(HashToken("token of alice")).has_value());
  EXPECT_FALSE(store_->RevokeUser("alice", 400));
  EXPECT_FALSE(store_->RevokeUser("nobody", 400));
  EXPECT_FALSE(store_->AddUser("alice", HashToken("again"), 500)) << "also by a revoked user";
  const std::vector<UserInfo> users = store_->ListUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "alice");
  // The refused calls must change nothing: the adds at 200 and 500 leave the creation time at 100,
  // and the second revocation at 400 leaves the first one's 300.
  EXPECT_EQ(users[0].created_at, 100);
  EXPECT_EQ(users[0].revoked_at, 300);
}

TEST_P(ZonedStore, AReportReplacesTheUsersLinesOfThatInstrument) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  // The last two arguments are the time of the report and the oldest report time still counted; 0
  // forgets nothing.
  store_->ReportLines(alice, Report("ES", {100, 200}, {300}), 1000, 0);
  store_->ReportLines(alice, Report("NQ", {999}), 1000, 0);
  InstrumentSnapshot snapshot = store_->ReportLines(bob, Report("ES", {150}), 1001, 0);
  EXPECT_EQ(snapshot.active_users, 2);
  // Alice's 100, 200 and 300 and bob's 150; her NQ line belongs to another instrument.
  EXPECT_EQ(snapshot.lines.size(), 4u);

  // The new report replaces both sides at once: alice's three ES lines give way to the one sell
  // line at 400, and bob's stays.
  snapshot = store_->ReportLines(alice, Report("ES", {}, {400}), 1002, 0);
  EXPECT_EQ(snapshot.active_users, 2) << "a user with no line is still an active user";
  ASSERT_EQ(snapshot.lines.size(), 2u);
  EXPECT_EQ(snapshot.lines[0].user_id, alice);
  EXPECT_EQ(snapshot.lines[0].side, 'S');
  EXPECT_EQ(snapshot.lines[0].price, 400);
  EXPECT_EQ(snapshot.lines[1].user_id, bob);
}

TEST_P(ZonedStore, ReportsOlderThanTheLimitAreForgotten) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  store_->ReportLines(alice, Report("ES", {100}), 1000, 0);
  // A report made exactly at the limit is kept, one made before it is forgotten.
  EXPECT_EQ(store_->ReportLines(bob, Report("ES", {100}), 1300, 1000).active_users, 2);
  // With the limit at 1001, alice's report of 1000 is dropped, and bob's new report replaces his
  // own of 1300, which leaves one user with one line.
  const InstrumentSnapshot later = store_->ReportLines(bob, Report("ES", {100}), 1301, 1001);
  EXPECT_EQ(later.active_users, 1);
  ASSERT_EQ(later.lines.size(), 1u);
  EXPECT_EQ(later.lines[0].user_id, bob);
}

TEST_P(ZonedStore, ARevokedUsersLinesAreForgotten) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  store_->ReportLines(alice, Report("ES", {100}), 1000, 0);
  ASSERT_TRUE(store_->RevokeUser("alice", 1001));
  // The limit is 0, so age cannot be what removes alice's line; only the revocation can.
  const InstrumentSnapshot snapshot = store_->ReportLines(bob, Report("ES", {100}), 1002, 0);
  EXPECT_EQ(snapshot.active_users, 1);
  EXPECT_EQ(snapshot.lines.size(), 1u);
}

TEST_P(ZonedStore, TextsThatLookLikeSqlAreJustTexts) {
  const std::int64_t alice = AddUser("alice");
  const std::string instrument = "X'); DROP TABLE users; --";
  store_->ReportLines(alice, Report(instrument, {100}), 1000, 0);
  // One line, not two, shows that the second report matched the stored instrument name exactly and
  // replaced the first.
  EXPECT_EQ(store_->ReportLines(alice, Report(instrument, {100}), 1001, 0).lines.size(), 1u);
  EXPECT_EQ(store_->ListUsers().size(), 1u);
}

TEST_P(ZonedStore, TradeRecordsAreKeptOnceAcrossAReopening) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  // Two readable records around one that does not parse. Its control byte and its 0xFF, which is
  // never valid UTF-8, must come back from the store unchanged.
  const std::string text =
      test::TradeRecordText(2, 59) + "junk\x01\xFF:" + test::TradeRecordText(3, 60, "1.00", -1);
  store_->StoreTradeRecords(alice, ParseTradeDataText(text), 1000);
  Reopen();
  store_->StoreTradeRecords(alice, ParseTradeDataText(text), 1016);
  // The same fill under another slot (a study started again) is the same fill.
  store_->StoreTradeRecords(alice, ParseTradeDataText(test::TradeRecordText(9, 59)), 1032);
  // Another user's identical fill is that user's.
  store_->StoreTradeRecords(bob, ParseTradeDataText(text), 1048);

  const std::vector<StoredTradeRecord> records = store_->TradeRecordsOf("alice");
  // Seven records were sent for alice (3 + 3 + 1), of which three are distinct.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].readable);
  // The stored raw text lacks the closing ':', so it is added for the comparison. Slot 2 and the
  // time 1000 show that the first arrival is the one kept.
  EXPECT_EQ(records[0].raw + ":", test::TradeRecordText(2, 59));
  EXPECT_EQ(records[0].received_at, 1000);
  EXPECT_FALSE(records[1].readable);
  EXPECT_EQ(records[1].raw, "junk\x01\xFF");
  EXPECT_TRUE(records[2].readable);
  EXPECT_EQ(store_->TradeRecordsOf("bob").size(), 3u);
}

TEST_P(ZonedStore, AFillReportedFirstWithoutItsOrderGainsIt) {
  const std::int64_t alice = AddUser("alice");
  // An order index of -1 writes the record without its order part.
  store_->StoreTradeRecords(alice, ParseTradeDataText(test::TradeRecordText(2, 59, "98.50", -1)),
                            1000);
  store_->StoreTradeRecords(alice, ParseTradeDataText(test::TradeRecordText(2, 59, "98.50", 31)),
                            1016);
  // Once it has an order part, another one does not replace it.
  store_->StoreTradeRecords(
      alice, ParseTradeDataText(test::TradeRecordText(2, 59, "98.50", 40, "x", "y")), 1032);
  const std::vector<StoredTradeRecord> records = store_->TradeRecordsOf("alice");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].raw + ":", test::TradeRecordText(2, 59, "98.50", 31));
  // Gaining the order part changes the raw text but not the time the fill first arrived.
  EXPECT_EQ(records[0].received_at, 1000);
}

}  // namespace
}  // namespace corvane::zoned
