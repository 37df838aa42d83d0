// curl_transport_test.cpp - the session runner's real HTTPS transfer against a local HTTPS server
// on 127.0.0.1: the query as the service reads it, when an answer becomes visible, certificate
// checks, replies and failures that give no answer, and whole sessions of the built study.
//
// Tests of the session runner; changed by whoever maintains it.
#include "runner/https/curl_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/zone_protocol.h"
#include "runner/https/local_https_server.h"
#include "simhost/sim_host.h"
#include "simhost/study_library.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using runner::CurlOptions;
using runner::CurlTransport;
using Parameters = std::multimap<std::string, std::string>;

// Runs the transport against a local HTTPS server that holds certificates made for the tests. The
// connect_to option leads the service's host name to that server, while the certificate is still
// checked against the name in the URL. Exchange makes a whole request in the order the transport
// needs: Start, WaitIdle, BeforeUpdateCall; tests about timing make these calls one by one. The
// session fixture at the end inherits the certificates and puts the built study and its host on
// top of the same transport.
constexpr auto kWaitBound = 10s;  // far beyond every transfer's own timeout below
constexpr const char* kZoneAnswer = "B^95^96^0^5^10^50:";
// The address of the zone service the study library was built with.
constexpr const char* kServiceBaseUrl = CZ_SERVICE_BASE_URL;
// 2024-03-08 12:00:01: a second other than 0, so that the first update call is processed.
constexpr DateTimeValue kSessionStart = 45359.5 + 1.0 / 86400.0;
constexpr int32_t kUserPassword = 14;  // the setting's index, as the host holds it

// The built study library, loaded as the host loads it; it stays loaded while the tests run.
const sim::StudyLibrary& Library() {
  // Local to the function, so the library is loaded at the first session test and not at all when
  // only the transport tests run.
  static const sim::StudyLibrary library(CZ_STUDY_LIBRARY_PATH);
  return library;
}

// The host name of the compiled-in service address, the name its certificate must carry.
std::string ServiceHost() {
  // Cuts at the first ':' or '/' after the scheme, so "name:8443/path" gives "name"; with neither
  // present, find_first_of returns npos and the whole rest is the host.
  std::string host = std::string(kServiceBaseUrl).substr(std::string("https://").size());
  return host.substr(0, host.find_first_of(":/"));
}

// A query value as the study writes it.
std::string Encoded(const std::string& text) {
  std::string out;
  protocol::PercentEncode(text, [&out](char c) { out.push_back(c); });
  return out;
}

// The first parameter is already joined with '&', so the base address itself has to open the
// query.
std::string ZoneDataUrl(const std::string& password, const std::string& data) {
  return std::string(kServiceBaseUrl) + "&type=1&pass=" + Encoded(password) +
         "&data=" + Encoded(data);
}

// The request target of a URL: everything after scheme and authority.
std::string TargetOf(const std::string& url) {
  return url.substr(url.find('/', std::string("https://").size()));
}

// One exchange as the runner makes it: start, wait for the transfer, then the update call that
// makes its answer visible.
std::optional<std::string> Exchange(CurlTransport& transport, const std::string& url) {
  // A refused start and a transfer without an answer both come back as nullopt; last_outcome()
  // tells them apart. The result of WaitIdle can be ignored, since a transfer still open simply
  // has no answer to show.
  if (!transport.Start(url)) return std::nullopt;
  transport.WaitIdle(kWaitBound);
  transport.BeforeUpdateCall();
  const std::string* answer = transport.Answer();
  // Copied, because the next Start resets the string that the pointer refers to.
  return answer != nullptr ? std::optional<std::string>(*answer) : std::nullopt;
}

