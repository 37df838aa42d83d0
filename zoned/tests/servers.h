// servers.h - the real servers the zone service's tests start themselves: a PostgreSQL server in
// a folder of its own (scripts/lib/pg-server.sh) and haproxy with the operator's example
// configuration (deploy/haproxy.cfg) on loopback. A server that cannot start throws, and the
// test fails.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TESTS_SERVERS_H
#define CORVANE_ZONED_TESTS_SERVERS_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace corvane::zoned::test {

// A PostgreSQL server listening only on a Unix socket in its folder, stopped and removed when the
// object goes.
class PgServer {
 public:
  PgServer();
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The URI of a new, empty database of this server.
  std::string NewDatabase();
  // Fast shutdown, and a start of the same cluster again.
  void Stop();
  void Start();
  // Sends a signal to the server and each of its processes (SIGSTOP: a server that hangs, its
  // sockets still taking connections; SIGCONT: going on).
  void SignalAll(int signal_number);

  // The server of this test program, started on first use.
  static PgServer& Shared();

 private:
  std::string Uri(const std::string& database) const;
  std::string dir_;
  int databases_ = 0;
};

// Runs one statement and gives the first value of its first row ("" when there is none); throws
// std::runtime_error when it fails.
std::string PgQuery(const std::string& uri, const std::string& sql);

// A TCP port of 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// `corvane-zoned serve` as a child on 127.0.0.1 with a free port, with `extra` arguments; its
// health and metrics listener on a free port too. Waits until it listens; throws when it does
// not (its standard error in the message).
class ServeProcess {
 public:
  ServeProcess(const TempDir& dir, const std::string& name, const std::string& db,
               const TestCertificate& certificate, const std::vector<std::string>& extra = {});
  int port() const { return port_; }
  int admin_port() const { return admin_port_; }
  ChildProcess& process() { return *process_; }
  std::string Errors() const { return ReadFile(stderr_file_); }

 private:
  int port_ = 0;
  int admin_port_ = 0;
  std::string stderr_file_;
  std::unique_ptr<ChildProcess> process_;
};

// One GET of `target` over a new TLS connection to 127.0.0.1:port, the server checked with
// `ca_file` as localhost: "STATUS BODY", or "" when the handshake failed or no answer came
// within `limit`.
std::string HttpsGet(int port, const std::string& ca_file, const std::string& target,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// True once `condition` holds, tried for up to `limit`.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// One plain HTTP GET of 127.0.0.1:port/path: "STATUS BODY", or "" when nothing answered.
std::string HttpGet(int port, const std::string& path);

// How haproxy is started: with a connection bound of 1,000 (the configuration's own when
// `default_maxconn`), under the open-file limit it is given (`open_file_limit`, soft and hard;
// 0: the test's own).
struct HaproxyOptions {
  bool default_maxconn = false;
  int open_file_limit = 0;
  int max_per_address = 0;  // CZ_MAX_PER_ADDRESS when above 0, the configuration's default else
};

// haproxy in the foreground with deploy/haproxy.cfg: its front on 127.0.0.1:port(), in front of
// the services at 127.0.0.1:service_ports[i], checked at 127.0.0.1:health_ports[i] (three each).
class Haproxy {
 public:
  Haproxy(const TempDir& dir, const std::vector<int>& service_ports,
          const std::vector<int>& health_ports, HaproxyOptions options = {});
  int port() const { return port_; }
  std::string Log() const { return ReadFile(log_); }

 private:
  int port_ = 0;
  std::string log_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::zoned::test

#endif  // CORVANE_ZONED_TESTS_SERVERS_H
