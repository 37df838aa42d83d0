// service_test.cpp - the service's answers without HTTP: NF and NS, zone answers, forgetting,
// trade reports stored once and acknowledged, bad input answered without storing half a record,
// the rate limit, and input of any bytes.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/query.h"
#include "service/service.h"
#include "stores/forwarding_store.h"
#include "stores/sqlite_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

class ZonedService : public testing::Test {
 protected:
  ZonedService() { Start(); }

  void Start() {
    store_ = std::make_unique<SqliteStore>(dir_.File("zones.db"));
    service_ =
        std::make_unique<ZoneService>(*store_, clock_, config_, [this](std::string_view line) {
          std::lock_guard lock(errors_mutex_);
          errors_.emplace_back(line);
        });
  }
  // Closes and opens again on the same file, as a restart of the service does.
  void Restart() {
    service_.reset();
    store_.reset();
    Start();
  }
  std::string AddUser(const std::string& name) {
    const std::string token = GenerateToken();
    EXPECT_TRUE(store_->AddUser(name, HashToken(token), clock_.UnixSeconds()));
    return token;
  }
  ServiceAnswer Get(int type, const std::string& pass, const std::string& data) {
    return service_->Handle("GET", test::StudyTarget(type, pass, data), "127.0.0.1");
  }
  // The body of a 200 answer.
  std::string Answer(int type, const std::string& pass, const std::string& data) {
    const ServiceAnswer answer = Get(type, pass, data);
    EXPECT_EQ(answer.status, 200) << data;
    return answer.body;
  }

  test::TempDir dir_;
  test::FakeClock clock_;
  ServiceConfig config_ = [] {
    ServiceConfig config;
    config.bands.default_width = 25;
    config.rate_per_minute = 0;
    return config;
  }();
  std::mutex errors_mutex_;
  std::vector<std::string> errors_;  // written by the writer thread
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<ZoneService> service_;
};

std::string Hex(const TokenHash& hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : hash) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

TEST(ZonedTokens, TheHashIsSha256OfTheTokenOnEveryThread) {
  const struct {
    std::string token, sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(200, 'a'), "c2a908d98f5df987ade41b5fce213067efbcc21ef2240212a41e54b5e7c28ae5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(HashToken(c.token)), c.sha256) << c.token.size();
  // Each thread has a digest context of its own: hashing at once on several gives each the same.
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 500; ++round) {
        for (const auto& c : cases) wrong[t] += Hex(HashToken(c.token)) != c.sha256;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(ZonedService, UnknownRevokedOrEmptyPasswordsAreAnsweredNF) {
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  ASSERT_TRUE(store_->RevokeUser("bob", clock_.UnixSeconds()));
  const std::string zone_text = test::ZoneText({"98.50"}, {"101.25"}, "XYZ");
  for (const std::string& pass : {std::string(), std::string("Unset"), bob, alice + "x",
                                  alice.substr(0, alice.size() - 1), std::string("NF")}) {
    for (int type : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", password of " << pass.size());
      const ServiceAnswer answer = Get(type, pass, zone_text);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, "NF");
      EXPECT_EQ(answer.user, "");
    }
  }
  // Nothing of those requests was stored: alice is the only active user of XYZ.
  EXPECT_EQ(Answer(1, alice, zone_text), ":B^98.50^98.75^1^1^1^100:S^101.25^101.50^1^1^1^100:");
  EXPECT_TRUE(store_->TradeRecordsOf("bob").empty());
}

TEST_F(ZonedService, AnotherVersionIsAnsweredNSAndStoresNothing) {
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  for (const char* data : {":B^98.50:M^XYZ:V^004:", ":B^98.50:M^XYZ:V^:", ":B^98.50:M^XYZ:",
                           ":B^98.50:M^XYZ:V^03:", ":B^98.50:M^XYZ:V^003 :", ""}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(Answer(1, alice, data), "NS");
  }
  EXPECT_EQ(Answer(1, bob, ":M^XYZ:V^003:"), ":") << "alice's lines were not stored";
}

TEST_F(ZonedService, AServiceToldToTakeAnotherVersionAnswersTheOldOneNS) {
  config_.protocol_version = "004";
  Restart();
  const std::string alice = AddUser("alice");
  EXPECT_EQ(Answer(1, alice, ":B^98.50:M^XYZ:V^003:"), "NS");
  EXPECT_EQ(Answer(1, alice, ":B^98.50:M^XYZ:V^004:"), ":B^98.50^98.75^1^1^1^100:");
  EXPECT_EQ(Answer(2, alice, ":"), ":") << "a trade data report carries no version";
}