class CurlTransportTest : public ::testing::Test {
 protected:
  // The session fixture inherits this and TearDownTestSuite, so GoogleTest runs the pair once for
  // each of the two suites and the certificates are made anew for the second.
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates();
    authority_ = certificates_->MakeAuthority("Corvane Test Authority");
    service_ = certificates_->MakeServer(ServiceHost(), authority_);
    // Differs from service_ in the host name alone, so a failure with it comes from the name check
    // and not from the signature.
    other_host_ = certificates_->MakeServer("other.corvane.example", authority_);
    // Stays local because no test trusts this authority. The server certificate it signs carries
    // the right host name, which leaves the signature as the one thing wrong with it.
    const CertificateFiles stranger = certificates_->MakeAuthority("Corvane Stranger Authority");
    foreign_ = certificates_->MakeServer(ServiceHost(), stranger);
    self_signed_ = certificates_->MakeSelfSigned(ServiceHost());
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  // Trusting the test authority, with the service's host sent to `server`.
  static CurlOptions OptionsFor(const LocalHttpsServer& server) {
    CurlOptions options;
    options.ca_file = authority_.certificate;
    options.connect_to = server.address();
    // Half of kWaitBound, so a stuck transfer ends by its own timeout, with an error in the
    // outcome, before WaitIdle gives up.
    options.timeout = 5s;
    return options;
  }

  static TestCertificates* certificates_;
  static CertificateFiles authority_;
  static CertificateFiles service_;      // the service's name, signed by the authority
  static CertificateFiles other_host_;   // another name, signed by the authority
  static CertificateFiles foreign_;      // the service's name, signed by another authority
  static CertificateFiles self_signed_;  // the service's name, signed by itself
};

TestCertificates* CurlTransportTest::certificates_ = nullptr;
CertificateFiles CurlTransportTest::authority_;
CertificateFiles CurlTransportTest::service_;
CertificateFiles CurlTransportTest::other_host_;
CertificateFiles CurlTransportTest::foreign_;
CertificateFiles CurlTransportTest::self_signed_;

// Compares the request twice: the raw target shows that libcurl changed nothing in the URL, and
// the decoded parameters show that the encoding can be undone. Passwords and data therefore hold
// characters that mean something in a query, such as '&', '#', '+' and '%'.
TEST_F(CurlTransportTest, TheServiceReadsThePasswordAndDataUnchanged) {
  struct Case {
    const char* name;
    std::string password;
    std::string data;
  } cases[] = {
      {"space and ampersand", "a b&c", ":B^1.25^0:S^99.5^1:"},
      {"every encoded kind", "p#1+2%3 \xC3\xA9\tx", ":Z^x y&type 2#f+g%25:"},
      {"records only", "Unset", ":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the count of one request below to that case.
    LocalHttpsServer server(service_, {200, kZoneAnswer});
    CurlTransport transport(OptionsFor(server));
    const std::string url = ZoneDataUrl(c.password, c.data);
    EXPECT_EQ(Exchange(transport, url), kZoneAnswer);
    const std::vector<ServerRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, TargetOf(url)) << "the URL goes out as the study wrote it";
    // Comparing the whole multimap also catches extra parameters: an unencoded "a b&c" would
    // arrive as the password "a b" and a stray "c".
    EXPECT_EQ(received[0].parameters,
              (Parameters{{"type", "1"}, {"pass", c.password}, {"data", c.data}}));
    EXPECT_EQ(transport.last_outcome().status, 200);
    EXPECT_EQ(transport.last_outcome().error, "");
  }
}

TEST_F(CurlTransportTest, AnAnswerBecomesVisibleOnlyAtTheUpdateCallAfterTheTransfer) {
  LocalHttpsServer server(service_, {200, kZoneAnswer});
  CurlTransport transport(OptionsFor(server));
  const std::string url = ZoneDataUrl("pw", ":");

  ASSERT_TRUE(transport.Start(url));
  EXPECT_EQ(transport.Answer(), nullptr);
  // The finished body now sits in the transport's pending slot. Only BeforeUpdateCall moves it to
  // the visible one, which is why Answer() is still null below although the outcome already
  // reports 200.
  ASSERT_TRUE(transport.WaitIdle(kWaitBound));
  EXPECT_TRUE(transport.last_outcome().finished);
  EXPECT_EQ(transport.last_outcome().status, 200);
  EXPECT_EQ(transport.Answer(), nullptr) << "not in the middle of a call";
  transport.BeforeUpdateCall();
  ASSERT_NE(transport.Answer(), nullptr);
  EXPECT_EQ(*transport.Answer(), kZoneAnswer);
  // With nothing pending, this call leaves the visible answer as it is.
  transport.BeforeUpdateCall();
  ASSERT_NE(transport.Answer(), nullptr) << "stays until the next request";
  EXPECT_EQ(*transport.Answer(), kZoneAnswer);

  // A transfer still open at the update call shows nothing there.
  server.SetReply(ServerReply::Held());
  // Start clears the answer and the outcome before it opens the new transfer, so both checks below
  // hold however the new request ends.
  ASSERT_TRUE(transport.Start(url));
  EXPECT_EQ(transport.Answer(), nullptr) << "a start drops the earlier answer";
  EXPECT_FALSE(transport.last_outcome().finished);
  transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr);
}

