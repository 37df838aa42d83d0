// store_reads_test.cpp - the JSON API and the pages answered apart from the I/O thread: with a
// snapshot store that hangs, a study's zone data request on the same server (one I/O thread) is
// answered at once while API and page requests wait; past the bound of those waiting, a request
// is answered 503 at once (checked against the OpenAPI file); a stop answers every one that
// waits before the server's run ends.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/page_door.h"
#include "api/store_reads.h"
#include "api/zone_api.h"
#include "api_client.h"
#include "front/access_log.h"
#include "front/https_server.h"
#include "servers.h"
#include "service/service.h"
#include "stores/sqlite_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A snapshot store whose reads hang, as a PostgreSQL that does not answer does, until released
// (or 20 s have passed, so that a server which waits on it cannot hang the test).
class HangingSnapshots final : public SnapshotStore {
 public:
  int Record(const std::vector<ZoneSnapshot>&, std::int64_t) override { return 0; }
  std::optional<ZoneSnapshot> AtOrBefore(std::string_view, std::int64_t) override {
    Hang();
    return std::nullopt;
  }
  SnapshotPage Between(std::string_view, std::int64_t, std::int64_t, std::int64_t,
                       std::int64_t) override {
    Hang();
    return {};
  }

  // True once a read has begun.
  bool WaitEntered(milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Hang() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

class ZonedStoreReads : public testing::Test {
 protected:
  static constexpr std::size_t kWaiting = 2;

  void SetUp() override {
    certificate_ = test::MakeTestCertificate(dir_);
    store_ = std::make_unique<SqliteStore>(dir_.File("zones.db"));
    token_ = GenerateToken();
    ASSERT_TRUE(store_->AddUser("alice", HashToken(token_), clock_.UnixSeconds()));
    ServiceConfig config;
    config.rate_per_minute = 0;
    service_ = std::make_unique<ZoneService>(*store_, clock_, config);
    reads_ = std::make_unique<StoreReads>(1, kWaiting);
    api_ = std::make_unique<ZoneApi>(*service_, snapshots_, clock_, *reads_);
    pages_ = std::make_unique<PageDoor>(*service_, snapshots_, clock_, *reads_);
    ServerOptions options;
    options.cert_file = certificate_.cert_file;
    options.key_file = certificate_.key_file;
    options.io_threads = 1;
    server_ = std::make_unique<HttpsServer>(ServiceHandler(*service_), log_, clock_, options);
    server_->Route(std::string(kApiPrefix), [this](const RequestHead& head, AnswerDone done) {
      api_->Handle(head, std::move(done));
    });
    server_->Route(std::string(kPagePrefix), [this](const RequestHead& head, AnswerDone done) {
      pages_->Handle(head, std::move(done));
    });
    port_ = server_->Bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    run_ = std::async(std::launch::async, [this] { return server_->Run(); });
    ASSERT_TRUE(test::Eventually([this] { return server_->IsRunning(); }));
    client_ = std::make_unique<test::ApiClient>(port_, certificate_.cert_file,
                                                dir_.File("answers.jsonl"));
  }

  void TearDown() override {
    snapshots_.Release();
    server_->Stop();
    if (run_.valid()) run_.wait();
    reads_->Stop();
    service_->Stop();
  }

  // An API request that reads the snapshot store, sent on a thread of its own.
  std::future<test::ApiAnswer> ReadingApiRequest() {
    return std::async(std::launch::async, [this] {
      return client_->Get(
          "/api/v1/instruments/ES/zones?time=" + std::to_string(clock_.UnixSeconds()), token_);
    });
  }

  // A study's zone data request; "STATUS BODY", and how long it took, within a limit of 3 s.
  std::string ZoneData(milliseconds& took) {
    const auto start = steady_clock::now();
    std::string answer =
        test::HttpsGet(port_, certificate_.cert_file,
                       test::StudyTarget(1, token_, test::ZoneText({"99.00"}, {"101.00"}, "ES")),
                       std::chrono::seconds(3));
    took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    return answer;
  }

  test::TempDir dir_;
  test::TestCertificate certificate_;
  SystemClock clock_;
  AccessLog log_{nullptr};
  std::unique_ptr<SqliteStore> store_;
  std::string token_;
  HangingSnapshots snapshots_;
  std::unique_ptr<ZoneService> service_;
  std::unique_ptr<StoreReads> reads_;
  std::unique_ptr<ZoneApi> api_;
  std::unique_ptr<PageDoor> pages_;
  std::unique_ptr<HttpsServer> server_;
  int port_ = 0;
  std::future<bool> run_;
  std::unique_ptr<test::ApiClient> client_;
};

TEST_F(ZonedStoreReads, ZoneDataIsAnsweredAtOnceWhileAnApiRequestWaitsForTheStore) {
  std::future<test::ApiAnswer> api = ReadingApiRequest();
  ASSERT_TRUE(snapshots_.WaitEntered(std::chrono::seconds(5)));

  milliseconds took{};
  const std::string zones = ZoneData(took);
  EXPECT_EQ(zones.substr(0, 5), "200 :") << zones;
  EXPECT_LT(took.count(), 1000);
  EXPECT_EQ(api.wait_for(milliseconds(0)), std::future_status::timeout) << "the read still hangs";

  snapshots_.Release();
  const test::ApiAnswer answered = api.get();
  EXPECT_EQ(answered.status, 404) << answered.body;
}

TEST_F(ZonedStoreReads, RequestsPastTheWaitingBoundAreAnswered503AtOnce) {
  std::vector<std::future<test::ApiAnswer>> waiting;
  waiting.push_back(ReadingApiRequest());
  ASSERT_TRUE(snapshots_.WaitEntered(std::chrono::seconds(5)));
  for (std::size_t i = 0; i < kWaiting; ++i) waiting.push_back(ReadingApiRequest());
  ASSERT_TRUE(test::Eventually([this] { return reads_->waiting() == kWaiting; }));

  // An API request and a page past the bound, refused without waiting.
  const auto start = steady_clock::now();
  const test::ApiAnswer api = client_->Get("/api/v1/instruments", token_);
  const test::ApiAnswer page = client_->Get("/zones/ES", token_);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(api.status, 503);
  EXPECT_EQ(api.content_type, "application/json");
  EXPECT_EQ(api.body, R"({"error":"busy: too many requests wait for the storage"})");
  EXPECT_EQ(page.status, 503);
  EXPECT_NE(page.body.find("busy"), std::string::npos) << page.body;
  milliseconds took{};
  EXPECT_EQ(ZoneData(took).substr(0, 5), "200 :");

  snapshots_.Release();
  for (auto& answer : waiting) EXPECT_EQ(answer.get().status, 404);
  EXPECT_EQ(client_->Get("/api/v1/instruments", token_).status, 200) << "room again";
  std::string output;
  EXPECT_EQ(client_->CheckAnswers(&output), 0) << output;
}

TEST_F(ZonedStoreReads, AStopAnswersEveryWaitingRequestBeforeTheRunEnds) {
  std::vector<std::future<test::ApiAnswer>> waiting;
  waiting.push_back(ReadingApiRequest());
  ASSERT_TRUE(snapshots_.WaitEntered(std::chrono::seconds(5)));
  waiting.push_back(ReadingApiRequest());
  ASSERT_TRUE(test::Eventually([this] { return reads_->waiting() == 1; }));

  server_->Stop();
  EXPECT_EQ(run_.wait_for(milliseconds(300)), std::future_status::timeout)
      << "the run ends only once the requests under way are answered";
  snapshots_.Release();
  ASSERT_EQ(run_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(run_.get());
  for (auto& answer : waiting) EXPECT_EQ(answer.get().status, 404);

  reads_->Stop();
  AnswerDone done = [](ServiceAnswer) {};
  EXPECT_FALSE(reads_->Post(
      {}, [](const RequestHead&) { return ServiceAnswer{}; }, done))
      << "nothing is taken after a stop";
}

}  // namespace
}  // namespace corvane::zoned