TEST_F(ZonedService, ZonesCountDistinctActiveUsers) {
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  const std::string carol = AddUser("carol");
  EXPECT_EQ(Answer(1, alice, test::ZoneText({"98.50", "98.60"}, {"101.25", "102.00"}, "XYZ")),
            ":B^98.50^98.75^2^1^1^100:S^101.25^101.50^1^1^1^100:S^102.00^102.25^1^1^1^100:");
  Answer(1, bob, test::ZoneText({"98.70"}, {"102.10"}, "XYZ"));
  Answer(1, bob, test::ZoneText({"5000.00"}, {"5010.00"}, "OTHER"));
  // Carol has no line near the others; she is still one of the three active users.
  EXPECT_EQ(Answer(1, carol, test::ZoneText({"90.00"}, {"110.00"}, "XYZ", "")),
            ":B^98.50^98.75^3^2^3^66:S^102.00^102.25^2^2^3^66:B^90.00^90.25^1^1^3^33:"
            "S^101.25^101.50^1^1^3^33:S^110.00^110.25^1^1^3^33:");
}

TEST_F(ZonedService, LinesNotReportedAgainAreForgotten) {
  config_.line_ttl_seconds = 60;
  Restart();
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  Answer(1, alice, test::ZoneText({"98.50"}, {}, "XYZ"));
  clock_.Advance(60);
  EXPECT_EQ(Answer(1, bob, test::ZoneText({"98.55"}, {}, "XYZ")), ":B^98.50^98.75^2^2^2^100:");
  clock_.Advance(1);
  EXPECT_EQ(Answer(1, bob, test::ZoneText({"98.55"}, {}, "XYZ")), ":B^98.50^98.75^1^1^1^100:");
  // A new report of the instrument makes alice active again, with the lines it reports.
  EXPECT_EQ(Answer(1, alice, test::ZoneText({"97.00"}, {}, "XYZ")),
            ":B^97.00^97.25^1^1^2^50:B^98.50^98.75^1^1^2^50:");
}

TEST_F(ZonedService, MalformedZoneTextsAreRefusedWithoutStoringAnything) {
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  const char* texts[] = {
      ":B^98.50:S^abc:M^XYZ:V^003:",  // a good B record before a bad S record
      ":B^98.50:M^XYZ:M^XYZ:V^003:",
      ":B^98.50:P^1:P^2:M^XYZ:V^003:",
      ":B^98.50:B^1:B^2:B^3:B^4:B^5:B^6:M^XYZ:V^003:",
      ":B^98.50:Z^1:M^XYZ:V^003:",
      ":B^98.50:M^XYZ:V^003:V^003:",
      ":B^98.50:junk:M^XYZ:V^003:",
      ":B^98.50:V^003:",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Get(1, alice, text).status, 400);
  }
  EXPECT_EQ(Answer(1, alice, ":B^98.50:P^:M^:V^003:"), ":") << "no instrument: no zone";
  EXPECT_EQ(Answer(1, bob, ":M^XYZ:V^003:"), ":") << "alice never became an active user";
}

TEST_F(ZonedService, TradeReportsAreStoredOnceAndAcknowledged) {
  const std::string alice = AddUser("alice");
  const std::string report = test::TradeReport(
      {test::TradeRecordText(2, 59), test::TradeRecordText(3, 60, "99.00", -1),
       "T^4^bad:", "T^4^61^0^0^0^1.00^1.00^1.00^20240308140509^20240308140510^:", "rest:"});
  // Slot 4 twice (one unreadable, one readable) is acknowledged once; "rest" has no slot.
  const std::string acknowledgement = ":T^2^1:T^3^1:T^4^1:";
  EXPECT_EQ(Answer(2, alice, report), acknowledgement);
  EXPECT_EQ(Answer(2, alice, report), acknowledgement) << "a repetition is acknowledged again";
  const std::vector<StoredTradeRecord> records = store_->TradeRecordsOf("alice");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].raw, "T^4^bad");
  EXPECT_FALSE(records[2].readable);
  EXPECT_EQ(records[4].raw, "rest");
  EXPECT_EQ(Answer(2, alice, ":"), ":") << "nothing to report";
}

