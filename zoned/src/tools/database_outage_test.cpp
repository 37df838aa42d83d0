// database_outage_test.cpp - corvane-zoned while its PostgreSQL database is away: three instances
// behind haproxy (deploy/haproxy.cfg) answer zone data from memory through an outage of 30 s
// (alive, not ready), trade reports are answered with an error at once and acknowledged again
// after it, and the line reports of that time are written once the database answers; one
// instance on a database that hangs (its processes stopped) answers zone data at once, trade
// reports with an error well within a study's cycle, and says it is not ready.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers.h"
#include "stores/pg_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

class ZonedDatabaseOutage : public testing::Test {
 protected:
  void SetUp() override {
    PgStore store(db_);
    ASSERT_TRUE(store.AddUser("alice", HashToken(token_), 100));
  }
  std::string Zone(int port, const std::string& buy) {
    return test::HttpsGet(port, certificate_.cert_file,
                          test::StudyTarget(1, token_, test::ZoneText({buy}, {}, "ES")));
  }
  std::string Fill(int port, int index,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return test::HttpsGet(
        port, certificate_.cert_file,
        test::StudyTarget(2, token_, test::TradeReport({test::TradeRecordText(1, index)})), limit);
  }
  std::string StoredBuy() {
    return test::PgQuery(db_, "SELECT array_to_string(buy, ',') FROM line_reports");
  }

  test::TempDir dir_;
  test::TestCertificate certificate_ = test::MakeTestCertificate(dir_);
  test::PgServer& postgres_ = test::PgServer::Shared();
  std::string db_ = postgres_.NewDatabase();
  std::string token_ = "cz_token_of_alice";
  const std::vector<std::string> args_ = {"--band-width", "0.25", "--rate-limit", "0"};
};

TEST_F(ZonedDatabaseOutage, ZoneDataIsAnsweredThroughHaproxyFromMemoryFor30Seconds) {
  std::vector<std::unique_ptr<test::ServeProcess>> instances;
  std::vector<int> ports, admin_ports;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<test::ServeProcess>(dir_, "zoned" + std::to_string(i), db_,
                                                             certificate_, args_));
    ports.push_back(instances.back()->port());
    admin_ports.push_back(instances.back()->admin_port());
  }
  const test::Haproxy haproxy(dir_, ports, admin_ports);
  const std::string zones = "200 :B^98.50^98.75^1^1^1^100:";
  EXPECT_TRUE(test::Eventually([&] { return Zone(haproxy.port(), "98.60") == zones; }));
  EXPECT_EQ(Fill(haproxy.port(), 1), "200 :T^1^1:");

  postgres_.Stop();
  const Steady::time_point down = Steady::now();
  int asked = 0, answered = 0, cut = 0, trade_reports = 0;
  double slowest_error = 0;
  while (SecondsSince(down) < 30) {
    ++asked;
    // The line moves during the outage: answered from memory, written after it.
    // A request under way on an instance as haproxy takes it out of "ready" (its check says 503
    // within the first second or two) is cut with the instance's connections; every other one
    // is answered.
    const double at = SecondsSince(down);
    const std::string zone_answer = Zone(haproxy.port(), "98.70");
    if (zone_answer == zones) {
      ++answered;
    } else if (at < 2.0) {
      ++cut;
    } else {
      ADD_FAILURE() << "at " << at << " s: " << zone_answer << "\n" << haproxy.Log();
    }
    if (asked % 25 == 0) {
      const Steady::time_point sent = Steady::now();
      const std::string answer = Fill(haproxy.port(), 2);
      slowest_error = std::max(slowest_error, SecondsSince(sent));
      EXPECT_EQ(answer.rfind("500", 0), 0u) << "never acknowledged before its commit: " << answer;
      ++trade_reports;
    }
    if (asked == 20) {
      for (int port : admin_ports) {
        EXPECT_EQ(test::HttpGet(port, "/readyz"), "503 the store does not answer\n");
        EXPECT_EQ(test::HttpGet(port, "/healthz"), "200 ok\n");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  postgres_.Start();
  const Steady::time_point up = Steady::now();
  std::printf(
      "database outage of 30 s: %d of %d zone data requests through haproxy answered (%.1f %%), "
      "%d cut as their instance left the ready backend; %d trade reports answered 500, the "
      "slowest in %.2f s\n",
      answered, asked, 100.0 * answered / asked, cut, trade_reports, slowest_error);
  EXPECT_LE(cut, 3) << "at most one request under way on each instance as it leaves";
  EXPECT_EQ(answered + cut, asked);

  for (int port : admin_ports) {
    EXPECT_TRUE(test::Eventually([&] { return test::HttpGet(port, "/readyz") == "200 ready\n"; }));
  }
  std::printf("ready again %.2f s after the database\n", SecondsSince(up));
  EXPECT_EQ(Fill(haproxy.port(), 2), "200 :T^1^1:");
  EXPECT_TRUE(test::Eventually([&] { return StoredBuy() == "9870"; }))
      << "the line report of the outage waited in memory: " << StoredBuy();
  EXPECT_NE(haproxy.Log().find("ready/zoned1 is DOWN"), std::string::npos) << haproxy.Log();
  EXPECT_EQ(haproxy.Log().find("alive/zoned1 is DOWN"), std::string::npos) << haproxy.Log();
}

TEST_F(ZonedDatabaseOutage, ADatabaseThatHangsHoldsNoAnswerPastTheStudysCycle) {
  test::ServeProcess serve(dir_, "serve", db_, certificate_, args_);
  EXPECT_EQ(Zone(serve.port(), "98.60"), "200 :B^98.50^98.75^1^1^1^100:");
  EXPECT_EQ(Fill(serve.port(), 1), "200 :T^1^1:");

  postgres_.SignalAll(SIGSTOP);
  Steady::time_point sent = Steady::now();
  EXPECT_EQ(Zone(serve.port(), "98.70"), "200 :B^98.50^98.75^1^1^1^100:");
  const double zone_seconds = SecondsSince(sent);
  EXPECT_LT(zone_seconds, 1.0) << "zone data never waits for the database";
  EXPECT_TRUE(test::Eventually(
      [&] {
        return test::HttpGet(serve.admin_port(), "/readyz") == "503 the store does not answer\n";
      },
      std::chrono::seconds(3)));
  EXPECT_EQ(test::HttpGet(serve.admin_port(), "/healthz"), "200 ok\n");
  sent = Steady::now();
  const std::string answer = Fill(serve.port(), 2, std::chrono::seconds(20));
  const double trade_seconds = SecondsSince(sent);
  postgres_.SignalAll(SIGCONT);
  std::printf("database hung: zone data answered in %.3f s, a trade report answered %s in %.2f s\n",
              zone_seconds, answer.substr(0, 3).c_str(), trade_seconds);
  EXPECT_EQ(answer.rfind("500", 0), 0u) << answer;
  EXPECT_LT(trade_seconds, 12.0) << "a study sends again every 16 s";

  EXPECT_TRUE(test::Eventually(
      [&] { return test::HttpGet(serve.admin_port(), "/readyz") == "200 ready\n"; }));
  EXPECT_TRUE(test::Eventually([&] { return Fill(serve.port(), 2) == "200 :T^1^1:"; }));
  EXPECT_TRUE(test::Eventually([&] { return StoredBuy() == "9870"; })) << StoredBuy();
}

}  // namespace
}  // namespace corvane::zoned
