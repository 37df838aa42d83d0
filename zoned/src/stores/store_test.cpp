// store_test.cpp - the stores, SQLite and PostgreSQL, through one table of cases: schema and
// migration, users, the replacing and forgetting of level lines, trade records kept once, across
// a reopening too.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/records.h"
#include "servers.h"
#include "stores/pg_store.h"
#include "stores/sqlite_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

// Runs one set of cases against two database engines through the Store interface, so that both are
// held to the same behaviour. The fixture opens a fresh database for a case, and its helpers add
// users, commit line reports and read them back; a case that must prove something is on disk
// destroys the store and opens the same database again. Two further cases are for SQLite alone and
// look at the file through a second connection, which is also how a file is made to look older or
// newer than the build. Times are small made-up Unix seconds passed in as arguments, so no case
// depends on the clock.
enum class StoreKind { kSqlite, kPostgres };

// Each case runs on a fresh SQLite file and on a fresh PostgreSQL database.
class ZonedStore : public testing::TestWithParam<StoreKind> {
 protected:
  // Gives the same path throughout a case, so a second Open reaches the database the first one
  // made.
  std::string db_file() const { return dir_.File("zones.db"); }
  std::unique_ptr<Store> Open() {
    if (GetParam() == StoreKind::kSqlite) return std::make_unique<SqliteStore>(db_file());
    // The database is made on the first call and its URI kept; a new one per call would leave
    // Reopen, and the cases that open a second store, looking at an empty database.
    if (pg_uri_.empty()) pg_uri_ = test::PgServer::Shared().NewDatabase();
    return std::make_unique<PgStore>(pg_uri_);
  }
  void Reopen() {
    // The old store is destroyed before the new one opens, so what a case reads afterwards comes
    // from the database and not from anything the old object held in memory.
    store_.reset();
    store_ = Open();
  }
  // The version is not part of the Store interface, hence the casts. The pointer form gives null
  // for the other store, and the reference form after it throws std::bad_cast if the store is
  // neither kind.
  int SchemaVersion() {
    if (auto* sqlite = dynamic_cast<SqliteStore*>(store_.get())) return sqlite->SchemaVersion();
    return dynamic_cast<PgStore&>(*store_).SchemaVersion();
  }
  int ExpectedSchemaVersion() const {
    return GetParam() == StoreKind::kSqlite ? SqliteStore::kSchemaVersion : PgStore::kSchemaVersion;
  }
  // Store::AddUser tells only whether the name was free, so the id is looked up by the token hash.
  // The token follows from the name ("token of alice"), which lets a case compute the same hash
  // again later. The user is created at 100. If the user is not found, value() throws and the case
  // fails there.
  std::int64_t AddUser(const std::string& name) {
    EXPECT_TRUE(store_->AddUser(name, HashToken("token of " + name), 100));
    return store_->FindActiveUser(HashToken("token of " + name)).value().id;
  }
  // Commits one line report (and the forgetting of those made before `forget_before`), then
  // reads back what the instrument's zones are made of.
  struct Line {
    std::int64_t user_id = 0;
    char side = 'B';
    std::int64_t price = 0;
  };
  // active_users counts reports, not lines, so a user whose report has no line still counts: one
  // report with two buy lines and one with none give active_users 2 and two lines.
  struct Snapshot {
    int active_users = 0;
    std::vector<Line> lines;
  };
  Snapshot ReportLines(std::int64_t user_id, const ZoneReport& report, std::int64_t now,
                       std::int64_t forget_before) {
    WriteBatch batch;
    batch.lines.push_back({user_id, now, report});
    batch.forget_lines_before = forget_before;
    // The batch holds no trade records, so no user can have had an unreadable one turned away and
    // the returned ids must be empty.
    EXPECT_TRUE(store_->Commit(batch).empty());
    Snapshot snapshot;
    // Read from the earliest time: what was forgotten must be gone from the file.
    for (const LineReport& kept :
         store_->ActiveLineReports(std::numeric_limits<std::int64_t>::min())) {
      // Reports of other instruments are skipped, so the counts below are for this instrument
      // alone. As a user has one report per instrument, counting reports counts users.
      if (kept.report.instrument != report.instrument) continue;
      ++snapshot.active_users;
      for (std::int64_t price : kept.report.buy)
        snapshot.lines.push_back({kept.user_id, 'B', price});
      for (std::int64_t price : kept.report.sell) {
        snapshot.lines.push_back({kept.user_id, 'S', price});
      }
    }
    return snapshot;
  }
  ZoneReport Report(const std::string& instrument, std::vector<std::int64_t> buy,
                    std::vector<std::int64_t> sell = {}) {
    ZoneReport report;
    report.instrument = instrument;
    report.buy = std::move(buy);
    report.sell = std::move(sell);
    return report;
  }