TEST_F(ZonedService, ARestartBetweenAReportAndItsRepetitionLosesNothing) {
  const std::string alice = AddUser("alice");
  const std::string report =
      test::TradeReport({test::TradeRecordText(0, 10), test::TradeRecordText(1, 11)});
  EXPECT_EQ(Answer(2, alice, report), ":T^0^1:T^1^1:");
  Restart();
  clock_.Advance(16);
  EXPECT_EQ(Answer(2, alice, report), ":T^0^1:T^1^1:");
  const std::vector<StoredTradeRecord> records = store_->TradeRecordsOf("alice");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].received_at, clock_.UnixSeconds() - 16);
}

TEST_F(ZonedService, AcknowledgementsFitAnAnswer) {
  const std::string alice = AddUser("alice");
  // 2047 characters of tiny unreadable records, each with its own slot.
  std::string report = ":";
  for (int slot = 100; report.size() + 8 <= protocol::kMaxDataLength; ++slot) {
    report += "T^" + std::to_string(slot) + ":";
  }
  const std::string answer = Answer(2, alice, report);
  EXPECT_LE(answer.size(), protocol::kMaxDataLength);
  EXPECT_EQ(answer.back(), ':');
  EXPECT_EQ(answer.substr(0, 11), ":T^100^1:T^");
}

TEST_F(ZonedService, RequestsOfAnotherShapeGetTheirStatus) {
  const std::string alice = AddUser("alice");
  const std::string good = test::StudyTarget(1, alice, ":M^XYZ:V^003:");
  EXPECT_EQ(service_->Handle("POST", good, "127.0.0.1").status, 405);
  EXPECT_EQ(service_->Handle("HEAD", good, "127.0.0.1").status, 405);
  EXPECT_EQ(service_->Handle("GET", "/other", "127.0.0.1").status, 404);
  EXPECT_EQ(service_->Handle("GET", good + "&type=2", "127.0.0.1").status, 400);
  EXPECT_EQ(service_->Handle("GET", good + std::string(8192, 'x'), "127.0.0.1").status, 414);
  EXPECT_EQ(service_->Handle("GET", "/s.php?&type=1&pass=" + alice + "&data=%ZZ", "::1").status,
            400);
  EXPECT_EQ(service_->Handle("GET", good, "127.0.0.1").body, ":");
}

TEST_F(ZonedService, RateLimitPerUserAnswers429) {
  config_.rate_per_minute = 60;
  config_.rate_burst = 2;
  Restart();
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  const std::string text = test::ZoneText({"98.50"}, {}, "XYZ");
  EXPECT_EQ(Get(1, alice, text).status, 200);
  EXPECT_EQ(Get(2, alice, ":").status, 200);
  const ServiceAnswer limited = Get(1, alice, text);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, "");
  EXPECT_EQ(limited.user, "alice");
  EXPECT_EQ(Get(1, bob, text).status, 200) << "each user has a limit of their own";
  clock_.monotonic_millis += 1000;
  EXPECT_EQ(Get(1, alice, text).status, 200);
  // Unknown passwords are limited by address.
  EXPECT_EQ(Get(1, "wrong", text).body, "NF");
  EXPECT_EQ(Get(1, "other", text).body, "NF");
  EXPECT_EQ(Get(1, "third", text).status, 429);
}

TEST_F(ZonedService, ARestartKeepsTheLinesReportedBeforeIt) {
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  Answer(1, alice, test::ZoneText({"98.50"}, {}, "XYZ"));
  Restart();
  clock_.Advance(16);
  EXPECT_EQ(Answer(1, bob, test::ZoneText({"98.55"}, {}, "XYZ")), ":B^98.50^98.75^2^2^2^100:");
  // Lines older than the time to live at the restart are not taken back.
  clock_.Advance(config_.line_ttl_seconds + 1);
  Restart();
  EXPECT_EQ(Answer(1, alice, test::ZoneText({"97.00"}, {}, "XYZ")), ":B^97.00^97.25^1^1^1^100:");
}

