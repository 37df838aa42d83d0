// https_server_test.cpp - the HTTP front on its own, in plain HTTP with a handler that notes every
// request it is handed: what a hostile head gets (any Transfer-Encoding refused, with nothing
// after its head run) and the exact bound of a head with the status that names what is too long.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "front/https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_connection.h"
#include "support.h"

namespace corvane::zoned {
namespace {

class ZonedHttpsServer : public testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  void StartServer() {
    server_ = std::make_unique<HttpsServer>(
        [this](std::string_view, std::string_view target, std::string_view, AnswerDone done) {
          {
            std::lock_guard lock(mutex_);
            handed_.emplace_back(target);
          }
          ServiceAnswer answer;
          answer.body = "ok";
          done(std::move(answer));
        },
        no_log_, clock_, options_);
    port_ = server_->Bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->Run(); });
    for (int i = 0; i < 500 && !server_->IsRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(server_->IsRunning());
  }

  void TearDown() override {
    if (!thread_.joinable()) return;
    server_->Stop();
    thread_.join();
  }

  // The targets handed to the handler since the last call.
  std::vector<std::string> Handed() {
    std::lock_guard lock(mutex_);
    return std::exchange(handed_, {});
  }

  ServerOptions options_;
  test::FakeClock clock_;
  AccessLog no_log_{nullptr};
  std::unique_ptr<HttpsServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> handed_;
};

// A request that names any transfer coding is answered 400 and its connection closed; the bytes
// after its head (here a second request, a trade report) are never read as a request, so no
// proxy in front can be made to see one request where the service sees two.
TEST_F(ZonedHttpsServer, AnyTransferEncodingIsRefusedAndNothingAfterItsHeadRuns) {
  StartServer();
  const std::string trade_report =
      "GET /s.php?&type=2&pass=cz_x&data=:T^1^70^1^5^2^98.50^1.00^0.25^20240308140509^"
      "20240308140510: HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const char* coding :
       {"identity", "gzip", "xchunked", "chunked, identity", "chunked, chunked", "chunked"}) {
    SCOPED_TRACE(coding);
    test::RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.Send("GET /s.php?&type=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " +
                                std::string(coding) + "\r\n\r\n" + trade_report));
    EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5)));
    const std::vector<std::string> answers = test::SplitAnswers(connection.received());
    ASSERT_EQ(answers.size(), 1u) << connection.received();
    EXPECT_EQ(answers[0], "400 ");
    EXPECT_EQ(Handed(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvane::zoned
