// servers.cpp - the PostgreSQL server and haproxy of the zone service's tests.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "servers.h"

#include "raw_connection.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace corvane::zoned::test {
namespace {

// Starts and drives the outside programs the tests need: a PostgreSQL cluster through a shell
// script, the zone service, and haproxy in front of three services. PgServer keeps the cluster in
// dir_, which names it to the script and is also the socket directory in its connection URIs.
// ServeProcess and Haproxy build a command line, start a child and return from their constructors
// only once it is ready, or throw with its output. The small HTTP clients report failure as an
// empty string, while PgQuery throws.
const std::string kPgScript = CZ_PG_SERVER_SCRIPT;

// Throws on any non-zero status, with the script's error output in the message, so callers need
// not check the result. `args` must not be empty: its first entry is the script's command and is
// named in the message.
int RunPgScript(const std::vector<std::string>& args, std::string* out) {
  // env sets the variable for the script alone; the test process keeps its own environment.
  std::vector<std::string> argv = {"/usr/bin/env", "CZ_PG_FSYNC=off", kPgScript};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string err;
  const int status = RunCommand(argv, out, &err);
  if (status != 0) {
    throw std::runtime_error("pg-server.sh " + args.front() + " failed (" + std::to_string(status) +
                             "): " + err);
  }
  return status;
}

}  // namespace

// The folder the suite's setup made for this run's servers (scripts/lib/pg-server.sh area-make;
// its path in the file CZ_PG_AREA_FILE), or "" when the tests run without it.
std::string PgArea() {
  // The line end must go because the callers append further path parts to the result.
  std::string area = ReadFile(CZ_PG_AREA_FILE);
  while (!area.empty() && (area.back() == '\n' || area.back() == '\r')) area.pop_back();
  return area;
}

PgServer::PgServer() {
  std::random_device random;
  // Process id and random number keep test programs running side by side apart: process 4321
  // drawing 77 gets "4321-77", and by hand the folder /tmp/czpg-4321-77.
  const std::string name = std::to_string(getpid()) + "-" + std::to_string(random() % 1000000);
  const std::string area = PgArea();
  std::string out;
  if (area.empty()) {
    // A test program run by hand: a server of its own in the temporary folder, made afresh.
    const char* base = std::getenv("TMPDIR");
    dir_ = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/czpg-" + name;
    RunPgScript({"init", dir_}, &out);
  } else {
    // In the run's area, beside the fresh cluster that every server of the run copies.
    dir_ = area + "/s-" + name;
    RunPgScript({"init", dir_, area + "/template"}, &out);
  }
}

PgServer::~PgServer() {
  // An exception leaving a destructor would end the program, so a failed removal is swallowed.
  try {
    RunPgScript({"remove", dir_}, nullptr);
  } catch (const std::exception&) {
    // Left behind, with its mark; nothing else to do in a destructor.
  }
}

PgServer& PgServer::Shared() {
  // Made on the first call and removed at program exit. All tests of the program share it, so one
  // that stops it must start it again for those that follow.
  static PgServer server;
  return server;
}

std::string PgServer::Uri(const std::string& database) const {
  return "postgresql://postgres@/" + database + "?host=" + dir_;
}

std::string PgServer::NewDatabase() {
  const std::string name = "zones_" + std::to_string(++databases_);
  // A new database has to be created from a connection to an existing one, here "postgres". The
  // counter keeps the names distinct within this server.
  PgQuery(Uri("postgres"), "CREATE DATABASE " + name);
  return Uri(name);
}

void PgServer::Stop() {
  RunPgScript({"stop", dir_}, nullptr);
}

void PgServer::Start() {
  // The folder is the same as before the stop, so URIs handed out earlier stay valid.
  RunPgScript({"start", dir_}, nullptr);
}

void PgServer::SignalAll(int signal_number) {
  const std::string pid_file = ReadFile(dir_ + "/data/postmaster.pid");
  // The first line of the file is the server's process id, and atoi stops at its end. An empty
  // file gives 0, which must not reach kill: there 0 means the caller's own process group.
  const pid_t server = static_cast<pid_t>(std::atoi(pid_file.c_str()));
  if (server <= 0) throw std::runtime_error("the PostgreSQL server of " + dir_ + " does not run");
  // Its processes: those whose parent it is (the fourth field of /proc/PID/stat).
  std::vector<pid_t> pids = {server};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. From "4330 (postgres) S 4321" the state is skipped and 4321 read
    // as the parent.
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %*c %d", &parent) == 1 && parent == server) {
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  for (pid_t pid : pids) kill(pid, signal_number);
}

// Runs `sql` on a connection of its own and returns the first column of the first row. A command
// without rows, an empty result and an SQL NULL all give "".
std::string PgQuery(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish; a failed connection
    // has to be finished too.
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot connect to " + uri + ": " + message);
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string value;
  std::string error;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = PQresultErrorMessage(result);
  } else if (PQntuples(result) > 0 && PQnfields(result) > 0) {
    value = PQgetvalue(result, 0, 0);
  }
  PQclear(result);
  PQfinish(conn);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
  return value;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again so that the program given the number can bind it.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