// `user revoke` run beside the service: its own connection to the file.
TEST_F(ZonedService, AUserRevokedByAnotherProcessIsSoonAnsweredNFAndLeavesTheZones) {
  const std::string alice = AddUser("alice");
  const std::string bob = AddUser("bob");
  Answer(1, bob, test::ZoneText({"98.60"}, {}, "XYZ"));
  EXPECT_EQ(Answer(1, alice, test::ZoneText({"98.50"}, {}, "XYZ")), ":B^98.50^98.75^2^2^2^100:");
  {
    SqliteStore other(dir_.File("zones.db"));
    ASSERT_TRUE(other.RevokeUser("bob", clock_.UnixSeconds()));
  }
  // The directory is renewed within the check interval (100 ms); allow far more on a busy host.
  std::string answer;
  for (int i = 0; i < 100; ++i) {
    answer = Answer(1, alice, test::ZoneText({"98.50"}, {}, "XYZ"));
    if (answer == ":B^98.50^98.75^1^1^1^100:") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answer, ":B^98.50^98.75^1^1^1^100:");
  EXPECT_EQ(Answer(1, bob, test::ZoneText({"98.60"}, {}, "XYZ")), "NF");
  // A user added by another process is known at the first request.
  std::string carol = GenerateToken();
  {
    SqliteStore other(dir_.File("zones.db"));
    ASSERT_TRUE(other.AddUser("carol", HashToken(carol), clock_.UnixSeconds()));
  }
  EXPECT_EQ(Answer(1, carol, test::ZoneText({"98.70"}, {}, "XYZ")), ":B^98.50^98.75^2^2^2^100:");
}

// A clock that runs `on_read` once, at the first reading of the monotonic clock after it is set:
// a request reads it for the rate limit after the directory found its user and before its report
// reaches the index, so the test acts there as another thread might.
class ClockWithAStop final : public Clock {
 public:
  std::int64_t UnixSeconds() const override { return clock.UnixSeconds(); }
  std::int64_t MonotonicMillis() const override {
    if (std::function<void()> act = std::exchange(on_read, {})) act();
    return clock.MonotonicMillis();
  }
  test::FakeClock clock;
  mutable std::function<void()> on_read;  // set and run on the request's thread
};