  // The order of these three members matters. The initializer of store_ calls Open, which uses
  // dir_ and pg_uri_, so both must be constructed first; on destruction the store goes first,
  // before the directory its file lies in.
  test::TempDir dir_;
  std::string pg_uri_;
  std::unique_ptr<Store> store_ = Open();
};

INSTANTIATE_TEST_SUITE_P(ZonedStores, ZonedStore,
                         testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         [](const testing::TestParamInfo<StoreKind>& kind) {
                           // Becomes the last part of the test's name, so a failure shows which
                           // store it came from.
                           return kind.param == StoreKind::kSqlite ? "Sqlite" : "Postgres";
                         });

// A value read from the file with a connection of its own.
std::string QueryOne(const std::string& file, const char* sql) {
  // The result is an empty string when the statement cannot be prepared, gives no row or gives a
  // null. Statements that return nothing, such as CREATE INDEX, go through here too, with the
  // result ignored. The open flags leave out SQLITE_OPEN_CREATE, so a missing file is not made by
  // accident.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string value;
  // The step is what runs the statement, even one that yields no row. Only the first row and its
  // first column are read.
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
    // Copied into the string here because SQLite frees the column's text when the statement is
    // finalized.
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  // The statement is finalized before the close: sqlite3_close refuses to close a connection that
  // still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(ZonedSqliteStore, SchemaIsMadeInAWalFileOnlyItsOwnerReads) {
  test::TempDir dir;
  const std::string file = dir.File("zones.db");
  auto store = std::make_unique<SqliteStore>(file);
  // WAL mode is recorded in the file itself, so another connection sees it.
  EXPECT_EQ(QueryOne(file, "PRAGMA journal_mode"), "wal");
  const auto permissions = std::filesystem::status(file).permissions();
  // Keeps just the group and other bits: a mode of 0600 leaves none, while 0640 would leave
  // group_read and fail.
  EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(ZonedSqliteStore, AVersionOneFileIsMigratedKeepingItsRows) {
  test::TempDir dir;
  const std::string file = dir.File("zones.db");
  {
    // The inner scope closes this store before the file is altered, so the one opened below starts
    // from the altered file.
    SqliteStore store(file);
    ASSERT_TRUE(store.AddUser("alice", HashToken("token of alice"), 100));
  }
  // What version 1 had and version 2 dropped.
  QueryOne(file, "CREATE INDEX level_lines_by_instrument ON level_lines (instrument)");
  // Setting the version back makes the next open take the file for a version 1 file and run the
  // migration on it.
  QueryOne(file, "PRAGMA user_version = 1");
  SqliteStore store(file);
  EXPECT_EQ(store.SchemaVersion(), SqliteStore::kSchemaVersion);
  // The count comes back as text. A query that failed would give an empty string, which does not
  // pass for "0".
  EXPECT_EQ(QueryOne(file,
                     "SELECT count(*) FROM sqlite_master WHERE name = "
                     "'level_lines_by_instrument'"),
            "0");
  EXPECT_EQ(store.ListUsers().size(), 1u);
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
  // The store is closed before the version is changed. Its opening in the fixture has already made
  // the schema, so there is a version to overwrite.
  store_.reset();
  if (GetParam() == StoreKind::kSqlite) {
    QueryOne(db_file(), "PRAGMA user_version = 99");
  } else {
    test::PgQuery(pg_uri_, "UPDATE corvane_schema SET version = 99");
  }
  try {
    Open();
    ADD_FAILURE() << "opened";
  } catch (const StoreError& error) {
    // The word in the message tells this refusal from another StoreError, such as one for a
    // database that cannot be opened.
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
  EXPECT_EQ(users[0].created_at, 100);
  // Still the time of the first revocation: the refused one at 400 did not overwrite it.
  EXPECT_EQ(users[0].revoked_at, 300);
}

TEST_P(ZonedStore, AReportReplacesTheUsersLinesOfThatInstrument) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  // A forget limit of 0 lies before the times used here, so nothing is dropped for its age.
  ReportLines(alice, Report("ES", {100, 200}, {300}), 1000, 0);
  ReportLines(alice, Report("NQ", {999}), 1000, 0);
  Snapshot snapshot = ReportLines(bob, Report("ES", {150}), 1001, 0);
  // Alice's three ES lines and bob's one make four; her NQ line is not in the snapshot.
  EXPECT_EQ(snapshot.active_users, 2);
  EXPECT_EQ(snapshot.lines.size(), 4u);

  // The new report has no buy price, so both of alice's earlier buy lines must go along with the
  // old sell line: 400 and bob's 150 remain.
  snapshot = ReportLines(alice, Report("ES", {}, {400}), 1002, 0);
  EXPECT_EQ(snapshot.active_users, 2) << "a user with no line is still an active user";
  ASSERT_EQ(snapshot.lines.size(), 2u);
  EXPECT_EQ(snapshot.lines[0].user_id, alice);
  EXPECT_EQ(snapshot.lines[0].side, 'S');
  EXPECT_EQ(snapshot.lines[0].price, 400);
  EXPECT_EQ(snapshot.lines[1].user_id, bob);
}

// A writer that comes late (an instance frozen, a commit retried) with an older report of the
// same user and instrument leaves the newer one in place; a report of the same second still
// replaces it.
TEST_P(ZonedStore, AnOlderReportWrittenLateDoesNotSetTheLinesBack) {
  const std::int64_t alice = AddUser("alice");
  ReportLines(alice, Report("ES", {200}), 1010, 0);
  // 1005 is before the stored 1010, so the commit succeeds but changes nothing.
  Snapshot snapshot = ReportLines(alice, Report("ES", {100}), 1005, 0);
  ASSERT_EQ(snapshot.lines.size(), 1u);
  EXPECT_EQ(snapshot.lines[0].price, 200);
  const std::vector<LineReport> kept = store_->ActiveLineReports(0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].reported_at, 1010);

  snapshot = ReportLines(alice, Report("ES", {300}), 1010, 0);
  ASSERT_EQ(snapshot.lines.size(), 1u);
  EXPECT_EQ(snapshot.lines[0].price, 300);
}

