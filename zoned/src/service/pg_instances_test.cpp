// pg_instances_test.cpp - what the PostgreSQL store adds to the cases every store passes: services
// on one database answer one crowd and forget a revoked user together, a fill sent through
// several at once is kept once, a trade report is not held behind a line write, the store comes
// back after the database was away, and texts that are not UTF-8 are kept as they came.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/records.h"
#include "servers.h"
#include "service/service.h"
#include "stores/pg_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

// True once `condition` holds, tried for up to ten seconds.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::string TokenOf(const std::string& name) {
  return "cz_token_of_" + name;
}

class ZonedPgStore : public testing::Test {
 protected:
  std::int64_t AddUser(Store& store, const std::string& name) {
    EXPECT_TRUE(store.AddUser(name, HashToken(TokenOf(name)), 100));
    return store.FindActiveUser(HashToken(TokenOf(name))).value().id;
  }
  static ServiceConfig Config() {
    ServiceConfig config;
    config.bands.default_width = 25;
    config.rate_per_minute = 0;
    config.writer.lines_flush_interval = std::chrono::milliseconds(50);
    return config;
  }
  static std::string ZoneRequest(ZoneService& service, const std::string& user,
                                 const std::string& buy) {
    const ServiceAnswer answer = service.Handle(
        "GET", test::StudyTarget(1, TokenOf(user), test::ZoneText({buy}, {}, "ES")), "127.0.0.1");
    return std::to_string(answer.status) + " " + answer.body;
  }

  std::string uri_ = test::PgServer::Shared().NewDatabase();
  PgStore first_{uri_};
  PgStore second_{uri_};
  test::FakeClock clock_;
};

TEST_F(ZonedPgStore, ServicesOnOneDatabaseAnswerOneCrowd) {
  AddUser(first_, "alice");
  AddUser(first_, "bob");
  AddUser(first_, "carol");
  ZoneService one(first_, clock_, Config());
  ZoneService two(second_, clock_, Config());
  EXPECT_EQ(ZoneRequest(one, "alice", "98.60"), "200 :B^98.50^98.75^1^1^1^100:");
  // bob, through the other instance, is answered with alice's line once her report has come.
  EXPECT_TRUE(Eventually(
      [&] { return ZoneRequest(two, "bob", "98.70") == "200 :B^98.50^98.75^2^2^2^100:"; }));
  EXPECT_TRUE(Eventually(
      [&] { return ZoneRequest(one, "alice", "98.60") == "200 :B^98.50^98.75^2^2^2^100:"; }));

  // An instance started now begins with the crowd's lines: those the others have committed when
  // it starts, and those they commit behind their answers, which reach it soon after.
  PgStore third_store(uri_);
  ZoneService three(third_store, clock_, Config());
  EXPECT_TRUE(Eventually([&] {
    return ZoneRequest(three, "carol", "99.10") ==
           "200 :B^98.50^98.75^2^2^3^66:B^99.00^99.25^1^1^3^33:";
  }));

  // A revocation, made by the user command beside them, reaches every instance.
  ASSERT_TRUE(PgStore(uri_).RevokeUser("alice", 200));
  for (ZoneService* service : {&one, &two, &three}) {
    EXPECT_TRUE(Eventually([&] {
      return ZoneRequest(*service, "bob", "98.70") ==
             "200 :B^98.50^98.75^1^1^2^50:B^99.00^99.25^1^1^2^50:";
    }));
  }
  EXPECT_EQ(ZoneRequest(two, "alice", "98.60"), "200 NF");

  // Expiry is by report time, alike on every instance: only carol reports again, later.
  clock_.Advance(301);
  EXPECT_EQ(ZoneRequest(three, "carol", "99.10"), "200 :B^99.00^99.25^1^1^1^100:");
  EXPECT_TRUE(Eventually(
      [&] { return ZoneRequest(one, "carol", "99.10") == "200 :B^99.00^99.25^1^1^1^100:"; }));
}

// `user reissue` and `user delete` beside two instances: the old token is refused by both at
// their next users check, the new one served by both, and a deleted user leaves both crowds.
TEST_F(ZonedPgStore, AReissuedOrDeletedUserReachesEveryInstance) {
  AddUser(first_, "alice");
  AddUser(first_, "bob");
  ZoneService one(first_, clock_, Config());
  ZoneService two(second_, clock_, Config());
  EXPECT_EQ(ZoneRequest(one, "alice", "98.60"), "200 :B^98.50^98.75^1^1^1^100:");
  EXPECT_EQ(ZoneRequest(two, "bob", "99.10").substr(0, 4), "200 ");

  ASSERT_TRUE(PgStore(uri_).ReissueUser("alice", HashToken(TokenOf("alice again"))));
  for (ZoneService* service : {&one, &two}) {
    EXPECT_TRUE(Eventually([&] { return ZoneRequest(*service, "alice", "98.60") == "200 NF"; }));
    EXPECT_NE(ZoneRequest(*service, "alice again", "98.60"), "200 NF");
  }

  ASSERT_EQ(PgStore(uri_).DeleteUser("bob"), 0);
  for (ZoneService* service : {&one, &two}) {
    EXPECT_TRUE(Eventually([&] {
      return ZoneRequest(*service, "alice again", "98.60") == "200 :B^98.50^98.75^1^1^1^100:";
    }));
    EXPECT_EQ(ZoneRequest(*service, "bob", "99.10"), "200 NF");
  }
}