// The writer revokes a user between the directory's lookup and the index's report: the report
// puts none of the user's lines back, and the request is answered as a revoked password is.
TEST(ZonedServiceRevocation, AReportOfAUserRevokedAfterTheLookupStaysOut) {
  test::TempDir dir;
  SqliteStore store(dir.File("zones.db"));
  ClockWithAStop clock;
  ServiceConfig config;
  config.bands.default_width = 25;
  config.rate_per_minute = 0;
  ZoneService service(store, clock, config);
  const std::string alice = GenerateToken();
  const std::string bob = GenerateToken();
  ASSERT_TRUE(store.AddUser("alice", HashToken(alice), clock.UnixSeconds()));
  ASSERT_TRUE(store.AddUser("bob", HashToken(bob), clock.UnixSeconds()));
  auto get = [&](const std::string& pass, const std::string& price) {
    return service.Handle("GET", test::StudyTarget(1, pass, test::ZoneText({price}, {}, "XYZ")),
                          "127.0.0.1");
  };
  EXPECT_EQ(get(alice, "98.50").body, ":B^98.50^98.75^1^1^1^100:");
  EXPECT_EQ(get(bob, "98.60").body, ":B^98.50^98.75^2^2^2^100:");
  bool revoked = false;
  clock.on_read = [&] {
    // `user revoke` beside the service, seen by the writer's users check within 100 ms.
    SqliteStore other(dir.File("zones.db"));
    ASSERT_TRUE(other.RevokeUser("bob", clock.UnixSeconds()));
    for (int i = 0; i < 400 && !revoked; ++i) {
      const std::vector<InstrumentLoad> loads = service.InstrumentLoads();
      revoked = loads.size() == 1 && loads[0].active_users == 1;
      if (!revoked) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  };
  const ServiceAnswer late = get(bob, "98.60");
  ASSERT_TRUE(revoked) << "the writer did not revoke bob";
  EXPECT_EQ(late.body, "NF");
  EXPECT_EQ(late.user, "");
  EXPECT_EQ(get(alice, "98.50").body, ":B^98.50^98.75^1^1^1^100:") << "bob's line came back";
  EXPECT_EQ(get(bob, "98.60").body, "NF");
}

TEST_F(ZonedService, UnreadableRecordsPastTheBoundAreAcknowledgedButNotKept) {
  const std::string alice = AddUser("alice");
  const auto bound = static_cast<int>(kMaxUnreadableRecordsPerUser);
  for (int report = 0; report < bound + 20; ++report) {
    // About 2 kB of junk that still carries a slot.
    const std::string junk = ":T^" + std::to_string(report % 100) + "^junk " +
                             std::to_string(report) + std::string(1900, 'x') + ":";
    ASSERT_EQ(Answer(2, alice, junk), ":T^" + std::to_string(report % 100) + "^1:");
  }
  EXPECT_EQ(store_->TradeRecordsOf("alice").size(), static_cast<std::size_t>(bound));
  // Fills are still kept.
  EXPECT_EQ(Answer(2, alice, test::TradeReport({test::TradeRecordText(5, 50)})), ":T^5^1:");
  EXPECT_EQ(store_->TradeRecordsOf("alice").size(), static_cast<std::size_t>(bound) + 1);
  service_->Stop();
  std::lock_guard lock(errors_mutex_);
  ASSERT_EQ(errors_.size(), 1u) << "the bound is noted once";
  EXPECT_NE(errors_[0].find("unreadable trade records kept"), std::string::npos);
}

// A store that holds its first commit until the test lets it go, counting commits.
class GatedStore final : public ForwardingStore {
 public:
  explicit GatedStore(Store& inner) : ForwardingStore(inner) {}
  std::vector<std::int64_t> Commit(const WriteBatch& batch) override {
    std::unique_lock lock(mutex_);
    if (commits_begun_++ == 0) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    lock.unlock();
    std::vector<std::int64_t> result = inner().Commit(batch);
    lock.lock();
    ++commits_done_;
    trades_per_commit_.push_back(batch.trades.size());
    return result;
  }

  void WaitUntilHolding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  int commits_done() {
    std::lock_guard lock(mutex_);
    return commits_done_;
  }
  std::vector<std::size_t> trades_per_commit() {
    std::lock_guard lock(mutex_);
    return trades_per_commit_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int commits_begun_ = 0;
  int commits_done_ = 0;
  std::vector<std::size_t> trades_per_commit_;
};

// Reports that arrive while a commit runs share the next commit, and none is answered before
// the commit that holds it is done.
TEST(ZonedServiceCommits, ReportsThatArriveTogetherShareOneCommit) {
  test::TempDir dir;
  SqliteStore sqlite(dir.File("zones.db"));
  GatedStore store(sqlite);
  std::vector<std::string> tokens;
  for (int user = 0; user < 20; ++user) {
    tokens.push_back(GenerateToken());
    ASSERT_TRUE(store.AddUser("user" + std::to_string(user), HashToken(tokens.back()), 100));
  }
  test::FakeClock clock;
  ServiceConfig config;
  config.rate_per_minute = 0;
  ZoneService service(store, clock, config);

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::pair<ServiceAnswer, int>> answers;  // with the commits done when answered
  auto send = [&](int user) {
    service.HandleAsync(
        "GET",
        test::StudyTarget(2, tokens[static_cast<std::size_t>(user)],
                          test::TradeReport({test::TradeRecordText(user, 100 + user)})),
        "127.0.0.1", [&](ServiceAnswer answer) {
          const int done = store.commits_done();
          std::lock_guard lock(mutex);
          answers.emplace_back(std::move(answer), done);
          answered.notify_all();
        });
  };
  send(0);
  store.WaitUntilHolding();
  for (int user = 1; user < 20; ++user) send(user);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty()) << "answered before its commit";
  }
  store.Release();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == 20; }));
  for (const auto& [answer, commits_done] : answers) {
    EXPECT_EQ(answer.status, 200);
    const int user = std::stoi(answer.user.substr(4));
    EXPECT_EQ(answer.body, ":T^" + std::to_string(user) + "^1:");
    EXPECT_GE(commits_done, user == 0 ? 1 : 2) << answer.user;
  }
  EXPECT_EQ(store.trades_per_commit(), (std::vector<std::size_t>{1, 19}));
  lock.unlock();
  service.Stop();
  for (int user = 0; user < 20; ++user) {
    EXPECT_EQ(store.TradeRecordsOf("user" + std::to_string(user)).size(), 1u);
  }
}