TEST_F(CurlTransportTest, ANewStartDropsTheEarlierAnswerAndTransfer) {
  LocalHttpsServer server(service_);
  // Picks the reply by a word in the target. The words are plain letters, so they can still be
  // found in the encoded data.
  server.SetReplier([](const ServerRequest& request) {
    if (request.target.find("first") != std::string::npos) return ServerReply{200, "first"};
    if (request.target.find("slow") != std::string::npos) return ServerReply::Held();
    return ServerReply{200, "third"};
  });
  CurlTransport transport(OptionsFor(server));

  ASSERT_TRUE(transport.Start(ZoneDataUrl("pw", ":first")));
  ASSERT_TRUE(transport.WaitIdle(kWaitBound));  // finished, its answer not yet visible
  // The first body is pending at this point. If Start kept it, the next BeforeUpdateCall would
  // show it as the answer to the slow request.
  ASSERT_TRUE(transport.Start(ZoneDataUrl("pw", ":slow")));
  transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr) << "the first answer belongs to a dropped request";

  // Starting again while the slow transfer is open takes that transfer out of the multi handle, so
  // waiting here is for the third one alone.
  EXPECT_EQ(Exchange(transport, ZoneDataUrl("pw", ":third")), "third");
  EXPECT_EQ(transport.last_outcome().status, 200);
  // The slow request counts too: dropping its transfer does not take back what the server has
  // received.
  EXPECT_EQ(server.requests().size(), 3u);
}

