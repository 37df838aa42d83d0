// https_test.cpp - the service over HTTPS on 127.0.0.1 (a free port, a certificate made for the
// test): the study's requests, other shapes answered 4xx, the access log without query strings,
// the rate limit as 429, and a stop that lets Run return; heads as HTTP reads them (pipelining,
// Host, bounds), slow and idle clients under their deadlines, the connection bound, the TLS
// versions and suites offered, and what the server counts of what it refuses and ends.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <mutex>

#include "front/access_log.h"
#include "front/https_server.h"
#include "raw_connection.h"
#include "service/service.h"
#include "stores/sqlite_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

class ZonedHttps : public testing::Test {
 protected:
  void SetUp() override {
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
    server_ = std::make_unique<HttpsServer>(ServiceHandler(*service_), *access_log_, clock_,
                                            options_, [this](std::string_view line) {
                                              std::lock_guard lock(errors_mutex_);
                                              errors_ += std::string(line) + "\n";
                                            });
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

  // A GET of `target` with the headers a client sends, as raw bytes.
  static std::string Get(const std::string& target, const std::string& more_headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + more_headers + "\r\n";
  }

  // A connection to the server, handshaken when `tls`.
  std::unique_ptr<test::RawConnection> Raw(bool tls = true) {
    auto connection = std::make_unique<test::RawConnection>(port_);
    EXPECT_TRUE(connection->connected());
    if (tls) {
      EXPECT_TRUE(connection->Handshake(certificate_.cert_file));
    }
    return connection;
  }

  std::string errors() {
    std::lock_guard lock(errors_mutex_);
    return errors_;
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
  std::mutex errors_mutex_;
  std::string errors_;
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
  // Each line ends with the request's duration, from its head read to its answer written.
  for (const char* line : {" 127.0.0.1 GET /s.php type=1 user=alice status=200 bytes=25",
                           " GET /s.php type=1 user=- status=200 bytes=2",
                           " GET (other) type=- user=- status=404 bytes=0",
                           " GET /s.php type=- user=- status=400 bytes=0"}) {
    const std::string start = std::string(line) + " duration_us=";
    const std::size_t at = log.find(start);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << log;
    const std::string duration =
        log.substr(at + start.size(), log.find('\n', at) - at - start.size());
    EXPECT_TRUE(!duration.empty() && duration.find_first_not_of("0123456789") == std::string::npos)
        << duration;
  }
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

// Heads as HTTP/1.1 reads them, each on a connection of its own: the answer's status and whether
// the server closed the connection after it.
TEST_F(ZonedHttps, HeadsAreReadAsHttpSays) {
  StartServer();
  const std::string zone = test::StudyTarget(1, token_, ":M^XYZ:V^003:");
  const std::string fill_with_hash = "/s.php?&type=2&pass=" + token_ +
                                     "&data=:T^1^70^1^5^2^98.50^1.00^0.25^20240308140509^" +
                                     "20240308140510^31^7^abc^dd#ef:";
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;
    bool closed;
  };
  const Case cases[] = {
      {"HTTP/1.1 with its Host", Get(zone), "200 :", false},
      {"HTTP/1.1 without Host", "GET " + zone + " HTTP/1.1\r\n\r\n", "400 ", true},
      {"HTTP/1.1 with two Host fields", Get(zone, "Host: localhost\r\n"), "400 ", true},
      {"HTTP/1.0 needs no Host", "GET " + zone + " HTTP/1.0\r\n\r\n", "200 :", true},
      {"a raw # in the query", Get(fill_with_hash), "400 ", false},
      {"a body", Get(zone, "Content-Length: 5\r\n") + "x=1&y", "400 ", true},
      {"a chunked body", Get(zone, "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", "400 ", true},
      {"an empty body", Get(zone, "Content-Length: 0\r\n"), "200 :", false},
      {"not HTTP", "HELLO\r\n\r\n", "400 ", true},
      {"a request line longer than the head bound", Get("/s.php?" + std::string(20000, 'x')),
       "414 ", true},
      {"header fields longer than the head bound",
       Get(zone, "X-Pad: " + std::string(20000, 'x') + "\r\n"), "431 ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = Raw();
    ASSERT_TRUE(connection->Send(c.bytes));
    ASSERT_TRUE(connection->ReadUntil("\r\n\r\n", std::chrono::seconds(10)));
    const bool closed = connection->ClosedWithin(std::chrono::milliseconds(c.closed ? 5000 : 300));
    const std::vector<std::string> answers = test::SplitAnswers(connection->received());
    ASSERT_EQ(answers.size(), 1u) << connection->received();
    EXPECT_EQ(answers[0].substr(0, std::string(c.status).size()), c.status) << answers[0];
    EXPECT_EQ(closed, c.closed);
  }
  // The report cut at its raw # was not stored.
  EXPECT_TRUE(store_->TradeRecordsOf("alice").empty());
}

// Requests sent together in one write are answered in order, each once, and the connection then
// serves on.
TEST_F(ZonedHttps, PipelinedRequestsAreAnsweredInOrder) {
  StartServer();
  const std::string zones = test::StudyTarget(1, token_, test::ZoneText({"98.50"}, {}, "XYZ"));
  const std::string fill =
      test::StudyTarget(2, token_, test::TradeReport({test::TradeRecordText(4, 40)}));
  auto connection = Raw();
  ASSERT_TRUE(connection->Send(Get(zones) + Get(fill) + Get("/other") +
                               Get(test::StudyTarget(1, "cz_unknown", ":M^XYZ:V^003:"))));
  ASSERT_TRUE(connection->ReadAnswers(4, std::chrono::seconds(10))) << connection->received();
  EXPECT_EQ(
      test::SplitAnswers(connection->received()),
      (std::vector<std::string>{"200 :B^98.50^98.75^1^1^1^100:", "200 :T^4^1:", "404 ", "200 NF"}));
  ASSERT_TRUE(connection->Send(Get(zones, "Connection: close\r\n")));
  EXPECT_TRUE(connection->ClosedWithin(std::chrono::seconds(10)));
  EXPECT_EQ(test::SplitAnswers(connection->received()).size(), 5u);
}

// Clients that are slow or say nothing are dropped by the head deadline (the TLS handshake and
// the request head together), or by the keep-alive timeout between requests; while they are held
// open, other clients are answered at once.
TEST_F(ZonedHttps, SlowAndIdleClientsAreDroppedByTheirDeadlines) {
  options_.head_timeout = std::chrono::milliseconds(2000);
  options_.keep_alive_timeout = std::chrono::milliseconds(1000);
  StartServer();
  const std::string zone = Get(test::StudyTarget(1, token_, ":M^XYZ:V^003:"));
  struct Case {
    const char* name;
    bool tls;
    std::string bytes;  // sent one a second (ClientHello included when not `tls`)
  };
  const Case cases[] = {
      {"a TCP connection that sends nothing", false, ""},
      {"a TLS connection that sends nothing after its handshake", true, ""},
      {"a ClientHello one byte a second", false, test::RawConnection::ClientHello()},
      {"a request head one byte a second", true, zone},
  };
  // More slow clients than I/O threads, all at once.
  std::vector<std::unique_ptr<test::RawConnection>> connections;
  std::vector<std::thread> senders;
  const auto began = std::chrono::steady_clock::now();
  for (int copy = 0; copy < 3; ++copy) {
    for (const Case& c : cases) {
      connections.push_back(Raw(c.tls));
      test::RawConnection* connection = connections.back().get();
      senders.emplace_back(
          [connection, &c] { connection->Send(c.bytes, std::chrono::milliseconds(1000)); });
    }
  }
  // Meanwhile a study is answered.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(test::StudyTarget(1, token_, ":M^XYZ:V^003:")).first, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500))
      << "answered only after the slow clients were dropped";
  for (std::thread& sender : senders) sender.join();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(cases[i % 4].name);
    EXPECT_TRUE(connections[i]->ClosedWithin(std::chrono::seconds(5)));
    EXPECT_EQ(connections[i]->received().find("HTTP/1.1 200"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));

  // A kept connection is served while it asks within the keep-alive timeout, and closed after.
  auto kept = Raw();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(kept->Send(zone));
    ASSERT_TRUE(kept->ReadAnswers(static_cast<std::size_t>(i) + 1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(test::SplitAnswers(kept->received()).size(), 3u) << kept->received();
  EXPECT_TRUE(kept->ClosedWithin(std::chrono::seconds(5)));
}

// Past the bound on open connections a new one is reset at once and the refusal is logged; once
// one closes, a new one is served.
TEST_F(ZonedHttps, ConnectionsPastTheBoundAreRefused) {
  options_.max_connections = 3;
  StartServer();
  std::vector<std::unique_ptr<test::RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(Raw());
  auto refused = std::make_unique<test::RawConnection>(port_);
  ASSERT_TRUE(refused->connected());  // the system accepts it for the server, which resets it
  EXPECT_TRUE(refused->ClosedWithin(std::chrono::seconds(5)));
  EXPECT_FALSE(test::RawConnection(port_).Handshake(certificate_.cert_file));
  EXPECT_NE(errors().find("connection(s): 3 open, the --max-connections bound"), std::string::npos)
      << errors();
  held.pop_back();
  for (int i = 0; i < 100 && server_->open_connections() > 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto served = Raw();
  ASSERT_TRUE(served->Send(Get(test::StudyTarget(1, token_, ":M^XYZ:V^003:"))));
  EXPECT_TRUE(served->ReadUntil("\r\n\r\n:", std::chrono::seconds(5)));
}

// What the server refuses or ends on its own is counted, a kind at a time, and said on the error
// log once for a burst: refusals past each bound, handshakes that are no TLS it takes (plain HTTP,
// TLS 1.0), and a connection that says nothing until its head deadline passes. A client that
// closes its own connection is none of them.
TEST_F(ZonedHttps, CountsWhatItRefusesAndEndsOnItsOwn) {
  options_.max_connections = 3;
  options_.max_connections_per_address = 2;
  // Long enough that the connections held in the first part are not dropped by it on a busy
  // machine; the silent connection of the last part is.
  options_.head_timeout = std::chrono::milliseconds(4000);
  StartServer();
  const auto wait_for_open = [this](std::size_t count) {
    for (int i = 0; i < 250 && server_->open_connections() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server_->open_connections() == count;
  };
  {
    std::vector<std::unique_ptr<test::RawConnection>> held;
    held.push_back(Raw());
    held.push_back(Raw());
    test::RawConnection third_from_one(port_, "127.0.0.1");
    EXPECT_TRUE(third_from_one.ClosedWithin(std::chrono::seconds(5)));
    held.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0.2"));
    ASSERT_TRUE(held.back()->Handshake(certificate_.cert_file));
    test::RawConnection past_all(port_, "127.0.0.2");
    EXPECT_TRUE(past_all.ClosedWithin(std::chrono::seconds(5)));
    EXPECT_EQ(server_->Counters().refused_per_address, 1u);
    EXPECT_EQ(server_->Counters().refused_max_connections, 1u);
  }
  ASSERT_TRUE(wait_for_open(0));

  test::RawConnection plain(port_);
  ASSERT_TRUE(plain.Send(Get("/s.php")));
  EXPECT_TRUE(plain.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_FALSE(test::RawConnection(port_).Handshake(
      certificate_.cert_file, {TLS1_VERSION, TLS1_VERSION, "ALL:@SECLEVEL=0", true}));
  ASSERT_TRUE(wait_for_open(0));
  EXPECT_EQ(server_->Counters().handshake_failures, 2u);

  test::RawConnection silent(port_);
  EXPECT_TRUE(silent.ClosedWithin(std::chrono::seconds(10)));
  const ServerCounters counters = server_->Counters();
  EXPECT_EQ(counters.deadline_drops, 1u);
  EXPECT_EQ(counters.handshake_failures, 2u);
  EXPECT_EQ(counters.refused_per_address + counters.refused_max_connections, 2u);

  const std::string said = errors();
  const auto times = [&said](std::string_view text) {
    std::size_t count = 0;
    for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(times("TLS handshake failed from 127.0.0.1: "), 1u) << said;
  EXPECT_EQ(times("dropped a connection: its handshake deadline passed"), 1u) << said;
}

// TLS 1.2 only with forward-secret key exchange and authenticated encryption, and TLS 1.3.
TEST_F(ZonedHttps, OffersOnlyModernTls) {
  StartServer();
  struct Case {
    const char* name;
    test::TlsChoice choice;
    bool accepted;
  };
  const Case cases[] = {
      {"TLS 1.3", {TLS1_3_VERSION, 0, "", true}, true},
      {"TLS 1.2 ECDHE AES-128-GCM",
       {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
       true},
      {"TLS 1.2 ECDHE AES-256-GCM",
       {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
       true},
      {"TLS 1.2 ECDHE ChaCha20-Poly1305",
       {0, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
       true},
      {"TLS 1.2 ECDHE AES-CBC with SHA-1",
       {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", true},
       false},
      {"TLS 1.2 ECDHE AES-CBC with SHA-384",
       {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", true},
       false},
      {"TLS 1.2 AES-GCM without ECDHE", {0, TLS1_2_VERSION, "AES128-GCM-SHA256", true}, false},
      {"TLS 1.1", {TLS1_1_VERSION, TLS1_1_VERSION, "ALL:@SECLEVEL=0", true}, false},
      {"TLS 1.0", {TLS1_VERSION, TLS1_VERSION, "ALL:@SECLEVEL=0", true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    EXPECT_EQ(connection.Handshake(certificate_.cert_file, c.choice), c.accepted);
  }
}

// The access log holds user names and addresses: it is made for its owner alone, whatever the
// umask.
TEST(ZonedAccessLogFile, IsMadeOwnerOnly) {
  test::TempDir dir;
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const std::string path = dir.File("access-" + std::to_string(mask) + ".log");
    const mode_t old_mask = umask(mask);
    { AccessLog::AppendTo(path)->Write(AccessEntry{}, 0); }
    umask(old_mask);
    struct stat made {};
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace corvane::zoned