// A store whose every write fails, as a full disk would make it.
class FailingStore final : public Store {
 public:
  bool AddUser(std::string_view, const TokenHash&, std::int64_t) override { Fail(); }
  std::vector<UserInfo> ListUsers() override { Fail(); }
  bool RevokeUser(std::string_view, std::int64_t) override { Fail(); }
  std::optional<UserRef> FindActiveUser(const TokenHash&) override { return UserRef{1, "alice"}; }
  std::vector<ActiveUser> ActiveUsers() override {
    return {{UserRef{1, "alice"}, HashToken(kPassword)}};
  }
  std::int64_t UsersVersion() override { return 0; }
  std::vector<std::int64_t> Commit(const WriteBatch&) override { Fail(); }
  std::vector<LineReport> ActiveLineReports(std::int64_t) override { return {}; }
  std::vector<StoredTradeRecord> TradeRecordsOf(std::string_view) override { Fail(); }

  static constexpr const char* kPassword = "cz_secret_password";

 private:
  [[noreturn]] static void Fail() { throw StoreError("step: database or disk is full"); }
};

// Trade data waits for its commit, so a failing store makes it 500; zone data is answered from
// memory and its lines, soft state, fail to be written behind the answer. Both failures are
// logged without the password.
TEST(ZonedServiceFailure, AFailingStoreIsAnswered500AndLoggedWithoutThePassword) {
  FailingStore store;
  test::FakeClock clock;
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  ZoneService service(store, clock, ServiceConfig{}, [&](std::string_view line) {
    std::lock_guard lock(errors_mutex);
    errors.emplace_back(line);
  });
  const std::string pass = FailingStore::kPassword;
  struct Case {
    int type;
    std::string data;
    int status;
    std::string body;
    bool close;  // the connection closed after it: the next request may reach another instance
  };
  const Case cases[] = {
      {1, test::ZoneText({"98.50"}, {}, "XYZ"), 200, ":B^98.40^98.60^1^1^1^100:", false},
      {2, test::TradeReport({test::TradeRecordText(0, 1)}), 500, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const ServiceAnswer answer =
        service.Handle("GET", test::StudyTarget(c.type, pass, c.data), "::1");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.close, c.close);
  }
  service.Stop();
  ASSERT_FALSE(errors.empty());
  for (const std::string& line : errors) {
    EXPECT_NE(line.find("disk is full"), std::string::npos);
    EXPECT_EQ(line.find(pass), std::string::npos);
  }
  EXPECT_EQ(service.Handle("GET", test::StudyTarget(2, pass, cases[1].data), "::1").status, 500)
      << "a stopped service commits nothing";
}

// Texts of any bytes, sent as a study would send them, and raw targets of any bytes: each is
// answered with 200 and a protocol answer or with a 4xx status, and the service goes on.
TEST_F(ZonedService, InputOfAnyBytesIsAnsweredWithoutACrash) {
  const std::string alice = AddUser("alice");
  std::mt19937 random(20240308);
  const std::string alphabet = ":^:^BSPMVT0123456789.-003 &%+#=?\x01\xFF";
  auto random_text = [&](std::size_t length, bool any_byte) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(any_byte ? static_cast<char>(random() % 256)
                              : alphabet[random() % alphabet.size()]);
    }
    return text;
  };
  for (int round = 0; round < 1500; ++round) {
    const bool any_byte = round % 3 == 0;
    const std::string data = random_text(random() % 120, any_byte);
    const int type = 1 + round % 2;
    const ServiceAnswer answer = Get(type, alice, data);
    ASSERT_TRUE(answer.status == 200 || answer.status == 400) << answer.status;
    ASSERT_LE(answer.body.size(), protocol::kMaxDataLength);
    const std::string raw_target = "/s.php?" + random_text(random() % 80, true);
    const int status = service_->Handle("GET", raw_target, "127.0.0.1").status;
    ASSERT_TRUE(status == 200 || (status >= 400 && status < 500)) << status;
  }
  // Every trade record kept is whole: a readable one reads again as one fill.
  for (const StoredTradeRecord& record : store_->TradeRecordsOf("alice")) {
    if (!record.readable) continue;
    const std::vector<TradeRecord> again = ParseTradeDataText(record.raw);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].fill.has_value()) << record.raw;
  }
  EXPECT_EQ(Answer(1, alice, ":M^XYZ:V^003:").substr(0, 1), ":");
  service_->Stop();
  // No storage failure; at most the note that alice's unreadable records reached their bound.
  for (const std::string& line : errors_) {
    EXPECT_NE(line.find("unreadable trade records kept"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace corvane::zoned
