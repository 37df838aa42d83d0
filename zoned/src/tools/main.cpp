// main.cpp - the command line of corvane-zoned: serve the zone service, and add, list and revoke
// its users. The exit statuses are those of the table below (and of the README).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "front/access_log.h"
#include "front/admin_server.h"
#include "front/https_server.h"
#include "front/metrics.h"
#include "protocol/query.h"
#include "protocol/records.h"
#include "service/service.h"
#include "settings/serve_defaults.h"
#include "stores/open_store.h"
#include "stores/pg_store.h"
#include "stores/timed_store.h"
#include "stores/tokens.h"
#include "tools/backup.h"
#include "tools/config_file.h"
#include "tools/options.h"
#include "tools/port_file.h"

namespace corvane::zoned {
namespace {

// The exit statuses, for operators' scripts.
constexpr int kExitFailure = 1;   // the service could not start or failed while it ran
constexpr int kExitRefused = 2;   // a user command that could not be carried out
constexpr int kExitNoListen = 3;  // the listen address is in use or cannot be listened on
constexpr int kExitUsage = 64;    // the command line cannot be used

#ifndef CZ_VERSION
#define CZ_VERSION "unknown"
#endif

void Say(const std::string& text) {
  std::fprintf(stderr, "corvane-zoned: %s\n", text.c_str());
}

double Seconds(std::chrono::milliseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

std::string UtcText(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The values of serve's options as the command line gives them, first the defaults of
// serve_defaults.h (which --help shows).
struct ServeArgs {
  std::string db, cert, key;
  std::string listen{serve_defaults::kListen};
  std::int64_t line_ttl = serve_defaults::kLineTtlSeconds;
  std::vector<std::string> band_widths;
  std::string band_auto_percent = FormatHundredths(serve_defaults::kBandAutoBasisPoints);
  std::int64_t rate_limit = serve_defaults::kRateLimitPerMinute;
  std::int64_t rate_burst = serve_defaults::kRateBurst;
  std::size_t max_target_bytes = serve_defaults::kMaxTargetBytes;
  int io_threads = serve_defaults::kIoThreads;
  double head_timeout = Seconds(serve_defaults::kHeadTimeout);
  double keep_alive_timeout = Seconds(serve_defaults::kKeepAliveTimeout);
  std::size_t max_header_bytes = serve_defaults::kMaxHeaderBytes;
  std::size_t max_connections = serve_defaults::kMaxConnections;
  std::string access_log, port_file;
  std::string protocol_version{serve_defaults::kProtocolVersion};
  bool static_answer = false;
  std::string admin_listen;  // empty: no health and metrics listener
  std::string config;        // read before the command line (see Main)
  // A message about an option, with the configuration file's line and key when it came from
  // there.
  std::function<std::string(const std::string&)> explain = [](const std::string& message) {
    return message;
  };
};

// The answer of every request in the comparison mode of the load test: a zone answer as long as
// a usual one, with no work behind it.
constexpr std::string_view kStaticAnswer = ":B^98.50^98.75^3^2^4^50:S^101.25^101.50^1^1^4^25:";

// Raises the soft open-file limit to the hard one; lowers the connection bound to what the limit
// leaves room for (the database, the logs and the listener need a few).
std::size_t FitConnectionsToFileLimit(std::size_t wanted) {
  constexpr std::size_t kReserve = 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || wanted + kReserve <= limit.rlim_cur) return wanted;
  const std::size_t room = limit.rlim_cur > kReserve * 2 ? limit.rlim_cur - kReserve : kReserve;
  Say("the open-file limit (" + std::to_string(limit.rlim_cur) + ") leaves room for " +
      std::to_string(room) + " connections: --max-connections is " + std::to_string(room));
  return room;
}

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

int Serve(const ServeArgs& args) {
  ServiceConfig config;
  config.line_ttl_seconds = args.line_ttl;
  config.rate_per_minute = args.rate_limit;
  config.rate_burst = args.rate_burst;
  config.max_target_bytes = args.max_target_bytes;
  if (!IsProtocolVersion(args.protocol_version)) {
    Say(args.explain("--protocol-version takes 1 to 16 letters and digits, such as 003"));
    return kExitUsage;
  }
  config.protocol_version = args.protocol_version;
  for (const std::string& width : args.band_widths) {
    if (!ApplyBandWidth(width, config.bands)) {
      Say(args.explain(
          "--band-width takes WIDTH or INSTRUMENT=WIDTH with a width above 0, such as 0.25"));
      return kExitUsage;
    }
  }
  const std::optional<std::int64_t> auto_percent = ParseAutoPercent(args.band_auto_percent);
  if (!auto_percent) {
    Say(args.explain("--band-auto-percent takes a share above 0 and at most 100, such as 0.25"));
    return kExitUsage;
  }
  config.bands.auto_basis_points = *auto_percent;
  const std::optional<ListenAddress> listen = ParseListenAddress(args.listen);
  if (!listen) {
    Say(args.explain("--listen takes HOST:PORT or [IPv6]:PORT"));
    return kExitUsage;
  }
  std::optional<ListenAddress> admin_listen;
  if (!args.admin_listen.empty()) {
    admin_listen = ParseListenAddress(args.admin_listen);
    if (!admin_listen) {
      Say(args.explain("--admin-listen takes HOST:PORT or [IPv6]:PORT"));
      return kExitUsage;
    }
  }

  // SIGTERM and SIGINT are taken by the watcher thread below; every thread started from here on
  // inherits the mask. A peer that goes away mid-answer must not end the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);  // not a stop: the log and the certificate are opened again
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Metrics metrics;
  std::unique_ptr<Store> opened_store;
  std::unique_ptr<Store> store;  // the opened one, its commits timed for the metrics
  std::unique_ptr<AccessLog> file_log;
  try {
    if (!args.static_answer) {
      opened_store = OpenStore(args.db);
      store = std::make_unique<TimedStore>(
          *opened_store, [&metrics](double seconds) { metrics.ObserveCommit(seconds); });
    }
    if (!args.access_log.empty()) file_log = AccessLog::AppendTo(args.access_log);
  } catch (const std::exception& error) {
    Say(error.what());
    return kExitFailure;
  }
  AccessLog stderr_log(stderr);
  AccessLog& access_log = file_log ? *file_log : stderr_log;

  SystemClock clock;
  std::unique_ptr<ZoneService> service;
  RequestHandler handler;
  if (args.static_answer) {
    handler = [](std::string_view, std::string_view, std::string_view, AnswerDone done) {
      ServiceAnswer answer;
      answer.body = std::string(kStaticAnswer);
      done(std::move(answer));
    };
  } else {
    service = std::make_unique<ZoneService>(*store, clock, config,
                                            [](std::string_view line) { Say(std::string(line)); });
    handler = ServiceHandler(*service);
    metrics.SetInstrumentSource([&service] { return service->InstrumentLoads(); });
  }
  // Every answer counted by type and status, with the time the service took for it.
  handler = [inner = std::move(handler), &metrics](std::string_view method, std::string_view target,
                                                   std::string_view remote_address,
                                                   AnswerDone done) {
    const auto start = std::chrono::steady_clock::now();
    inner(method, target, remote_address,
          [start, &metrics, done = std::move(done)](ServiceAnswer answer) {
            metrics.CountRequest(
                answer.type, answer.status,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            done(std::move(answer));
          });
  };
  ServerOptions options;
  options.cert_file = args.cert;
  options.key_file = args.key;
  options.io_threads = args.io_threads;
  options.head_timeout = Millis(args.head_timeout);
  options.keep_alive_timeout = Millis(args.keep_alive_timeout);
  options.max_header_bytes = args.max_header_bytes;
  options.max_connections = FitConnectionsToFileLimit(args.max_connections);
  HttpsServer server(std::move(handler), access_log, clock, options,
                     [](std::string_view line) { Say(std::string(line)); });
  if (!server.IsValid()) {
    Say("cannot load the certificate or the key");
    return kExitFailure;
  }
  const int port = server.Bind(listen->host, listen->port);
  if (port < 0) {
    Say(server.bind_error() + "; not started");
    return kExitNoListen;
  }
  metrics.SetConnectionSource(
      [&server] { return static_cast<std::int64_t>(server.open_connections()); });
  // Health and metrics, for the load balancer and the operator: plain HTTP, meant for loopback.
  std::unique_ptr<AdminServer> admin;
  if (admin_listen) {
    admin = std::make_unique<AdminServer>([&store] { return !store || store->Reachable(); },
                                          [&metrics] { return metrics.Text(); });
    const int admin_port = admin->Bind(admin_listen->host, admin_listen->port);
    if (admin_port < 0) {
      Say("cannot listen on --admin-listen " + args.admin_listen + "; not started");
      return kExitNoListen;
    }
    admin->Start();
    Say("health and metrics on http://" +
        args.admin_listen.substr(0, args.admin_listen.rfind(':')) + ":" +
        std::to_string(admin_port) + "/healthz and /metrics");
  }
  PortFile port_file;
  if (!args.port_file.empty()) {
    std::string error;
    if (!port_file.Write(args.port_file, port, error)) {
      Say(error + "; not started");
      return kExitFailure;
    }
  }
  const bool v6 = listen->host.find(':') != std::string::npos;
  Say("listening on https://" + (v6 ? "[" + listen->host + "]" : listen->host) + ":" +
      std::to_string(port) + std::string(kServicePath) + " with " +
      std::to_string(server.io_threads()) + " I/O threads" +
      (args.static_answer ? " (static answer, no service)" : ""));

  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    const timespec wait{0, 200 * 1000 * 1000};
    while (!finished) {
      const int signal_number = sigtimedwait(&stop_signals, nullptr, &wait);
      if (signal_number == SIGHUP) {
        // After a log rotation and a certificate renewal; connections under way go on.
        const bool log_opened = access_log.Reopen();
        const bool certificate_loaded = server.ReloadCertificate();
        Say(std::string(log_opened ? "access log opened again"
                                   : "cannot open the access log "
                                     "again; still writing the old") +
            "; " +
            (certificate_loaded ? "certificate and key loaded again"
                                : "cannot load the certificate or the key; keeping the old"));
      } else if (signal_number > 0) {
        Say("stopping: finishing the requests under way");
        server.Stop();
        return;
      }
    }
  });
  const bool ran = server.Run();
  finished = true;
  watcher.join();
  port_file.Remove();
  if (admin) admin->Stop();
  metrics.SetInstrumentSource({});
  if (service) service->Stop();  // commits what is queued and answers every request waiting
  service.reset();
  store.reset();
  opened_store.reset();  // every stored report is committed; this closes the database cleanly
  Say(ran ? "stopped" : "the server failed");
  return ran ? 0 : kExitFailure;
}

// The user commands other than `user add` work on a database that is there: a name mistyped
// must not make an empty one.
bool DatabaseIsThere(const std::string& db) {
  if (IsPostgresUri(db)) return true;  // the server says whether it is there
  std::error_code error;
  if (std::filesystem::is_regular_file(db, error)) return true;
  Say("there is no database " + db + " (only `user add` and `serve` make one)");
  return false;
}

int AddUser(const std::string& db, const std::string& name) {
  if (!IsValidUserName(name)) {
    Say("a user name has 1 to 64 characters out of letters, digits, '.', '_', '-' and '@'");
    return kExitRefused;
  }
  const std::unique_ptr<Store> store = OpenStore(db);
  const std::string token = GenerateToken();
  if (!store->AddUser(name, HashToken(token), SystemClock().UnixSeconds())) {
    Say("there is a user named " + name + " already");
    return kExitRefused;
  }
  std::cout << token << std::endl;
  Say("user " + name + " added; its password is the token above, shown only this once");
  return 0;
}

int ListUsers(const std::string& db) {
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenStore(db);
  std::cout << "NAME\tSTATUS\tCREATED\tREVOKED\n";
  for (const UserInfo& user : store->ListUsers()) {
    std::cout << user.name << '\t' << (user.revoked_at ? "revoked" : "active") << '\t'
              << UtcText(user.created_at) << '\t'
              << (user.revoked_at ? UtcText(*user.revoked_at) : "-") << '\n';
  }
  return 0;
}

int RevokeUser(const std::string& db, const std::string& name) {
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenStore(db);
  if (!store->RevokeUser(name, SystemClock().UnixSeconds())) {
    Say("there is no active user named " + name);
    return kExitRefused;
  }
  Say("user " + name + " revoked");
  return 0;
}

int Backup(const std::string& db, const std::string& to) {
  if (IsPostgresUri(db)) {
    Say("backup copies an SQLite database; a PostgreSQL database is copied with pg_dump "
        "(pg_dump --format=custom --file=FILE URI)");
    return kExitUsage;
  }
  if (!DatabaseIsThere(db)) return kExitRefused;
  try {
    BackupSqlite(db, to);
  } catch (const StoreError& error) {
    Say(error.what());
    return kExitRefused;
  }
  Say("copied " + db + " to " + to);
  return 0;
}

int Main(int argc, char** argv) {
  CLI::App app{"corvane-zoned: the zone service of Corvane Zones"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "corvane-zoned " CZ_VERSION);

  ServeArgs serve_args;
  CLI::App* serve = app.add_subcommand("serve", "Answer the studies over HTTPS (GET /s.php)");
  serve
      ->add_option("--db", serve_args.db,
                   "SQLite database file (made when missing) or postgresql:// URI")
      ->required();
  serve->add_option("--cert", serve_args.cert, "PEM certificate (chain) file")
      ->required()
      ->check(CLI::ExistingFile);
  serve->add_option("--key", serve_args.key, "PEM private key file")
      ->required()
      ->check(CLI::ExistingFile);
  serve
      ->add_option("--listen", serve_args.listen, "HOST:PORT to listen on; port 0 takes a free one")
      ->capture_default_str();
  serve
      ->add_option("--line-ttl", serve_args.line_ttl,
                   "seconds after which lines not reported again are forgotten")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{30} * 86400));
  serve
      ->add_option("--band-width", serve_args.band_widths,
                   "band width WIDTH for every instrument, or INSTRUMENT=WIDTH for one; "
                   "repeatable (default: " +
                       std::string(serve_defaults::kAutomaticWidth) + ")")
      ->allow_extra_args(false);
  serve
      ->add_option("--band-auto-percent", serve_args.band_auto_percent,
                   "the automatic band width aims at this percentage of the median line price")
      ->capture_default_str();
  serve->add_option("--rate-limit", serve_args.rate_limit, "requests a minute per user; 0: none")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{1000000}));
  serve->add_option("--rate-burst", serve_args.rate_burst, "requests a user may send at once")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}));
  serve
      ->add_option("--max-target-bytes", serve_args.max_target_bytes,
                   "longest request target (path and query) taken")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{256}, std::size_t{8192}));
  serve
      ->add_option("--protocol-version", serve_args.protocol_version,
                   "the V record a zone data request must carry; studies that send another are "
                   "answered NS")
      ->capture_default_str();
  serve
      ->add_option("--io-threads,--threads", serve_args.io_threads,
                   "I/O threads; 0: one per core the service may run on (--threads: the old name)")
      ->capture_default_str()
      ->check(CLI::Range(0, 256));
  serve
      ->add_option("--head-timeout", serve_args.head_timeout,
                   "seconds for the TLS handshake and the whole request head; a slower client is "
                   "dropped")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
  serve
      ->add_option("--keep-alive-timeout", serve_args.keep_alive_timeout,
                   "seconds a kept connection may wait for its next request")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  serve
      ->add_option("--max-header-bytes", serve_args.max_header_bytes,
                   "longest request head (request line and header fields) taken")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1048576}));
  serve
      ->add_option("--max-connections", serve_args.max_connections,
                   "connections open at once; one more is refused with a TCP reset")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
  serve->add_option("--access-log", serve_args.access_log,
                    "append the access log to this file, made mode 0600 (default: " +
                        std::string(serve_defaults::kAccessLogToStderr) + ")");
  serve->add_option("--port-file", serve_args.port_file,
                    "write the port listened on to this file once listening; removed on stop");
  serve->add_option("--admin-listen", serve_args.admin_listen,
                    "HOST:PORT of the health (GET /healthz) and metrics (GET /metrics) listener, "
                    "plain HTTP: keep it on loopback (default: " +
                        std::string(serve_defaults::kNone) + ")");
  serve->add_option("--config", serve_args.config,
                    "TOML file of these options, keys without the dashes (db = \"zones.db\"); "
                    "the command line wins");
  // The load test's comparison: the same server answering a fixed text, without the service.
  serve->add_flag("--static-answer", serve_args.static_answer)->group("");

  CLI::App* user = app.add_subcommand("user", "Manage the users");
  user->require_subcommand(1);
  std::string db, name;
  CLI::App* add = user->add_subcommand("add", "Add a user and print its password token once");
  add->add_option("NAME", name, "user name")->required();
  add->add_option("--db", db, "SQLite database file (made when missing) or postgresql:// URI")
      ->required();
  CLI::App* list = user->add_subcommand("list", "List the users (never their tokens)");
  list->add_option("--db", db, "SQLite database file (it must be there) or postgresql:// URI")
      ->required();
  CLI::App* revoke = user->add_subcommand("revoke", "Revoke a user's token and forget its lines");
  revoke->add_option("NAME", name, "user name")->required();
  revoke->add_option("--db", db, "SQLite database file (it must be there) or postgresql:// URI")
      ->required();

  std::string backup_to;
  CLI::App* backup = app.add_subcommand(
      "backup", "Copy the SQLite database to a new file, consistent while serve runs");
  backup->add_option("--db", db, "SQLite database file")->required();
  backup->add_option("--to", backup_to, "the copy, a file that is not there yet")->required();

  // `serve --config FILE`: the file's values come in front of the command line's, which win.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<ConfigFile> config_file;
  std::vector<std::string> serve_command_line;
  if (!args.empty() && args[0] == "serve") {
    serve_command_line.assign(args.begin() + 1, args.end());
    const std::string config_path = ConfigFile::PathIn(serve_command_line);
    if (!config_path.empty()) {
      try {
        config_file = ConfigFile::Read(config_path, *serve);
      } catch (const ConfigFileError& error) {
        Say(error.what());
        return kExitUsage;
      }
      const std::vector<std::string> from_file = config_file->Arguments(serve_command_line);
      args.insert(args.begin() + 1, from_file.begin(), from_file.end());
      serve_args.explain = [&config_file, &serve_command_line](const std::string& message) {
        return config_file->Explain(message, serve_command_line);
      };
    }
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::Success& done) {
    return app.exit(done);  // --help, --version: printed, status 0
  } catch (const CLI::ParseError& error) {
    if (config_file) {
      Say(serve_args.explain(error.what()));
    } else {
      app.exit(error);  // says what is wrong
    }
    return kExitUsage;
  }
  try {
    if (serve->parsed()) return Serve(serve_args);
    if (add->parsed()) return AddUser(db, name);
    if (list->parsed()) return ListUsers(db);
    if (revoke->parsed()) return RevokeUser(db, name);
    if (backup->parsed()) return Backup(db, backup_to);
  } catch (const std::exception& error) {
    Say(error.what());
    return kExitFailure;
  }
  return kExitFailure;
}

}  // namespace
}  // namespace corvane::zoned

int main(int argc, char** argv) {
  return corvane::zoned::Main(argc, argv);
}