TEST_F(ZonedPgStore, AFillSentToSeveralInstancesAtOnceIsKeptOnce) {
  const std::int64_t alice = AddUser(first_, "alice");
  WriteBatch batch;
  batch.trades.push_back(
      {alice, 1000,
       ParseTradeDataText(test::TradeReport({test::TradeRecordText(2, 59), "junk:"}))});
  std::vector<std::thread> senders;
  for (PgStore* store : {&first_, &second_}) {
    for (int sender = 0; sender < 2; ++sender) {
      senders.emplace_back([&, store] {
        PgStore own(uri_);  // each sender an instance of its own, as behind a load balancer
        for (int i = 0; i < 10; ++i) own.Commit(batch);
        (void)store;
      });
    }
  }
  for (std::thread& sender : senders) sender.join();
  const std::vector<StoredTradeRecord> kept = first_.TradeRecordsOf("alice");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].readable);
  EXPECT_FALSE(kept[1].readable);
}

// Another session holds a user's line row (as an instance frozen inside its line write does):
// a trade report is acknowledged at once all the same, and the line report that waits for the
// row stays queued until it is written.
TEST_F(ZonedPgStore, ATradeReportIsNotHeldBehindALineWrite) {
  AddUser(first_, "alice");
  ZoneService one(first_, clock_, Config());
  ZoneRequest(one, "alice", "98.60");
  const std::string stored_buy = "SELECT array_to_string(buy, ',') FROM line_reports";
  ASSERT_TRUE(Eventually([&] { return test::PgQuery(uri_, stored_buy) == "9860"; }));
  PGconn* holder = PQconnectdb(uri_.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PQclear(PQexec(holder, "UPDATE line_reports SET change = change"));

  ZoneRequest(one, "alice", "98.70");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its write waits for the row
  const auto start = std::chrono::steady_clock::now();
  const ServiceAnswer answer = one.Handle(
      "GET",
      test::StudyTarget(2, TokenOf("alice"), test::TradeReport({test::TradeRecordText(1, 5)})),
      "127.0.0.1");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(std::to_string(answer.status) + " " + answer.body, "200 :T^1^1:");
  EXPECT_LT(took, std::chrono::milliseconds(1000));

  std::this_thread::sleep_for(std::chrono::seconds(4));  // past the lock timeout: a failed write
  EXPECT_EQ(test::PgQuery(uri_, stored_buy), "9860");
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  EXPECT_TRUE(Eventually([&] { return test::PgQuery(uri_, stored_buy) == "9870"; }))
      << "the line report waited in memory and is written once the row is free";
}

TEST_F(ZonedPgStore, BytesThatAreNotUtf8AreKeptAsTheyCame) {
  const std::int64_t alice = AddUser(first_, "alice");
  std::mutex mutex;
  std::vector<std::string> heard;
  second_.FollowLineReports(
      [&](const LineReport& report) {
        std::lock_guard lock(mutex);
        heard.push_back(report.report.instrument);
      },
      {});
  const std::string instrument = "\xFF\xFE|ES|\x80";
  WriteBatch batch;
  ZoneReport report;
  report.instrument = instrument;
  report.buy = {100};
  batch.lines.push_back({alice, 1000, report});
  batch.trades.push_back({alice, 1000, ParseTradeDataText(":\xC3\x28\x01odd|:")});
  first_.Commit(batch);
  const std::vector<LineReport> lines = second_.ActiveLineReports(0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].report.instrument, instrument);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return heard == std::vector<std::string>{instrument};
  }));
  second_.FollowLineReports({}, {});
  const std::vector<StoredTradeRecord> kept = second_.TradeRecordsOf("alice");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].raw, "\xC3\x28\x01odd|");
}

TEST_F(ZonedPgStore, TheStoreComesBackAfterTheDatabaseWasAway) {
  const std::int64_t alice = AddUser(first_, "alice");
  std::mutex mutex;
  std::vector<std::int64_t> heard;  // the reporting times the follower handed over
  second_.FollowLineReports(
      [&](const LineReport& report) {
        std::lock_guard lock(mutex);
        heard.push_back(report.reported_at);
      },
      {});
  auto heard_time = [&](std::int64_t time) {
    return Eventually([&] {
      std::lock_guard lock(mutex);
      return std::find(heard.begin(), heard.end(), time) != heard.end();
    });
  };
  WriteBatch batch;
  ZoneReport report;
  report.instrument = "ES";
  report.buy = {100};
  batch.lines.push_back({alice, 1000, report});
  first_.Commit(batch);
  EXPECT_TRUE(heard_time(1000));

  test::PgServer::Shared().Stop();
  EXPECT_FALSE(first_.Reachable());
  batch.trades.push_back(
      {alice, 1001, ParseTradeDataText(test::TradeReport({test::TradeRecordText(1, 5)}))});
  EXPECT_THROW(first_.Commit(batch), StoreError);
  test::PgServer::Shared().Start();

  EXPECT_TRUE(first_.Reachable());
  batch.lines[0].reported_at = 1002;
  first_.Commit(batch);
  EXPECT_EQ(second_.TradeRecordsOf("alice").size(), 1u);
  EXPECT_TRUE(heard_time(1002)) << "the follower listens again";
  second_.FollowLineReports({}, {});
}

}  // namespace
}  // namespace corvane::zoned