ServeProcess::ServeProcess(const TempDir& dir, const std::string& name, const std::string& db,
                           const TestCertificate& certificate,
                           const std::vector<std::string>& extra) {
  const std::string port_file = dir.File(name + ".port");
  // A port file from an earlier process of the same name would otherwise be read below as this
  // one's port.
  std::filesystem::remove(port_file);
  stderr_file_ = dir.File(name + ".err");
  admin_port_ = FreeLoopbackPort();
  std::vector<std::string> argv = {CZ_ZONED_BINARY,  "serve",
                                   "--db",           db,
                                   "--cert",         certificate.cert_file,
                                   "--key",          certificate.key_file,
                                   "--listen",       "127.0.0.1:0",
                                   "--port-file",    port_file,
                                   "--admin-listen", "127.0.0.1:" + std::to_string(admin_port_)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = std::make_unique<ChildProcess>(argv, dir.File(name + ".out"), stderr_file_);
  // Up to 1500 waits of 20 ms, about 30 seconds; a process that ends earlier breaks the loop.
  for (int i = 0; i < 1500; ++i) {
    const std::string port = ReadFile(port_file);
    // The line end marks the number as complete: "43" read halfway through writing "43127" is not
    // taken for a port.
    if (!port.empty() && port.back() == '\n') {
      port_ = std::stoi(port);
      return;
    }
    if (process_->Wait(std::chrono::milliseconds(20))) break;
  }
  throw std::runtime_error("corvane-zoned serve did not start: " + Errors());
}

std::string HttpsGet(int port, const std::string& ca_file, const std::string& target,
                     std::chrono::milliseconds limit) {
  RawConnection connection(port);
  if (!connection.Handshake(ca_file)) return "";
  connection.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Waits for one whole answer by its Content-Length, not for the server to close. Success also
  // guarantees that front() below has an element.
  if (!connection.ReadAnswers(1, limit)) return "";
  return SplitAnswers(connection.received()).front();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try after the deadline, so the condition is tested at least once even with a limit of
  // 0.
  return condition();
}

std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  timeval timeout{5, 0};
  // The limit holds for each recv, not for the whole answer. A server that keeps the connection
  // open costs 5 idle seconds, and what came until then is still used.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  const std::size_t status_at = answer.find(' ');
  const std::size_t body_at = answer.find("\r\n\r\n");
  if (status_at == std::string::npos || body_at == std::string::npos) return "";
  // "HTTP/1.1 200 OK" with the body "ok" becomes "200 ok", the same form as HttpsGet gives.
  return answer.substr(status_at + 1, 3) + " " + answer.substr(body_at + 4);
}

Haproxy::Haproxy(const TempDir& dir, const std::vector<int>& service_ports,
                 const std::vector<int>& health_ports, HaproxyOptions options) {
  if (service_ports.size() != 3 || health_ports.size() != 3) {
    throw std::invalid_argument("the example configuration has three services");
  }
  port_ = FreeLoopbackPort();
  log_ = dir.File("haproxy.log");
  std::vector<std::string> argv;
  if (options.open_file_limit > 0) {
    const std::string limit = std::to_string(options.open_file_limit);
    // prlimit sets the soft and hard limit and then runs the rest of the line, so it has to come
    // first; env and haproxy inherit the limit.
    argv = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit};
  }
  argv.insert(argv.end(), {"/usr/bin/env", "CZ_FRONT=127.0.0.1:" + std::to_string(port_)});
  // With default_maxconn the variable is not set here at all, rather than set to some other value.
  if (!options.default_maxconn) argv.push_back("CZ_MAXCONN=1000");
  if (options.max_per_address > 0) {
    argv.push_back("CZ_MAX_PER_ADDRESS=" + std::to_string(options.max_per_address));
  }
  for (int i = 0; i < 3; ++i) {
    // The names count from 1, the vectors from 0: service_ports[0] goes to CZ_ZONED_1. Services
    // are given as address and port, health checks as the port alone.
    argv.push_back("CZ_ZONED_" + std::to_string(i + 1) +
                   "=127.0.0.1:" + std::to_string(service_ports[i]));
    argv.push_back("CZ_HEALTH_" + std::to_string(i + 1) + "=" + std::to_string(health_ports[i]));
  }
  // env takes arguments as variables until the first without "=", so the command must follow all
  // of them. -db keeps haproxy in the foreground, where the child process object can watch and end
  // it.
  argv.insert(argv.end(), {CZ_HAPROXY_COMMAND, "-db", "-f", CZ_HAPROXY_CONFIG});
  process_ = std::make_unique<ChildProcess>(argv, log_, log_);
  // Listening once a connection to the front is taken.
  for (int i = 0; i < 250; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // Success shows only that the front accepts connections, not that a service behind it answers.
    // With 20 ms between tries, 250 tries last about 5 seconds.
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return;
    if (process_->Wait(std::chrono::milliseconds(20))) break;
  }
  throw std::runtime_error("haproxy did not start: " + Log());
}

}  // namespace corvane::zoned::test