// Each size limit is tried at the bound and one byte over it: 16 and 17 bytes, then 300 and 301 in
// chunks. A chunked reply announces no length in advance, so it is the count in the transport's
// write callback that has to stop it.
TEST_F(CurlTransportTest, OnlyTheBodyOfASuccessWithinTheBoundIsAnAnswer) {
  struct Case {
    const char* name;
    ServerReply reply;
    size_t max_body_bytes;
    // An empty string and nullopt are different results: a 200 with no body is an answer, a 404 is
    // none.
    std::optional<std::string> answer;
  };
  const auto reply = [](int status, std::string body, bool chunked = false) {
    ServerReply r;
    r.status = status;
    r.body = std::move(body);
    r.chunked = chunked;
    return r;
  };
  const std::vector<Case> cases = {
      {"ok", reply(200, kZoneAnswer), 1 << 20, kZoneAnswer},
      {"accepted", reply(202, "B^1^2:"), 1 << 20, "B^1^2:"},
      {"ok with an empty body", reply(200, ""), 1 << 20, ""},
      {"not found", reply(404, "NF"), 1 << 20, std::nullopt},
      {"server error", reply(500, kZoneAnswer), 1 << 20, std::nullopt},
      {"redirect, not followed", reply(302, kZoneAnswer), 1 << 20, std::nullopt},
      {"body at the bound", reply(200, std::string(16, 'B')), 16, std::string(16, 'B')},
      {"body over the bound", reply(200, std::string(17, 'B')), 16, std::nullopt},
      {"chunked body at the bound", reply(200, std::string(300, 'S'), true), 300,
       std::string(300, 'S')},
      {"chunked body over the bound", reply(200, std::string(301, 'S'), true), 300, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpsServer server(service_, c.reply);
    CurlOptions options = OptionsFor(server);
    options.max_body_bytes = c.max_body_bytes;
    CurlTransport transport(options);
    EXPECT_EQ(Exchange(transport, ZoneDataUrl("pw", ":")), c.answer);
    // The status is kept even when the body is over the bound, because the headers had arrived
    // before the transfer was ended.
    EXPECT_EQ(transport.last_outcome().status, c.reply.status);
    // A reply that is not 2xx is no failure of libcurl's; a body over the bound is.
    EXPECT_EQ(transport.last_outcome().error.empty(),
              c.answer.has_value() || c.reply.status >= 300);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The first row is the control: the same set-up gives an answer when the certificate is good. Each
// later row changes one thing, either the certificate or the trusted authorities, so its failure
// can be traced to that change.
TEST_F(CurlTransportTest, ACertificateThatDoesNotVerifyGivesNoAnswer) {
  struct Case {
    const char* name;
    const CertificateFiles* certificate;
    bool trust_test_authority;
    bool answered;
  } cases[] = {
      {"the service's, signed by the trusted authority", &service_, true, true},
      {"signed by another authority", &foreign_, true, false},
      {"signed by itself", &self_signed_, true, false},
      {"for another host name", &other_host_, true, false},
      {"the service's, with only the system's authorities", &service_, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpsServer server(*c.certificate, {200, kZoneAnswer});
    CurlOptions options = OptionsFor(server);
    // With no CA file the transport falls back to the system's authorities, and the one made for
    // this test run is not among them.
    if (!c.trust_test_authority) options.ca_file.clear();
    CurlTransport transport(options);
    const std::optional<std::string> answer = Exchange(transport, ZoneDataUrl("pw", ":"));
    EXPECT_EQ(answer.has_value(), c.answered);
    EXPECT_TRUE(transport.last_outcome().finished);
    EXPECT_EQ(server.requests().size(), c.answered ? 1u : 0u) << "no request after a bad handshake";
    if (!c.answered) {
      // The status stays 0 because the handshake fails before any HTTP reply, so the error text is
      // the only sign of what happened.
      EXPECT_EQ(transport.last_outcome().status, 0);
      EXPECT_NE(transport.last_outcome().error, "");
    }
  }
}

TEST_F(CurlTransportTest, ARefusedConnectionGivesNoAnswer) {
  CurlOptions options;
  options.ca_file = authority_.certificate;
  // There is no server object here to give OptionsFor, so the options are filled in by hand.
  options.connect_to = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  options.timeout = 5s;
  CurlTransport transport(options);
  // The refusal may come up inside Start or later in WaitIdle; Start returns true in both cases,
  // and the failure shows in the outcome.
  EXPECT_EQ(Exchange(transport, ZoneDataUrl("pw", ":")), std::nullopt);
  EXPECT_TRUE(transport.last_outcome().finished);
  EXPECT_EQ(transport.last_outcome().status, 0);
  EXPECT_NE(transport.last_outcome().error, "");
}

TEST_F(CurlTransportTest, AServerThatDoesNotAnswerInTimeGivesNoAnswer) {
  LocalHttpsServer server(service_, ServerReply::Held());
  CurlOptions options = OptionsFor(server);
  // Lies between the two waits below: the 50 ms wait ends first with the transfer still open, and
  // the 10 s wait lasts long enough to see this timeout end it.
  options.timeout = 800ms;
  CurlTransport transport(options);

  ASSERT_TRUE(transport.Start(ZoneDataUrl("pw", ":")));
  EXPECT_FALSE(transport.WaitIdle(50ms)) << "gives up at its bound, the transfer still open";
  EXPECT_FALSE(transport.last_outcome().finished);
  transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr);

  EXPECT_TRUE(transport.WaitIdle(kWaitBound)) << "the transfer's own timeout ends it";
  EXPECT_TRUE(transport.last_outcome().finished);
  EXPECT_NE(transport.last_outcome().error, "");
  transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr);
  EXPECT_EQ(server.requests().size(), 1u) << "the request got there; the reply did not";
}

TEST_F(CurlTransportTest, WhatIsNotAnHttpsUrlIsNotStarted) {
  LocalHttpsServer server(service_, {200, kZoneAnswer});
  CurlTransport transport(OptionsFor(server));
  // A good exchange first, so that there is a visible answer for the failed starts to drop. It is
  // also the one request counted at the end.
  ASSERT_EQ(Exchange(transport, ZoneDataUrl("pw", ":")), kZoneAnswer);

  const std::string base = kServiceBaseUrl;
  // Takes the five characters of "https" off the base and puts "http" in front, so the address
  // differs in its scheme alone.
  const std::string plain = "http" + base.substr(std::string("https").size());
  const std::string cases[] = {
      plain + "&type=1",  // plain HTTP
      "ftp" + base.substr(std::string("https").size()),
      base.substr(std::string("https://").size()) + "&type=1",  // no scheme
      "",
      base + "&pass=a b",   // a space curl would refuse to send
      base + "&pass=a\nb",  // a line break
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(transport.Start(url));
    EXPECT_EQ(transport.Answer(), nullptr) << "a start that fails drops the answer too";
    // Start returned before it opened a transfer, so even a bound of 0 ms reports idle.
    EXPECT_TRUE(transport.WaitIdle(0ms));
    EXPECT_TRUE(transport.last_outcome().finished);
    EXPECT_NE(transport.last_outcome().error, "");
    transport.BeforeUpdateCall();
    EXPECT_EQ(transport.Answer(), nullptr);
  }
  // Still the one request from the exchange at the top: none of the refused URLs reached the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Needs no server or certificates, since making the transport opens no connection. Ports 1 and
// 65535 are the accepted ends, 0 and 65536 the first values outside. "::1:8443" is split at its
// last colon into "::1" and "8443", and then refused because a host that contains colons must
// stand in brackets.
TEST(CurlTransportOptions, AreCheckedWhenTheTransportIsMade) {
  struct Case {
    std::string connect_to;
    std::string ca_file;
    std::chrono::milliseconds timeout;
    size_t max_body_bytes;
    bool accepted;
  } cases[] = {
      {"", "", 1000ms, 1024, true},
      {"127.0.0.1:8443", "", 1000ms, 1024, true},
      {"localhost:1", "", 1000ms, 1024, true},
      {"[::1]:65535", "", 1000ms, 1024, true},
      {"127.0.0.1", "", 1000ms, 1024, false},
      {":8443", "", 1000ms, 1024, false},
      {"127.0.0.1:", "", 1000ms, 1024, false},
      {"127.0.0.1:0", "", 1000ms, 1024, false},
      {"127.0.0.1:65536", "", 1000ms, 1024, false},
      {"127.0.0.1:84x3", "", 1000ms, 1024, false},
      {"::1:8443", "", 1000ms, 1024, false},
      {"", "/nonexistent/corvane-ca.pem", 1000ms, 1024, false},
      {"", "", 0ms, 1024, false},
      {"", "", 1000ms, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("connect-to '" + c.connect_to + "', CA file '" + c.ca_file + "'");
    // The CA file comes before connect_to in CurlOptions, the other way round from Case. Both are
    // strings, so a swap would still compile.
    CurlOptions options{c.ca_file, c.connect_to, c.timeout, c.max_body_bytes};
    if (c.accepted) {
      EXPECT_NO_THROW(CurlTransport{options});
    } else {
      // The exact type matters: a failure of libcurl itself throws std::runtime_error, which would
      // not pass here as a refused option.
      EXPECT_THROW(CurlTransport{options}, std::invalid_argument);
    }
  }
}

// Whole sessions: the built study in the stand-in host, its requests on the real transfer.
class CurlTransportSession : public CurlTransportTest {
 protected:
  // Runs the study for `ticks` processed ticks a second apart, waiting for the open transfer
  // before each, as the runner's virtual clock does.
  void RunSession(const CertificateFiles& certificate, int ticks) {
    // The server has to exist before the transport, whose options take its address, and the
    // transport before the host, which is given it.
    server_ = std::make_unique<LocalHttpsServer>(certificate, ServerReply{200, kZoneAnswer});
    transport_ = std::make_shared<CurlTransport>(OptionsFor(*server_));
    host_ = std::make_unique<sim::SimHost>(Library().study(),
                                           sim::SimHostOptions{.transport = transport_});
    host_->SetNow(kSessionStart);
    std::vector<sim::Bar> bars;
    // Ten bars one day apart, from 45350 to 45359, the day of the session start. Their values run
    // from 91 to 100 and so take in the zone's 95 and 96.
    for (int i = 0; i < 10; ++i) bars.push_back({45350.0 + i, 91.0f + static_cast<float>(i)});
    host_->SetBars(bars);
    host_->DefaultsCall();
    // Set after the defaults call and before the first update call, so every update of the session
    // runs with this password.
    host_->ChangeSettingText(kUserPassword, "a b&c");
    host_->UpdateCall();
    for (int i = 0; i < ticks; ++i) {
      // Waits in real time while the session clock stands still, so the tick at which an answer
      // shows does not depend on how fast the transfer was.
      transport_->WaitIdle(kWaitBound);
      host_->AdvanceSeconds(1.0);
      host_->UpdateCall();
    }
  }

  void TearDown() override {
    // Runs while the transport and server still exist. The host is null when RunSession stopped
    // before making it.
    if (host_ != nullptr) host_->LastCall();
  }

  std::vector<const sim::StoredDrawing*> Rectangles() const {
    // The pointers lead into the host's own drawings, so they are to be used before the host runs
    // on or is destroyed.
    std::vector<const sim::StoredDrawing*> found;
    for (const auto& [number, drawing] : host_->Drawings(host_->chart_number())) {
      if (drawing.record.ShapeKind == 12) found.push_back(&drawing);
    }
    return found;
  }

  bool Logged(const std::string& text) const {
    // Kept in a local so that begin and end below belong to the same vector. The match is on a
    // whole message, not on a part of one.
    const std::vector<std::string> texts = host_->LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Declared in this order so that the host goes first, then the transport, then the server.
  std::unique_ptr<LocalHttpsServer> server_;
  std::shared_ptr<CurlTransport> transport_;
  std::unique_ptr<sim::SimHost> host_;
};

TEST_F(CurlTransportSession, TheFirstZoneDataAnswerDrawsAZone) {
  // Eight ticks leave room for the request and for the later update call that makes its answer
  // visible.
  RunSession(service_, 8);  // the first request is due 6 s after the first run
  const std::vector<ServerRequest> received = server_->requests();
  ASSERT_EQ(received.size(), 1u);
  const Parameters& parameters = received[0].parameters;
  ASSERT_EQ(parameters.size(), 3u);
  // Must stop the test on failure, because the lines below dereference the result of find.
  ASSERT_EQ(parameters.count("data"), 1u);
  // The data value is compared with itself here, so this checks the other two parameters and that
  // there are no more; the log check that follows covers the data text.
  EXPECT_EQ(
      parameters,
      (Parameters{{"type", "1"}, {"pass", "a b&c"}, {"data", parameters.find("data")->second}}));
  EXPECT_TRUE(Logged(parameters.find("data")->second)) << "the data text the study logged";
  EXPECT_TRUE(Logged(std::string("ZONE DATA RESPONSE: ") + kZoneAnswer));
  EXPECT_FALSE(Logged("Server Response NOK"));
  const std::vector<const sim::StoredDrawing*> zones = Rectangles();
  ASSERT_EQ(zones.size(), 1u);
  // The prices are the second and third fields of kZoneAnswer. Taking the smaller and the larger
  // leaves open which edge the study stores as the start.
  EXPECT_FLOAT_EQ(std::min(zones[0]->record.StartPrice, zones[0]->record.EndPrice), 95.0f);
  EXPECT_FLOAT_EQ(std::max(zones[0]->record.StartPrice, zones[0]->record.EndPrice), 96.0f);
}

TEST_F(CurlTransportSession, AWrongCertificateIsServerResponseNok) {
  RunSession(foreign_, 8);
  // The handshake fails before a request is sent, so the server has none to report although the
  // study did start one.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(Logged("Server Response NOK"));
  EXPECT_TRUE(Rectangles().empty());
  EXPECT_EQ(host_->PersistentInt(4), 0) << "the study is idle again, ready for the next request";
}

}  // namespace
}  // namespace corvane::testing