TEST_P(ZonedStore, ReportsOlderThanTheLimitAreForgotten) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  ReportLines(alice, Report("ES", {100}), 1000, 0);
  // A report made exactly at the limit is kept, one made before it is forgotten.
  EXPECT_EQ(ReportLines(bob, Report("ES", {100}), 1300, 1000).active_users, 2);
  // The limit moves from 1000 to 1001, which puts alice's report of 1000 just before it.
  const Snapshot later = ReportLines(bob, Report("ES", {100}), 1301, 1001);
  EXPECT_EQ(later.active_users, 1);
  ASSERT_EQ(later.lines.size(), 1u);
  EXPECT_EQ(later.lines[0].user_id, bob);
}

// However a report comes back (read at a start; from a store shared by instances, handed to a
// follower when it begins and as the report commits), each side's prices are in ascending order,
// whatever order the study sent them in.
TEST_P(ZonedStore, LinesComeBackInAscendingOrderEveryWay) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  ReportLines(alice, Report("ES", {300, 100, 200}, {50, 10}), 1000, 0);
  const std::vector<LineReport> read = store_->ActiveLineReports(0);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].report.buy, (std::vector<std::int64_t>{100, 200, 300}));
  EXPECT_EQ(read[0].report.sell, (std::vector<std::int64_t>{10, 50}));

  // A store that follows reports calls back on a thread of its own, so the vector is guarded while
  // following is on.
  std::mutex mutex;
  std::vector<LineReport> handed;
  store_->FollowLineReports(
      [&](const LineReport& report) {
        std::lock_guard lock(mutex);
        handed.push_back(report);
      },
      {});
  ReportLines(bob, Report("ES", {20, 10}, {90, 70, 80}), 1001, 0);
  // The SQLite store inherits the FollowLineReports that does nothing, so there is nothing to wait
  // for and the vector stays empty.
  if (GetParam() == StoreKind::kPostgres) {
    EXPECT_TRUE(test::Eventually([&] {
      std::lock_guard lock(mutex);
      return handed.size() >= 2;  // alice's when it began, bob's as it committed
    }));
  }
  // Following is stopped before the vector is read without the lock, and before the locals that
  // the callback refers to go out of scope.
  store_->FollowLineReports({}, {});
  for (const LineReport& report : handed) {
    SCOPED_TRACE(report.user_id);
    EXPECT_TRUE(std::is_sorted(report.report.buy.begin(), report.report.buy.end()));
    EXPECT_TRUE(std::is_sorted(report.report.sell.begin(), report.report.sell.end()));
  }
}

