// https_server_test.cpp - the HTTP front on its own, in plain HTTP with a handler that notes every
// request it is handed: what a hostile head gets (any Transfer-Encoding refused, with nothing
// after its head run), the exact bound of a head with the status that names what is too long, and
// the bound on one client address's connections, and an answer written whole and in order when
// the socket does not take it at once, over TLS and plain.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "front/https_server.h"

#include <gtest/gtest.h>

#include <chrono>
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

// An answer larger than what the sockets of both ends hold, so that its writing waits for the
// client to read.
constexpr std::size_t kBigAnswer = 8 << 20;

class ZonedHttpsServer : public testing::Test {
 protected:
  void StartServer() {
    server_ = std::make_unique<HttpsServer>(
        [this](std::string_view, std::string_view target, std::string_view, AnswerDone done) {
          {
            std::lock_guard lock(mutex_);
            handed_.emplace_back(target);
          }
          ServiceAnswer answer;
          answer.body = target == "/big" ? std::string(kBigAnswer, 'z') : "ok";
          done(std::move(answer));
        },
        no_log_, clock_, options_,
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          errors_ += std::string(line) + "\n";
        });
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
  std::string errors_;  // the error log's lines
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

// A request head of `line_bytes` of request line (its CRLF included) and `head_bytes` in all,
// through the blank line: a Host field and one field of padding when there is room for them.
std::string HeadOf(std::size_t line_bytes, std::size_t head_bytes) {
  const std::string line_rest = " HTTP/1.1\r\n";
  std::string head = "GET /" + std::string(line_bytes - 5 - line_rest.size(), 'a') + line_rest;
  if (head_bytes > line_bytes + 2) {
    const std::string fields_start = "Host: x\r\nX-Pad: ";
    head +=
        fields_start + std::string(head_bytes - line_bytes - fields_start.size() - 4, 'p') + "\r\n";
  }
  return head + "\r\n";
}

// A head (request line and fields, through the blank line) of up to the bound is read; one of a
// byte more is refused, 414 when the request line alone would not leave room for the blank line
// under the bound, else 431, however the bytes come (in one piece, or the request line first)
// and however far over they go.
TEST_F(ZonedHttpsServer, TheHeadBoundIsExactAndItsStatusNamesWhatIsTooLong) {
  options_.require_host = false;
  StartServer();
  const std::size_t bound = options_.max_header_bytes;
  ASSERT_EQ(bound, 16384u);  // the default of --max-header-bytes
  struct Case {
    const char* name;
    std::size_t line_bytes;
    std::size_t head_bytes;
    const char* status;
  };
  const Case cases[] = {
      {"fields up to the bound", 40, bound, "200 ok"},
      {"fields one byte over", 40, bound + 1, "431 "},
      {"a request line that leaves just the blank line", bound - 2, bound, "200 ok"},
      {"a request line a byte too long for the blank line", bound - 1, bound + 1, "414 "},
      {"a request line and a field each under the bound, together over it", 10000, 20000, "431 "},
      {"a request line far over", 1 << 20, (1 << 20) + 2, "414 "},
      {"one field far over", 40, 1 << 20, "431 "},
  };
  for (const Case& c : cases) {
    for (const bool line_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (line_first ? ", the request line sent first" : ""));
      const std::string head = HeadOf(c.line_bytes, c.head_bytes);
      ASSERT_EQ(head.size(), c.head_bytes);
      ASSERT_EQ(head.find("\r\n") + 2, c.line_bytes);
      test::RawConnection connection(port_);
      ASSERT_TRUE(connection.connected());
      if (line_first) {
        connection.Send(head.substr(0, c.line_bytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.Send(head.substr(c.line_bytes));
      } else {
        connection.Send(head);  // cut short by the server's close when far over
      }
      connection.ReadAnswers(1, std::chrono::seconds(5));
      const std::vector<std::string> answers = test::SplitAnswers(connection.received());
      ASSERT_EQ(answers.size(), 1u) << connection.received().substr(0, 200);
      EXPECT_EQ(answers[0], c.status);
      EXPECT_EQ(Handed().size(), c.status[0] == '2' ? 1u : 0u);
    }
  }
}

// One client address holds at most its bound of connections: one more from it is reset at once,
// without an answer, and said on the error log, while another address still gets in and is
// served; once one of the first address's connections closes, it gets in again.
TEST_F(ZonedHttpsServer, OneAddressHoldsNoMoreThanItsShareOfTheConnections) {
  options_.max_connections = 10;
  options_.max_connections_per_address = 3;
  StartServer();
  const std::string request = "GET /z HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto wait_for_open = [this](std::size_t count) {
    for (int i = 0; i < 250 && server_->open_connections() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server_->open_connections() == count;
  };
  std::vector<std::unique_ptr<test::RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0.1"));
    ASSERT_TRUE(held.back()->connected());
  }
  ASSERT_TRUE(wait_for_open(3));

  test::RawConnection refused(port_, "127.0.0.1");
  ASSERT_TRUE(refused.connected());  // the system accepts it for the server, which resets it
  refused.Send(request);
  EXPECT_TRUE(refused.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_EQ(refused.received(), "");
  EXPECT_EQ(server_->open_connections(), 3u);

  test::RawConnection other(port_, "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.Send(request));
  ASSERT_TRUE(other.ReadAnswers(1, std::chrono::seconds(5))) << other.received();
  EXPECT_EQ(test::SplitAnswers(other.received()), std::vector<std::string>{"200 ok"});
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(errors_.find("refused 1 connection(s): 127.0.0.1 holds 3, the "
                           "--max-connections-per-address bound"),
              std::string::npos)
        << errors_;
  }

  held.pop_back();
  ASSERT_TRUE(wait_for_open(3));  // two held, and the other address's kept connection
  test::RawConnection again(port_, "127.0.0.1");
  ASSERT_TRUE(again.Send(request));
  ASSERT_TRUE(again.ReadAnswers(1, std::chrono::seconds(5))) << again.received();
  EXPECT_EQ(test::SplitAnswers(again.received()), std::vector<std::string>{"200 ok"});
}

// An answer the socket does not take at once is written as the client reads it, whole, and the
// request pipelined behind it is answered after it; over TLS (OpenSSL asked again with the same
// bytes) as in plain HTTP.
TEST_F(ZonedHttpsServer, AnAnswerTheSocketDoesNotTakeAtOnceIsWrittenWholeAndInOrder) {
  test::TempDir dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    options_.cert_file = tls ? certificate.cert_file : "";
    options_.key_file = tls ? certificate.key_file : "";
    StartServer();
    test::RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    if (tls) {
      ASSERT_TRUE(connection.Handshake(certificate.cert_file));
    }
    ASSERT_TRUE(
        connection.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(connection.ReadAnswers(2, std::chrono::seconds(20)));
    const std::vector<std::string> answers = test::SplitAnswers(connection.received());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "200 " + std::string(kBigAnswer, 'z'));
    EXPECT_EQ(answers[1], "200 ok");
    TearDown();
  }
}

}  // namespace
}  // namespace corvane::zoned
