// scale_test.cpp - a crowd session through haproxy (deploy/haproxy.cfg) and three corvane-zoned
// instances on one PostgreSQL database: every trader is answered the crowd's zones whichever
// instance answers, each fill is acknowledged and kept once, and an instance killed with SIGKILL
// in the middle loses nothing that was acknowledged.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/records.h"
#include "servers.h"
#include "stores/pg_store.h"
#include "stores/tokens.h"
#include "support.h"
#include "zones/band_index.h"

namespace corvane::zoned {
namespace {

struct Trader {
  std::string name, token;
  std::vector<std::string> buy, sell;  // the trader's lines
  std::set<int> unacknowledged;        // fill indexes the service has not acknowledged yet
};

TEST(ZonedScale, ACrowdThroughHaproxyKeepsItsZonesAndFillsWhenAnInstanceIsKilled) {
  test::TempDir dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  const std::string db = test::PgServer::Shared().NewDatabase();

  // Nine traders on one instrument; their lines overlap so that bands hold several users.
  constexpr int kTraders = 9;
  constexpr int kFills = 4;
  std::vector<Trader> traders;
  BandConfig bands;
  bands.default_width = 25;
  BandIndex expected(bands);
  {
    PgStore store(db);
    for (int i = 0; i < kTraders; ++i) {
      Trader trader;
      trader.name = "trader" + std::to_string(i);
      trader.token = "cz_token_of_" + trader.name;
      trader.buy = {FormatHundredths(9800 + 10 * (i % 4)), FormatHundredths(9700 + 30 * (i % 3))};
      trader.sell = {FormatHundredths(10100 + 20 * (i % 5))};
      for (int fill = 0; fill < kFills; ++fill) trader.unacknowledged.insert(10 + fill);
      ASSERT_TRUE(store.AddUser(trader.name, HashToken(trader.token), 100));
      const ZoneTextResult parsed =
          ParseZoneDataText(test::ZoneText(trader.buy, trader.sell, "ES"));
      expected.Apply(i + 1, parsed.report, 1000);
      traders.push_back(std::move(trader));
    }
  }
  const std::string crowd = expected.Answer("ES");

  std::vector<std::unique_ptr<test::ServeProcess>> instances;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<test::ServeProcess>(
        dir, "zoned" + std::to_string(i), db, certificate,
        std::vector<std::string>{"--band-width", "0.25", "--rate-limit", "0"}));
  }
  const test::Haproxy haproxy(
      dir, {instances[0]->port(), instances[1]->port(), instances[2]->port()},
      {instances[0]->admin_port(), instances[1]->admin_port(), instances[2]->admin_port()});
  const std::string& ca = certificate.cert_file;

  auto zone_request = [&](const Trader& trader) {
    return test::HttpsGet(
        haproxy.port(), ca,
        test::StudyTarget(1, trader.token, test::ZoneText(trader.buy, trader.sell, "ES")));
  };
  // One trade data report of the trader's fills not yet acknowledged, as a study sends it; the
  // acknowledged ones are taken off. The slot of a fill is its index.
  std::map<std::string, int> acknowledged;  // "trader/fill" -> times acknowledged
  auto report_fills = [&](Trader& trader) {
    if (trader.unacknowledged.empty()) return;
    std::vector<std::string> records;
    for (int fill : trader.unacknowledged) records.push_back(test::TradeRecordText(fill, fill));
    const std::string answer = test::HttpsGet(
        haproxy.port(), ca, test::StudyTarget(2, trader.token, test::TradeReport(records)));
    if (answer.rfind("200 :", 0) != 0) return;  // no answer: sent again next time
    for (auto fill = trader.unacknowledged.begin(); fill != trader.unacknowledged.end();) {
      if (answer.find(":T^" + std::to_string(*fill) + "^1:") != std::string::npos) {
        ++acknowledged[trader.name + "/" + std::to_string(*fill)];
        fill = trader.unacknowledged.erase(fill);
      } else {
        ++fill;
      }
    }
  };

  // Everyone reports; within a request cycle every trader is answered the whole crowd.
  for (const Trader& trader : traders) EXPECT_NE(zone_request(trader), "");
  for (const Trader& trader : traders) {
    EXPECT_TRUE(test::Eventually([&] { return zone_request(trader) == "200 " + crowd; },
                                 std::chrono::seconds(16)))
        << trader.name << ": " << zone_request(trader) << "\ncrowd: " << crowd;
  }

  // Fills go in, and zone requests, while one instance is killed with what it was doing.
  // As the studies do, every trader sends its fills again until they are acknowledged.
  auto all_acknowledged = [&] {
    return std::all_of(traders.begin(), traders.end(),
                       [](const Trader& trader) { return trader.unacknowledged.empty(); });
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0;
       round < 8 || (!all_acknowledged() && std::chrono::steady_clock::now() < give_up); ++round) {
    if (round == 3) {
      instances[0]->process().Signal(SIGKILL);
      instances[0]->process().Wait(std::chrono::seconds(10));
    }
    for (Trader& trader : traders) {
      report_fills(trader);
      zone_request(trader);
    }
  }
  for (const Trader& trader : traders) {
    EXPECT_TRUE(trader.unacknowledged.empty()) << trader.name << " has fills not acknowledged";
    EXPECT_TRUE(test::Eventually([&] { return zone_request(trader) == "200 " + crowd; },
                                 std::chrono::seconds(16)))
        << trader.name << " after the kill: " << zone_request(trader);
  }
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(kTraders * kFills));

  // Every acknowledged fill is kept, once.
  PgStore store(db);
  for (const Trader& trader : traders) {
    const std::vector<StoredTradeRecord> kept = store.TradeRecordsOf(trader.name);
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(kFills)) << trader.name;
    std::set<std::string> distinct;
    for (const StoredTradeRecord& record : kept) {
      EXPECT_TRUE(record.readable);
      distinct.insert(record.raw);
    }
    EXPECT_EQ(distinct.size(), kept.size()) << trader.name;
  }
  EXPECT_TRUE(test::Eventually([&] {
    return haproxy.Log().find("zoned1 is DOWN") != std::string::npos;
  })) << haproxy.Log();
}

}  // namespace
}  // namespace corvane::zoned
