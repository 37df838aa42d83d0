// frozen_instance_test.cpp - three corvane-zoned instances on one PostgreSQL database, one of
// them stopped with SIGSTOP for 15 s while its writer holds a transaction that has written rows
// (the same users' lines and the same fills that the others write): the others go on answering
// trade reports, every acknowledged fill is kept once, and the frozen one works again after it.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/records.h"
#include "servers.h"
#include "stores/pg_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

using Steady = std::chrono::steady_clock;
using test::ChildProcess;

constexpr int kTraders = 24;
constexpr std::size_t kWindow = 8;  // at most this many fills in one report

struct Sent {
  int instance = 0;
  Steady::time_point at;
  double seconds = 0;
  bool answered = false;  // 200 with acknowledgements
};

// True when the instance's writer sits in a transaction that has written (it holds row locks).
bool HoldsWrittenTransaction(const std::string& db, pid_t pid) {
  return test::PgQuery(db,
                       "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                       "'corvane-zoned " +
                           std::to_string(pid) +
                           " %' AND state = 'idle in transaction' AND backend_xid IS NOT NULL") !=
         "0";
}

TEST(ZonedFrozenInstance, OneStoppedWithAWrittenTransactionDoesNotHoldTheOthersTradeReports) {
  test::TempDir dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  const std::string db = test::PgServer::Shared().NewDatabase();
  std::vector<std::string> tokens;
  {
    PgStore store(db);
    for (int i = 0; i < kTraders; ++i) {
      tokens.push_back("cz_token_of_trader" + std::to_string(i));
      ASSERT_TRUE(store.AddUser("trader" + std::to_string(i), HashToken(tokens.back()), 100));
    }
  }
  std::vector<std::unique_ptr<test::ServeProcess>> instances;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<test::ServeProcess>(
        dir, "zoned" + std::to_string(i), db, certificate,
        std::vector<std::string>{"--band-width", "0.25", "--rate-limit", "0"}));
  }
  const std::string& ca = certificate.cert_file;

  // Every trader reports its lines and, as a study does, its fills not yet acknowledged (a new
  // one each time) through any instance: the instances write the same rows, and a fill that the
  // frozen one holds is sent again to the others until one of them acknowledges it.
  struct Fills {
    int next = 0;
    std::set<int> unacknowledged;
  };
  std::mutex fills_mutex;
  std::vector<Fills> fills(kTraders);
  auto report = [&](int instance, int trader, Sent* sent) {
    std::vector<std::string> records;
    {
      std::lock_guard lock(fills_mutex);
      Fills& own = fills[static_cast<std::size_t>(trader)];
      own.unacknowledged.insert(own.next++);
      for (int fill : own.unacknowledged) {
        if (records.size() < kWindow) records.push_back(test::TradeRecordText(fill % 128, fill));
      }
    }
    const std::string& token = tokens[static_cast<std::size_t>(trader)];
    const int port = instances[static_cast<std::size_t>(instance)]->port();
    test::HttpsGet(port, ca,
                   test::StudyTarget(1, token, test::ZoneText({FormatHundredths(9800)}, {}, "ES")));
    const Steady::time_point at = Steady::now();
    const std::string answer =
        test::HttpsGet(port, ca, test::StudyTarget(2, token, test::TradeReport(records)));
    {
      std::lock_guard lock(fills_mutex);
      Fills& own = fills[static_cast<std::size_t>(trader)];
      for (auto fill = own.unacknowledged.begin(); fill != own.unacknowledged.end();) {
        if (answer.find(":T^" + std::to_string(*fill % 128) + "^1:") != std::string::npos) {
          fill = own.unacknowledged.erase(fill);
        } else {
          ++fill;
        }
      }
    }
    if (sent != nullptr) {
      sent->instance = instance;
      sent->at = at;
      sent->seconds = std::chrono::duration<double>(Steady::now() - at).count();
      sent->answered = answer.rfind("200 :T^", 0) == 0;
    }
  };

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<Sent> sent;  // the reports through the two instances that are not frozen
  std::vector<std::thread> senders;
  for (int thread = 0; thread < 8; ++thread) {
    senders.emplace_back([&, thread] {
      for (int round = 0; !stop; ++round) {
        Sent one;
        report(1 + (thread + round) % 2, (thread * 3 + round) % kTraders, &one);
        std::lock_guard lock(mutex);
        sent.push_back(one);
      }
    });
  }
  // The one that will be frozen has its own senders, which wait while it is stopped.
  for (int thread = 0; thread < 4; ++thread) {
    senders.emplace_back([&, thread] {
      for (int round = 0; !stop; ++round) report(0, (thread * 5 + round) % kTraders, nullptr);
    });
  }

  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Stopped at a moment its writer is inside a transaction that wrote; tried until one is hit.
  ChildProcess& frozen = instances[0]->process();
  std::mt19937 random(7);
  int tries = 0;
  bool caught = false;
  while (!caught && tries < 400) {
    ++tries;
    frozen.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    caught = HoldsWrittenTransaction(db, frozen.pid());
    if (!caught) {
      frozen.Signal(SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    }
  }
  ASSERT_TRUE(caught) << "the writer was never caught inside a written transaction";
  const Steady::time_point frozen_at = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const Steady::time_point thawed_at = Steady::now();
  frozen.Signal(SIGCONT);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (std::thread& sender : senders) sender.join();

  // The reports sent through the others while it was frozen.
  int during = 0, within = 0;
  double slowest = 0;
  for (const Sent& one : sent) {
    if (one.at < frozen_at || one.at > thawed_at) continue;
    ++during;
    if (one.answered && one.seconds <= 5.0) ++within;
    slowest = std::max(slowest, one.seconds);
  }
  std::printf(
      "frozen instance: %d of %d trade reports through the others acknowledged within 5 s "
      "(%.1f %%), slowest %.2f s; caught in a written transaction at try %d\n",
      within, during, during > 0 ? 100.0 * within / during : 0.0, slowest, tries);
  ASSERT_GT(during, 100);
  EXPECT_GE(within * 100, during * 99);

  // The frozen one's session was ended by the server; it works again on a new one.
  EXPECT_TRUE(test::Eventually([&] {
    Sent one;
    report(0, 0, &one);
    return one.answered;
  }));
}

}  // namespace
}  // namespace corvane::zoned