TEST_P(ZonedStore, ARevokedUsersLinesAreForgotten) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  ReportLines(alice, Report("ES", {100}), 1000, 0);
  ASSERT_TRUE(store_->RevokeUser("alice", 1001));
  // The forget limit is 0, so if alice's report is gone, it is through the revocation and not
  // through its age.
  const Snapshot snapshot = ReportLines(bob, Report("ES", {100}), 1002, 0);
  EXPECT_EQ(snapshot.active_users, 1);
  EXPECT_EQ(snapshot.lines.size(), 1u);
}

TEST_P(ZonedStore, TextsThatLookLikeSqlAreJustTexts) {
  const std::int64_t alice = AddUser("alice");
  const std::string instrument = "X'); DROP TABLE users; --";
  ReportLines(alice, Report(instrument, {100}), 1000, 0);
  // One line, not two, shows that the second report matched the stored instrument text exactly and
  // replaced the first.
  EXPECT_EQ(ReportLines(alice, Report(instrument, {100}), 1001, 0).lines.size(), 1u);
  EXPECT_EQ(store_->ListUsers().size(), 1u);
}

TEST_P(ZonedStore, TradeRecordsAreKeptOnceAcrossAReopening) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  // A fill, an unreadable record with a control byte and a byte that is not valid UTF-8, and a
  // fill without an order part. The junk must come back byte for byte.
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
  // Seven records were sent for alice (three, three again, and one), of which three are distinct.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].readable);
  // The kept text lacks the closing colon that the helper writes. It is still the first text, with
  // slot 2 and not the later 9.
  EXPECT_EQ(records[0].raw + ":", test::TradeRecordText(2, 59));
  EXPECT_EQ(records[0].received_at, 1000);
  EXPECT_FALSE(records[1].readable);
  EXPECT_EQ(records[1].raw, "junk\x01\xFF");
  EXPECT_TRUE(records[2].readable);
  EXPECT_EQ(store_->TradeRecordsOf("bob").size(), 3u);
}

TEST_P(ZonedStore, AFillReportedFirstWithoutItsOrderGainsIt) {
  const std::int64_t alice = AddUser("alice");
  // The -1 makes a record without an order part; the next report of the same fill brings order 31.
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
  // The text gained the order part, but the time stays that of the first report.
  EXPECT_EQ(records[0].received_at, 1000);
}

TEST_P(ZonedStore, OneCommitHoldsTheReportsOfManyUsers) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  ASSERT_TRUE(store_->RevokeUser("bob", 150));
  const std::int64_t carol = AddUser("carol");
  WriteBatch batch;
  batch.lines.push_back({alice, 1000, Report("ES", {100})});
  batch.lines.push_back({bob, 1000, Report("ES", {200})});  // revoked: left out
  batch.lines.push_back({carol, 1001, Report("NQ", {}, {300})});
  batch.trades.push_back({alice, 1000, ParseTradeDataText(test::TradeRecordText(1, 10))});
  batch.trades.push_back({carol, 1000, ParseTradeDataText(test::TradeRecordText(1, 10))});
  // Leaving out bob's lines is not reported: the returned ids concern unreadable trade records
  // alone.
  EXPECT_TRUE(store_->Commit(batch).empty());
  Reopen();
  const std::vector<LineReport> lines = store_->ActiveLineReports(1000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].user_id, alice);
  EXPECT_EQ(lines[0].report.buy, std::vector<std::int64_t>{100});
  EXPECT_EQ(lines[1].user_id, carol);
  EXPECT_EQ(lines[1].report.sell, std::vector<std::int64_t>{300});
  EXPECT_EQ(store_->ActiveLineReports(1001).size(), 1u) << "only those made at 1001 or later";
  EXPECT_EQ(store_->TradeRecordsOf("alice").size(), 1u);
  EXPECT_EQ(store_->TradeRecordsOf("carol").size(), 1u);
}

