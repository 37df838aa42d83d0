// crash_test.cpp - corvane-zoned killed with SIGKILL in the middle of a stream of trade data
// reports over HTTPS: every fill it acknowledged is in the database afterwards, once, and the
// reports sent again after a restart (as studies send what was not acknowledged) store nothing
// twice.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/records.h"
#include "stores/sqlite_store.h"
#include "support.h"

namespace corvane::zoned {
namespace {

const std::string kBinary = CZ_ZONED_BINARY;

class ZonedCrash : public testing::Test {
 protected:
  std::string db() const { return dir_.File("zones.db"); }

  std::string AddUser(const std::string& name) {
    std::string out;
    EXPECT_EQ(test::RunCommand({kBinary, "user", "add", name, "--db", db()}, &out), 0);
    return out.substr(0, out.find('\n'));
  }

  // Starts `serve` with no rate limit on a free port; the port once it listens, else 0.
  int StartServe(std::unique_ptr<test::ChildProcess>& child, const std::string& name) {
    const std::string port_file = dir_.File(name + ".port");
    child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kBinary, "serve", "--db", db(), "--cert", certificate_.cert_file,
                                 "--key", certificate_.key_file, "--listen", "127.0.0.1:0",
                                 "--port-file", port_file, "--rate-limit", "0", "--access-log",
                                 dir_.File(name + ".log")},
        dir_.File(name + ".out"), dir_.File(name + ".err"));
    for (int i = 0; i < 1000; ++i) {
      const std::string port = test::ReadFile(port_file);
      if (!port.empty()) return std::stoi(port);
      if (child->Wait(std::chrono::milliseconds(20))) break;
    }
    return 0;
  }

  std::unique_ptr<httplib::SSLClient> Client(int port) {
    auto client = std::make_unique<httplib::SSLClient>("localhost", port);
    client->set_ca_cert_path(certificate_.cert_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_url_encode(false);
    client->set_keep_alive(true);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(10, 0);
    return client;
  }

  // The fill indexes kept for a user, with how often each is kept.
  std::map<int, int> KeptFills(SqliteStore& store, const std::string& user) {
    std::map<int, int> kept;
    for (const StoredTradeRecord& record : store.TradeRecordsOf(user)) {
      const std::vector<TradeRecord> read = ParseTradeDataText(record.raw);
      if (read.size() == 1 && read[0].fill) ++kept[read[0].fill->fill_index];
    }
    return kept;
  }

  test::TempDir dir_;
  test::TestCertificate certificate_ = test::MakeTestCertificate(dir_);
};

// Each report carries two new fills (slots 0 and 1); it is acknowledged whole or not at all.
std::string Report(int fill) {
  return test::TradeReport({test::TradeRecordText(0, fill), test::TradeRecordText(1, fill + 1)});
}

TEST_F(ZonedCrash, EveryAcknowledgedFillSurvivesASigkillOnce) {
  constexpr int kSenders = 4;
  std::vector<std::string> tokens;
  for (int user = 0; user < kSenders; ++user)
    tokens.push_back(AddUser("user" + std::to_string(user)));

  std::unique_ptr<test::ChildProcess> serve;
  const int port = StartServe(serve, "first");
  ASSERT_GT(port, 0) << test::ReadFile(dir_.File("first.err"));

  struct Sent {
    std::mutex mutex;
    std::vector<int> acknowledged, unanswered;  // first fill index of each report
  };
  std::vector<Sent> sent(kSenders);
  std::atomic<int> acknowledged_total{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int user = 0; user < kSenders; ++user) {
    senders.emplace_back([&, user] {
      auto client = Client(port);
      for (int fill = 0; !stop; fill += 2) {
        const std::string target = test::StudyTarget(2, tokens[user], Report(fill));
        const httplib::Result result = client->Get(target.c_str());
        const bool acknowledged =
            result && result->status == 200 && result->body == ":T^0^1:T^1^1:";
        std::lock_guard lock(sent[user].mutex);
        (acknowledged ? sent[user].acknowledged : sent[user].unanswered).push_back(fill);
        if (acknowledged) {
          ++acknowledged_total;
        } else if (!result) {
          return;  // the service is gone
        }
      }
    });
  }
  // Kill it while the reports stream in.
  for (int i = 0; i < 3000 && acknowledged_total < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  serve->Signal(SIGKILL);
  EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 128 + SIGKILL);
  stop = true;
  for (std::thread& sender : senders) sender.join();
  ASSERT_GE(acknowledged_total, 20) << test::ReadFile(dir_.File("first.err"));

  {
    // Straight after the kill: every acknowledged fill is on disk, once.
    SqliteStore store(db());
    for (int user = 0; user < kSenders; ++user) {
      const std::map<int, int> kept = KeptFills(store, "user" + std::to_string(user));
      for (int fill : sent[user].acknowledged) {
        for (int index : {fill, fill + 1}) {
          const auto found = kept.find(index);
          ASSERT_NE(found, kept.end()) << "user" << user << " fill " << index << " was lost";
          EXPECT_EQ(found->second, 1) << "user" << user << " fill " << index;
        }
      }
    }
  }

  // Started again, the service is sent every report once more, acknowledged or not, as studies
  // send what they did not see acknowledged: each is acknowledged and nothing is kept twice.
  const int second_port = StartServe(serve, "second");
  ASSERT_GT(second_port, 0) << test::ReadFile(dir_.File("second.err"));
  std::size_t resent = 0;
  for (int user = 0; user < kSenders; ++user) {
    auto client = Client(second_port);
    std::vector<int> all;
    for (const std::vector<int>* list : {&sent[user].acknowledged, &sent[user].unanswered}) {
      for (int fill : *list) all.insert(all.end(), {fill, fill + 1});
    }
    // Sixteen fills to a report, in slots 0 to 15.
    for (std::size_t first = 0; first < all.size(); first += 16) {
      std::vector<std::string> records;
      std::string acknowledgement = ":";
      for (std::size_t i = first; i < all.size() && i < first + 16; ++i) {
        const auto slot = static_cast<int>(i - first);
        records.push_back(test::TradeRecordText(slot, all[i]));
        acknowledgement += "T^" + std::to_string(slot) + "^1:";
      }
      const httplib::Result result =
          client->Get(test::StudyTarget(2, tokens[user], test::TradeReport(records)).c_str());
      ASSERT_TRUE(result) << "user" << user << " fill " << all[first];
      EXPECT_EQ(result->body, acknowledgement);
      resent += records.size();
    }
  }
  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 0);

  SqliteStore store(db());
  std::size_t fills = 0;
  for (int user = 0; user < kSenders; ++user) {
    const std::map<int, int> kept = KeptFills(store, "user" + std::to_string(user));
    std::set<int> expected;
    for (const std::vector<int>* list : {&sent[user].acknowledged, &sent[user].unanswered}) {
      for (int fill : *list) expected.insert({fill, fill + 1});
    }
    for (const auto& [index, times] : kept) {
      EXPECT_TRUE(expected.contains(index)) << "user" << user << " fill " << index;
      EXPECT_EQ(times, 1) << "user" << user << " fill " << index;
    }
    EXPECT_EQ(kept.size(), expected.size()) << "user" << user;
    fills += kept.size();
  }
  EXPECT_EQ(fills, resent);
}

}  // namespace
}  // namespace corvane::zoned
