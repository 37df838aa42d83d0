// pg_store_test.cpp - what the PostgreSQL store adds to the cases every store passes: several
// instances on one database share one crowd, keep each fill once, and come back after the
// database was away; texts that are not UTF-8 are kept as they came.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_store.h"
#include "records.h"
#include "servers.h"
#include "support.h"
#include "tokens.h"

namespace corvane::zoned {
namespace {

ZoneReport Report(const std::string& instrument, std::vector<std::int64_t> buy) {
  ZoneReport report;
  report.instrument = instrument;
  report.buy = std::move(buy);
  return report;
}

// True once `condition` holds, tried for up to five seconds.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 250; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class ZonedPgStore : public testing::Test {
 protected:
  std::int64_t AddUser(Store& store, const std::string& name) {
    EXPECT_TRUE(store.AddUser(name, HashToken("token of " + name), 100));
    return store.FindActiveUser(HashToken("token of " + name)).value().id;
  }

  std::string uri_ = test::PgServer::Shared().NewDatabase();
  PgStore first_{uri_};
  PgStore second_{uri_};
};

TEST_F(ZonedPgStore, InstancesOnOneDatabaseShareTheirLines) {
  const std::int64_t alice = AddUser(first_, "alice");
  const std::int64_t bob = AddUser(second_, "bob");
  first_.ReportLines(alice, Report("ES", {100, 200}), 1000, 0);
  // bob's report through the other instance sees alice's lines once the change has come.
  EXPECT_TRUE(Eventually(
      [&] { return second_.ReportLines(bob, Report("ES", {150}), 1001, 0).lines.size() == 3; }));
  EXPECT_TRUE(Eventually(
      [&] { return first_.ReportLines(alice, Report("ES", {100}), 1002, 0).active_users == 2; }));
  // A third instance started now loads what is there.
  PgStore third(uri_);
  const InstrumentSnapshot loaded =
      third.ReportLines(AddUser(third, "carol"), Report("ES", {}), 1003, 0);
  EXPECT_EQ(loaded.active_users, 3);
  EXPECT_EQ(loaded.lines.size(), 2u);
  // Expiry is by report time, alike on every instance: a report made exactly at the limit stays.
  EXPECT_EQ(second_.ReportLines(bob, Report("ES", {150}), 1400, 1002).active_users, 3);
  EXPECT_EQ(second_.ReportLines(bob, Report("ES", {150}), 1400, 1003).active_users, 2);
  EXPECT_EQ(third.ReportLines(bob, Report("ES", {150}), 1401, 1004).active_users, 1);
  EXPECT_TRUE(Eventually([&] {
    return first_.ReportLines(alice, Report("ES", {100}), 1402, 1004).active_users == 2;
  }));
}

TEST_F(ZonedPgStore, ARevocationReachesEveryInstance) {
  const std::int64_t alice = AddUser(first_, "alice");
  const std::int64_t bob = AddUser(first_, "bob");
  first_.ReportLines(alice, Report("ES", {100}), 1000, 0);
  ASSERT_TRUE(Eventually(
      [&] { return second_.ReportLines(bob, Report("ES", {100}), 1001, 0).active_users == 2; }));
  ASSERT_TRUE(PgStore(uri_).RevokeUser("alice", 1002));
  EXPECT_TRUE(Eventually(
      [&] { return second_.ReportLines(bob, Report("ES", {100}), 1003, 0).active_users == 1; }));
  EXPECT_FALSE(second_.FindActiveUser(HashToken("token of alice")).has_value());
}

TEST_F(ZonedPgStore, AFillSentToSeveralInstancesAtOnceIsKeptOnce) {
  const std::int64_t alice = AddUser(first_, "alice");
  const std::string text = test::TradeReport({test::TradeRecordText(2, 59), "junk:"});
  const std::vector<TradeRecord> records = ParseTradeDataText(text);
  std::vector<std::thread> senders;
  for (PgStore* store : {&first_, &second_, &first_, &second_}) {
    senders.emplace_back([&, store] {
      for (int i = 0; i < 10; ++i) store->StoreTradeRecords(alice, records, 1000 + i);
    });
  }
  for (std::thread& sender : senders) sender.join();
  const std::vector<StoredTradeRecord> kept = first_.TradeRecordsOf("alice");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].readable);
  EXPECT_FALSE(kept[1].readable);
}

TEST_F(ZonedPgStore, BytesThatAreNotUtf8AreKeptAsTheyCame) {
  const std::int64_t alice = AddUser(first_, "alice");
  const std::string instrument = "\xFF\xFE|ES|\x80";
  first_.ReportLines(alice, Report(instrument, {100}), 1000, 0);
  EXPECT_EQ(first_.ReportLines(alice, Report(instrument, {200}), 1001, 0).lines.size(), 1u);
  PgStore reopened(uri_);
  EXPECT_EQ(
      reopened.ReportLines(AddUser(reopened, "bob"), Report(instrument, {}), 1002, 0).active_users,
      2);
  first_.StoreTradeRecords(alice, ParseTradeDataText(":\xC3\x28\x01odd:"), 1000);
  const std::vector<StoredTradeRecord> kept = first_.TradeRecordsOf("alice");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].raw, "\xC3\x28\x01odd");
}

TEST_F(ZonedPgStore, TheStoreComesBackAfterTheDatabaseWasAway) {
  const std::int64_t alice = AddUser(first_, "alice");
  const std::int64_t bob = AddUser(first_, "bob");
  first_.ReportLines(alice, Report("ES", {100}), 1000, 0);
  test::PgServer::Shared().Stop();
  EXPECT_FALSE(first_.Reachable());
  EXPECT_THROW(first_.FindActiveUser(HashToken("token of alice")), StoreError);
  EXPECT_THROW(
      first_.StoreTradeRecords(
          alice, ParseTradeDataText(test::TradeReport({test::TradeRecordText(1, 5)})), 1001),
      StoreError);
  // bob reports through the other instance while the first one cannot hear it.
  test::PgServer::Shared().Start();
  EXPECT_TRUE(first_.Reachable());
  second_.ReportLines(bob, Report("ES", {100}), 1002, 0);
  EXPECT_TRUE(Eventually(
      [&] { return first_.ReportLines(alice, Report("ES", {100}), 1003, 0).active_users == 2; }));
  first_.StoreTradeRecords(
      alice, ParseTradeDataText(test::TradeReport({test::TradeRecordText(1, 5)})), 1004);
  EXPECT_EQ(second_.TradeRecordsOf("alice").size(), 1u);
}

}  // namespace
}  // namespace corvane::zoned