TEST_P(ZonedStore, UnreadableRecordsAreKeptUpToTheBoundPerUser) {
  const std::int64_t alice = AddUser("alice");
  const std::int64_t bob = AddUser("bob");
  // Makes records numbered from `from`: junk(0, 2) parses ":junk 0:junk 1:". The number makes each
  // text distinct, so overlapping ranges produce repetitions on purpose.
  auto junk = [](int from, int count) {
    std::string text = ":";
    for (int i = from; i < from + count; ++i) text += "junk " + std::to_string(i) + ":";
    return ParseTradeDataText(text);
  };
  const auto bound = static_cast<int>(kMaxUnreadableRecordsPerUser);
  WriteBatch batch;
  // With the bound at 100 this stores junk 0 to junk 98, one short of it.
  batch.trades.push_back({alice, 1000, junk(0, bound - 1)});
  EXPECT_TRUE(store_->Commit(batch).empty());
  // The last one within the bound, a repetition, then new ones past it and a fill.
  batch.trades = {{alice, 1016, junk(bound - 1, 3)}, {alice, 1016, junk(0, 1)}};
  batch.trades.push_back({alice, 1016, ParseTradeDataText(test::TradeRecordText(1, 10))});
  batch.trades.push_back({bob, 1016, junk(0, 2)});
  // Two of alice's records were turned away, yet her id comes once; bob, well within his own
  // bound, is not named.
  EXPECT_EQ(store_->Commit(batch), std::vector<std::int64_t>{alice});
  Reopen();
  batch.trades = {{alice, 1032, junk(0, 1)}};
  EXPECT_TRUE(store_->Commit(batch).empty()) << "a repetition of a kept record is no loss";
  batch.trades = {{alice, 1032, junk(5000, 1)}};
  EXPECT_EQ(store_->Commit(batch), std::vector<std::int64_t>{alice})
      << "the bound holds after a reopening";

  const std::vector<StoredTradeRecord> records = store_->TradeRecordsOf("alice");
  // The 100 unreadable records and the one fill, which does not count towards the bound.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(bound) + 1);
  EXPECT_EQ(records[static_cast<std::size_t>(bound) - 1].raw, "junk " + std::to_string(bound - 1));
  EXPECT_TRUE(records.back().readable) << "fills are kept past the bound";
  EXPECT_EQ(store_->TradeRecordsOf("bob").size(), 2u) << "the bound is per user";
}

TEST_P(ZonedStore, TheUsersVersionMovesWithChangesFromAnyConnection) {
  const std::int64_t first = store_->UsersVersion();
  EXPECT_EQ(store_->UsersVersion(), first) << "nothing changed";
  const std::int64_t alice = AddUser("alice");
  const std::int64_t after_add = store_->UsersVersion();
  EXPECT_NE(after_add, first);
  // Another process's revocation, through a connection of its own.
  {
    // A second store on the same database stands in for another process. SQLite's data_version
    // reports just the commits of other connections, so this and the add above test the two
    // sources of the version separately.
    const std::unique_ptr<Store> other = Open();
    ASSERT_TRUE(other->AddUser("bob", HashToken("token of bob"), 200));
  }
  const std::int64_t after_other = store_->UsersVersion();
  EXPECT_NE(after_other, after_add);
  const std::vector<ActiveUser> users = store_->ActiveUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].user.id, alice);
  EXPECT_EQ(users[0].token_hash, HashToken("token of alice"));
  {
    const std::unique_ptr<Store> other = Open();
    ASSERT_TRUE(other->RevokeUser("alice", 300));
  }
  // Compared with the value read after bob was added, so the revocation alone must move it.
  EXPECT_NE(store_->UsersVersion(), after_other);
  ASSERT_EQ(store_->ActiveUsers().size(), 1u);
  EXPECT_EQ(store_->ActiveUsers()[0].user.name, "bob");
}

}  // namespace
}  // namespace corvane::zoned
