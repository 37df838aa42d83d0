// https_test.cpp - the service over HTTPS on 127.0.0.1 (a free port, a certificate made for the
// test): the study's requests, other shapes answered 4xx, the access log without query strings,
// the rate limit as 429, and a stop that lets Run return.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "access_log.h"
#include "https_server.h"
#include "service.h"
#include "sqlite_store.h"
#include "support.h"
#include "tokens.h"

namespace corvane::zoned {
namespace {

class ZonedHttps : public testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    certificate_ = test::MakeTestCertificate(dir_);
    store_ = std::make_unique<SqliteStore>(dir_.File("zones.db"));
    token_ = GenerateToken();
    ASSERT_TRUE(store_->AddUser("alice", HashToken(token_), clock_.UnixSeconds()));
    config_.bands.default_width = 25;
    config_.rate_per_minute = 0;
  }

  void StartServer() {
    access_log_ = AccessLog::AppendTo(dir_.File("access.log"));
    service_ = std::make_unique<ZoneService>(*store_, clock_, config_);
    options_.cert_file = certificate_.cert_file;
    options_.key_file = certificate_.key_file;
    options_.io_threads = 2;
    server_ = std::make_unique<HttpsServer>(*service_, *access_log_, clock_, options_);
    ASSERT_TRUE(server_->IsValid());
    port_ = server_->Bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    server_thread_ = std::thread([this] {
      ran_ = server_->Run();
      finished_ = true;
    });
    for (int i = 0; i < 500 && !server_->IsRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(server_->IsRunning());
  }

  void StopServer() {
    if (!server_thread_.joinable()) return;
    for (int i = 0; i < 1000 && !finished_; ++i) {
      server_->Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_thread_.join();
  }

  void TearDown() override { StopServer(); }

  std::unique_ptr<httplib::SSLClient> Client() {
    auto client = std::make_unique<httplib::SSLClient>("localhost", port_);
    client->set_ca_cert_path(certificate_.cert_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_url_encode(false);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(5, 0);
    client->set_write_timeout(5, 0);
    return client;
  }

  // The status of a GET (or POST) of `target`, and its body.
  std::pair<int, std::string> Fetch(const std::string& target, bool post = false) {
    auto client = Client();
    httplib::Result result = post ? client->Post(target.c_str()) : client->Get(target.c_str());
    EXPECT_TRUE(result) << "no answer: " << httplib::to_string(result.error());
    if (!result) return {0, ""};
    return {result->status, result->body};
  }

  test::TempDir dir_;
  test::TestCertificate certificate_;
  test::FakeClock clock_;
  ServiceConfig config_;
  ServerOptions options_;
  std::string token_;
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<AccessLog> access_log_;
  std::unique_ptr<ZoneService> service_;
  std::unique_ptr<HttpsServer> server_;
  std::thread server_thread_;
  std::atomic<bool> finished_{false};
  bool ran_ = false;
  int port_ = 0;
};

TEST_F(ZonedHttps, AnswersTheStudysRequests) {
  StartServer();
  auto client = Client();
  httplib::Result zones = client->Get(
      test::StudyTarget(1, token_, test::ZoneText({"98.50"}, {"101.25"}, "XYZ")).c_str());
  ASSERT_TRUE(zones);
  EXPECT_EQ(zones->status, 200);
  EXPECT_EQ(zones->body, ":B^98.50^98.75^1^1^1^100:S^101.25^101.50^1^1^1^100:");
  EXPECT_EQ(zones->get_header_value("Content-Type").substr(0, 10), "text/plain");

  EXPECT_EQ(Fetch(test::StudyTarget(2, token_, test::TradeReport({test::TradeRecordText(7, 70)}))),
            std::make_pair(200, std::string(":T^7^1:")));
  EXPECT_EQ(Fetch(test::StudyTarget(1, "Unset", ":M^XYZ:V^003:")),
            std::make_pair(200, std::string("NF")));
  EXPECT_EQ(Fetch(test::StudyTarget(1, token_, ":M^XYZ:V^002:")),
            std::make_pair(200, std::string("NS")));
}

TEST_F(ZonedHttps, OtherShapesAreAnswered4xx) {
  config_.max_target_bytes = 4096;
  StartServer();
  const std::string pass = "&pass=" + token_;
  struct Case {
    std::string target;
    bool post;
    int status;
  };
  const Case cases[] = {
      {"/", false, 404},
      {"/index.html", false, 404},
      {"/s.php?&type=1" + pass + "&data=:M^X:V^003:", true, 405},
      {"/s.php?&type=9" + pass + "&data=:", false, 400},
      {"/s.php?&type=1" + pass + "&data=%G0", false, 400},
      {"/s.php?&type=1" + pass, false, 400},
      {"/s.php?&type=1" + pass + "&data=:B^x:M^X:V^003:", false, 400},
      {"/s.php?&type=1" + pass + "&data=" + std::string(5000, 'x'), false, 414},   // our bound
      {"/s.php?&type=1" + pass + "&data=" + std::string(10000, 'x'), false, 414},  // httplib's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 60));
    EXPECT_EQ(Fetch(c.target, c.post).first, c.status);
  }
  // A body is not taken: the answer is 400 and the connection is closed.
  auto client = Client();
  httplib::Result with_body =
      client->Post(test::StudyTarget(1, token_, ":M^XYZ:V^003:").c_str(), "x=1", "text/plain");
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->status, 400);
  EXPECT_EQ(with_body->get_header_value("Connection"), "close");
  // The server still answers.
  EXPECT_EQ(Fetch(test::StudyTarget(1, token_, ":M^XYZ:V^003:")).first, 200);
}

TEST_F(ZonedHttps, AccessLogHasALinePerRequestAndNoQuery) {
  StartServer();
  const std::string targets[] = {
      test::StudyTarget(1, token_, test::ZoneText({"98.50"}, {}, "XYZ")),
      test::StudyTarget(2, token_, test::TradeReport({test::TradeRecordText(1, 2)})),
      test::StudyTarget(1, "cz_wrong_password", ":M^XYZ:V^003:"),
      "/" + token_ + "?pass=" + token_,
      "/s.php?&type=1&pass=" + token_ + "&data=%zz",
  };
  for (const std::string& target : targets) Fetch(target);
  StopServer();
  const std::string log = test::ReadFile(dir_.File("access.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
  for (const char* secret : {token_.c_str(), "cz_wrong_password", "pass", "data", "?", "XYZ"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  EXPECT_NE(log.find(" 127.0.0.1 GET /s.php type=1 user=alice status=200 bytes=25\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" GET /s.php type=1 user=- status=200 bytes=2\n"), std::string::npos);
  EXPECT_NE(log.find(" GET (other) type=- user=- status=404 bytes=0\n"), std::string::npos);
  EXPECT_NE(log.find(" GET /s.php type=- user=- status=400 bytes=0\n"), std::string::npos);
}

TEST_F(ZonedHttps, OverTheRateLimitTheAnswerIs429) {
  config_.rate_per_minute = 1;
  config_.rate_burst = 2;
  StartServer();
  const std::string target = test::StudyTarget(1, token_, ":M^XYZ:V^003:");
  EXPECT_EQ(Fetch(target), std::make_pair(200, std::string(":")));
  EXPECT_EQ(Fetch(target).first, 200);
  EXPECT_EQ(Fetch(target), std::make_pair(429, std::string()));
}

TEST_F(ZonedHttps, StopLetsRunReturn) {
  StartServer();
  EXPECT_EQ(Fetch(test::StudyTarget(1, token_, ":M^XYZ:V^003:")).first, 200);
  StopServer();
  EXPECT_TRUE(finished_);
  EXPECT_TRUE(ran_);
  auto client = Client();
  client->set_connection_timeout(1, 0);
  EXPECT_FALSE(client->Get("/s.php"));
}

}  // namespace
}  // namespace corvane::zoned
