// snapshot_instances_test.cpp - three instances of corvane-zoned serve on one PostgreSQL
// database take the crowd's snapshots together: exactly one snapshot per instrument and moment,
// none missing, whichever instances run.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers.h"
#include "support.h"

namespace corvane::zoned {
namespace {

TEST(ZonedSnapshotInstances, ThreeInstancesTakeOneSnapshotPerInstrumentAndMoment) {
  test::TempDir dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  const std::string db = test::PgServer::Shared().NewDatabase();
  std::vector<std::string> tokens;
  for (const char* name : {"alice", "bob", "carol"}) {
    std::string token;
    ASSERT_EQ(test::RunCommand({CZ_ZONED_BINARY, "user", "add", name, "--db", db}, &token), 0);
    tokens.push_back(token.substr(0, token.find('\n')));
  }
  std::vector<std::unique_ptr<test::ServeProcess>> instances;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<test::ServeProcess>(
        dir, "serve" + std::to_string(i), db, certificate,
        std::vector<std::string>{"--snapshot-interval", "1", "--band-width", "0.25"}));
  }
  // Each trader reports two instruments through an instance of their own.
  for (int i = 0; i < 3; ++i) {
    for (const char* instrument : {"ES", "NQ"}) {
      const std::string answer = test::HttpsGet(
          instances[i]->port(), certificate.cert_file,
          test::StudyTarget(1, tokens[i], test::ZoneText({"98.60"}, {}, instrument)));
      EXPECT_EQ(answer.rfind("200 :", 0), 0u) << answer;
    }
  }
  // Every instance holds the three reports (through the database's notifications), then five
  // intervals pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string from = test::PgQuery(db, "SELECT extract(epoch FROM now())::bigint");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (auto& instance : instances) instance->process().Signal(SIGTERM);
  for (auto& instance : instances) EXPECT_EQ(instance->process().Wait(std::chrono::seconds(10)), 0);

  const std::string where = " FROM zone_snapshots WHERE taken_at >= " + from;
  // Per instrument: as many rows as moments, the moments one second apart without a gap, and
  // the whole crowd in each.
  for (const char* instrument : {"ES", "NQ"}) {
    SCOPED_TRACE(instrument);
    const std::string of = where + " AND instrument = '" + instrument + "'::bytea";
    const int rows = std::stoi(test::PgQuery(db, "SELECT count(*)" + of));
    EXPECT_GE(rows, 4);
    EXPECT_EQ(test::PgQuery(db, "SELECT count(DISTINCT taken_at)" + of), std::to_string(rows));
    EXPECT_EQ(test::PgQuery(db, "SELECT max(taken_at) - min(taken_at) + 1" + of),
              std::to_string(rows));
    EXPECT_EQ(test::PgQuery(db, "SELECT min(active_users)" + of), "3");
  }
  for (auto& instance : instances) {
    EXPECT_EQ(instance->Errors().find("snapshot not recorded"), std::string::npos)
        << instance->Errors();
  }
}

}  // namespace
}  // namespace corvane::zoned
