// admin_test.cpp - the health and metrics listener and the metrics text: the answers of
// /healthz and /readyz as the instance becomes ready or not, clients that send nothing holding no
// health check back, a client that does not read its answer holding neither a health check nor the
// stop, the text format of the counters and histograms, and a client's instrument bytes that cannot
// break a metrics line.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "front/admin_server.h"
#include "front/metrics.h"

namespace corvane::zoned {
namespace {

// A connection to 127.0.0.1:port; -1 when it cannot be made.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

// Sends `request` to 127.0.0.1:port and gives all that comes back until the server closes.
std::string Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  std::string answer;
  if (fd >= 0) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return answer;
}

TEST(ZonedAdmin, HealthFollowsTheStoreAndOtherRequestsAreRefused) {
  std::atomic<bool> healthy{true};
  AdminServer server([&] { return healthy ? std::string() : "the store does not answer"; },
                     [] { return std::string("m 1\n"); });
  const int port = server.Bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  server.Start();
  struct Case {
    bool healthy;
    std::string request;
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {true, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "ready\n"},
      {false, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 503 Service Unavailable",
       "the store does not answer\n"},
      // Alive whatever the store does.
      {true, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "ok\n"},
      {false, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "ok\n"},
      // Answered in the version of the request, as the service answers.
      {false, "GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "m 1\n"},
      {true, "POST /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
      {true, "GET /s.php HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {true, "GET /healthz HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    healthy = c.healthy;
    const std::string answer = Exchange(port, c.request);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
  }
  // A client that sends half a head and waits does not hold the next one back.
  const int idle = Connect(port);
  ASSERT_GE(idle, 0);
  send(idle, "GET /hea", 8, MSG_NOSIGNAL);
  healthy = true;
  const std::string answer = Exchange(port, "GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  close(idle);
}

// Health checks come every second, each within a deadline of its own: clients that connect and
// send nothing must not hold them back.
TEST(ZonedAdmin, ClientsThatSendNothingDoNotHoldTheHealthCheckBack) {
  AdminServer server([] { return std::string(); }, [] { return std::string(); });
  const int port = server.Bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  server.Start();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(Connect(port));
    ASSERT_GE(silent.back(), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = Exchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_LT(waited, std::chrono::seconds(1)) << "each silent client is given up after a second";
  for (int fd : silent) close(fd);
}

// A client that asks for /metrics with a small receive window and never reads its answer holds
// no health check of another client back, and the listener's stop (what SIGTERM of serve does to
// it) waits for that answer no longer than the listener's write deadline of 2 seconds.
TEST(ZonedAdmin, AClientThatDoesNotReadHoldsNeitherTheHealthCheckNorTheStop) {
  const std::string metrics(8 << 20, 'm');  // far more than the socket buffers hold
  AdminServer server([] { return std::string(); }, [&] { return metrics; });
  const int port = server.Bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  server.Start();
  const int reader = socket(AF_INET, SOCK_STREAM, 0);
  const int window = 4096;
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string ask = "GET /metrics HTTP/1.1\r\n\r\n";
  send(reader, ask.data(), ask.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its answer is being written

  const auto asked = std::chrono::steady_clock::now();
  const std::string answer = Exchange(port, "GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));

  const auto stopping = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3))
      << "the stop waited for the reader past the write deadline";
  close(reader);
}

TEST(ZonedAdmin, MetricsAreWrittenInTheTextFormat) {
  Metrics metrics;
  const auto answer = [](int type, int status, std::string body = {}) {
    ServiceAnswer made;
    made.type = type;
    made.status = status;
    made.body = std::move(body);
    return made;
  };
  metrics.CountAnswer(answer(1, 200, ":B^1.00^1.25^1^1^1^100:"), 0.000008);
  metrics.CountAnswer(answer(1, 200, ":"), 0.003);
  metrics.CountAnswer(answer(1, 200, "NF"), 0.00004);
  metrics.CountAnswer(answer(1, 200, "NS"), 0.00004);
  metrics.CountAnswer(answer(2, 200, ":T^1^1:"), 0.0004);
  metrics.CountAnswer(answer(2, 500), 7.0);
  metrics.CountAnswer(answer(1, 429), 0.00001);
  metrics.CountAnswer(answer(0, 400), 0.00001);
  metrics.CountDoorAnswer("api", answer(0, 200, "{}"));
  metrics.CountDoorAnswer("api", answer(0, 503, "{}"));
  metrics.CountDoorAnswer("page", answer(0, 204));
  metrics.CountDoorAnswer("page", answer(0, 401, "<p>"));
  metrics.CountDoorAnswer("page", answer(0, 429, "<p>"));
  metrics.SetConnectionSource([] { return 1; });
  metrics.SetServerSource([] { return ServerCounters{4, 3, 2, 1}; }, 20000);
  metrics.SetCertificateExpiry(1800000000);
  metrics.SetBuildInfo("1.2.3");
  metrics.ObserveCommit(0.002);
  metrics.SetInstrumentSource([] {
    return std::vector<InstrumentLoad>{{"ES", 3, 12}, {"a\"b\\c\n\xFF", 1, 2}};
  });
  const std::string text = metrics.Text();
  for (const char* line : {
           "corvane_requests_total{type=\"1\",status=\"200\",outcome=\"zones\"} 2\n",
           "corvane_requests_total{type=\"1\",status=\"200\",outcome=\"NF\"} 1\n",
           "corvane_requests_total{type=\"1\",status=\"200\",outcome=\"NS\"} 1\n",
           "corvane_requests_total{type=\"2\",status=\"200\",outcome=\"acks\"} 1\n",
           "corvane_requests_total{type=\"2\",status=\"500\",outcome=\"5xx\"} 1\n",
           "corvane_requests_total{type=\"1\",status=\"429\",outcome=\"429\"} 1\n",
           "corvane_requests_total{type=\"0\",status=\"400\",outcome=\"4xx\"} 1\n",
           "corvane_requests_total{type=\"api\",status=\"200\",outcome=\"zones\"} 1\n",
           "corvane_requests_total{type=\"api\",status=\"503\",outcome=\"5xx\"} 1\n",
           "corvane_requests_total{type=\"page\",status=\"204\",outcome=\"zones\"} 1\n",
           "corvane_requests_total{type=\"page\",status=\"401\",outcome=\"4xx\"} 1\n",
           "corvane_requests_total{type=\"page\",status=\"429\",outcome=\"429\"} 1\n",
           "corvane_request_seconds_bucket{type=\"1\",le=\"1e-05\"} 2\n",
           "corvane_request_seconds_bucket{type=\"1\",le=\"5e-05\"} 4\n",
           "corvane_request_seconds_bucket{type=\"1\",le=\"0.0025\"} 4\n",
           "corvane_request_seconds_bucket{type=\"1\",le=\"0.005\"} 5\n",
           "corvane_request_seconds_bucket{type=\"1\",le=\"+Inf\"} 5\n",
           "corvane_request_seconds_bucket{type=\"2\",le=\"0.0005\"} 1\n",
           "corvane_request_seconds_bucket{type=\"2\",le=\"2.5\"} 1\n",
           "corvane_request_seconds_bucket{type=\"2\",le=\"+Inf\"} 2\n",
           "corvane_request_seconds_count{type=\"2\"} 2\n",
           "corvane_request_seconds_sum{type=\"2\"} 7.0004\n",
           "corvane_open_connections 1\n",
           "corvane_max_connections 20000\n",
           "corvane_tls_handshake_failures_total 4\n",
           "corvane_refused_connections_total{bound=\"max_connections\"} 3\n",
           "corvane_refused_connections_total{bound=\"max_connections_per_address\"} 2\n",
           "corvane_deadline_drops_total 1\n",
           "corvane_certificate_expiry_timestamp_seconds 1800000000\n",
           "corvane_build_info{version=\"1.2.3\",openssl=\"OpenSSL ",
           "corvane_store_commit_seconds_bucket{le=\"0.0025\"} 1\n",
           "# TYPE corvane_store_commit_seconds histogram\n",
           "corvane_active_users{instrument=\"ES\"} 3\n",
           "corvane_lines{instrument=\"ES\"} 12\n",
           "corvane_active_users{instrument=\"a\\\"b\\\\c\\n\\\\xff\"} 1\n",
           "\nprocess_cpu_seconds_total ",
           "\nprocess_resident_memory_bytes ",
           "\nprocess_open_fds ",
           "\nprocess_max_fds ",
           "\nprocess_start_time_seconds ",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  // The process's own figures are its own: its open files and memory as /proc says.
  const std::size_t fds = text.find("\nprocess_open_fds ");
  ASSERT_NE(fds, std::string::npos);
  EXPECT_GT(std::stod(text.substr(fds + 18)), 2.0);
  const std::size_t rss = text.find("\nprocess_resident_memory_bytes ");
  ASSERT_NE(rss, std::string::npos);
  EXPECT_GT(std::stod(text.substr(rss + 31)), 1e6);
}

// Instrument names are a client's: past the bound, the instruments with the fewest active users
// (then the last by name) are counted together under instrument="other", which also holds an
// instrument of that name, so that a client sending names cannot grow the metrics without end.
TEST(ZonedAdmin, InstrumentsPastTheLabelBoundAreCountedTogether) {
  struct Case {
    const char* name;
    std::size_t instruments;  // besides "ES" (5 users) and "other" (1 user)
    std::string other_users;
    std::string other_lines;
  };
  const std::size_t bound = Metrics::kLabelledInstruments;
  ASSERT_EQ(bound, 1000u);
  const Case cases[] = {
      // "other" alone: as it would be without the bound.
      {"under the bound", bound - 1, "1", "2"},
      // Three over: the last three names of 2 users each join "other".
      {"over the bound", bound + 2, "7", "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InstrumentLoad> loads;
    for (std::size_t i = 0; i < c.instruments; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "I%04zu", i);
      loads.push_back({name, 2, 6});
    }
    loads.push_back({"ES", 5, 9});
    loads.push_back({"other", 1, 2});
    Metrics metrics;
    metrics.SetInstrumentSource([&] { return loads; });
    const std::string text = metrics.Text();
    std::size_t labelled = 0;
    for (std::size_t at = 0; (at = text.find("\ncorvane_active_users{", at)) != std::string::npos;
         ++at) {
      ++labelled;
    }
    EXPECT_EQ(labelled, std::min(c.instruments + 1, bound) + 1);
    EXPECT_NE(text.find("corvane_active_users{instrument=\"ES\"} 5\n"), std::string::npos);
    EXPECT_NE(text.find("corvane_active_users{instrument=\"other\"} " + c.other_users + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("corvane_lines{instrument=\"other\"} " + c.other_lines + "\n"),
              std::string::npos);
    const bool last_labelled = text.find("instrument=\"I1001\"") != std::string::npos;
    EXPECT_FALSE(last_labelled);
  }
}

}  // namespace
}  // namespace corvane::zoned
