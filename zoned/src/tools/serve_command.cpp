// serve_command.cpp - `corvane-zoned serve`: its settings read, the store, the logs, the server,
// the health and metrics listener and the port file opened in that order, the signals watched,
// and everything closed in the reverse order.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/serve_command.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "api/page_door.h"
#include "api/zone_api.h"
#include "base/clock.h"
#include "front/access_log.h"
#include "front/admin_server.h"
#include "front/certificate_check.h"
#include "front/https_server.h"
#include "front/memory_return.h"
#include "front/metrics.h"
#include "front/readiness.h"
#include "history/open_snapshot_store.h"
#include "history/snapshot_taker.h"
#include "protocol/query.h"
#include "service/service.h"
#include "stores/open_store.h"
#include "stores/pg_store.h"
#include "stores/timed_store.h"
#include "tools/exit_status.h"
#include "tools/options.h"
#include "tools/port_file.h"
#include "tools/serve_lock.h"
#include "tools/usage_messages.h"

namespace corvane::zoned {
namespace {

// The answer of every request in the comparison mode of the load test: a zone answer as long as
// a usual one, with no work behind it.
constexpr std::string_view kStaticAnswer = ":B^98.50^98.75^3^2^4^50:S^101.25^101.50^1^1^4^25:";

// What the options say beyond their values: the service's settings and the addresses.
struct ServeSettings {
  ServiceConfig config;
  SnapshotOptions snapshots;
  ListenAddress listen;
  std::optional<ListenAddress> admin_listen;
};

// The settings of the options; empty, with the reason said, when an option cannot be used.
std::optional<ServeSettings> ReadSettings(const ServeArgs& args) {
  ServeSettings settings;
  ServiceConfig& config = settings.config;
  config.line_ttl_seconds = args.line_ttl;
  settings.snapshots.interval_seconds = args.snapshot_interval;
  settings.snapshots.keep_seconds = args.snapshot_keep;
  config.rate_per_minute = args.rate_limit;
  config.rate_burst = args.rate_burst;
  config.max_target_bytes = args.max_target_bytes;
  if (!IsProtocolVersion(args.protocol_version)) {
    Say(args.explain("--protocol-version takes 1 to 16 letters and digits, such as 003"));
    return std::nullopt;
  }
  config.protocol_version = args.protocol_version;
  for (const std::string& width : args.band_widths) {
    if (!ApplyBandWidth(width, config.bands)) {
      Say(args.explain(
          "--band-width takes WIDTH or INSTRUMENT=WIDTH with a width above 0, such as 0.25"));
      return std::nullopt;
    }
  }
  const std::optional<std::int64_t> auto_percent = ParseAutoPercent(args.band_auto_percent);
  if (!auto_percent) {
    Say(args.explain("--band-auto-percent takes a share above 0 and at most 100, such as 0.25"));
    return std::nullopt;
  }
  config.bands.auto_basis_points = *auto_percent;
  const std::optional<ListenAddress> listen = ParseListenAddress(args.listen);
  if (!listen) {
    Say(args.explain("--listen takes HOST:PORT or [IPv6]:PORT"));
    return std::nullopt;
  }
  settings.listen = *listen;
  if (!args.admin_listen.empty()) {
    settings.admin_listen = ParseListenAddress(args.admin_listen);
    if (!settings.admin_listen) {
      Say(args.explain("--admin-listen takes HOST:PORT or [IPv6]:PORT"));
      return std::nullopt;
    }
  }
  return settings;
}

// SIGTERM and SIGINT (a stop) and SIGHUP (the log and the certificate opened again) are taken
// by the watcher thread; every thread started after this inherits the mask. A peer that goes
// away mid-answer must not end the process.
sigset_t BlockSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return signals;
}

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

ServerOptions ServerOptionsOf(const ServeArgs& args) {
  ServerOptions options;
  options.cert_file = args.cert;
  options.key_file = args.key;
  options.io_threads = args.io_threads;
  options.head_timeout = Millis(args.head_timeout);
  options.keep_alive_timeout = Millis(args.keep_alive_timeout);
  options.max_header_bytes = args.max_header_bytes;
  options.max_connections = FitConnectionsToFileLimit(args.max_connections);
  options.max_connections_per_address = args.max_connections_per_address;
  return options;
}

RequestHandler StaticAnswerHandler() {
  return [](std::string_view, std::string_view, std::string_view, AnswerDone done) {
    ServiceAnswer answer;
    answer.body = std::string(kStaticAnswer);
    done(std::move(answer));
  };
}

// Every answer of `inner` counted by type, status and outcome, with the time the service took for
// it.
RequestHandler CountedHandler(RequestHandler inner, Metrics& metrics) {
  return [inner = std::move(inner), &metrics](std::string_view method, std::string_view target,
                                              std::string_view remote_address, AnswerDone done) {
    const auto start = std::chrono::steady_clock::now();
    inner(method, target, remote_address,
          [start, &metrics, done = std::move(done)](ServiceAnswer answer) {
            metrics.CountAnswer(
                answer,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            done(std::move(answer));
          });
  };
}

// Every answer of `inner`, a route of the JSON API or of the pages (`door` "api" or "page"),
// counted.
HeadHandler CountedRoute(std::string_view door, HeadHandler inner, Metrics& metrics) {
  return [door, inner = std::move(inner), &metrics](const RequestHead& head, AnswerDone done) {
    inner(head, [door, &metrics, done = std::move(done)](ServiceAnswer answer) {
      metrics.CountDoorAnswer(door, answer);
      done(std::move(answer));
    });
  };
}

void SayError(std::string_view line) {
  Say(std::string(line));
}

// One run of serve: what it opens, in the order it opens it (and closes it in the reverse).
class ServeRun {
 public:
  ServeRun(const ServeArgs& args, const ServeSettings& settings)
      : args_(args), settings_(settings) {}

  // The store (none for the static answer), which must take a write, and the access log; 0, or
  // the exit status.
  int Open() {
    try {
      if (!args_.static_answer) {
        if (!IsPostgresUri(args_.db) && args_.db != ":memory:") {
          NoteMade(args_.db);
          NoteMade(args_.db + "-wal");
          NoteMade(args_.db + "-shm");
          std::string error;
          lock_ = ServeLock::Take(args_.db, error);
          if (!lock_) {
            Say(error + "; not started");
            return kExitFailure;
          }
        }
        opened_store_ = OpenStore(args_.db);
        opened_store_->CheckWritable();
        snapshot_store_ = OpenSnapshotStore(args_.db);
        store_ = std::make_unique<TimedStore>(
            *opened_store_, [this](double seconds) { metrics_.ObserveCommit(seconds); });
      }
    } catch (const std::exception& error) {
      Say(DatabaseProblem(args_.db, error.what()));
      return kExitFailure;
    }
    try {
      if (!args_.access_log.empty()) {
        NoteMade(args_.access_log);
        file_log_ = AccessLog::AppendTo(args_.access_log);
      }
    } catch (const std::exception& error) {
      Say(error.what());
      return kExitFailure;
    }
    return 0;
  }

  // The service and its server, bound; the health and metrics listener; the port file. 0, or
  // the exit status.
  int Listen() {
    RequestHandler handler = StaticAnswerHandler();
    if (!args_.static_answer) {
      service_ = std::make_unique<ZoneService>(*store_, clock_, settings_.config, SayError);
      handler = ServiceHandler(*service_);
      snapshot_taker_ = std::make_unique<SnapshotTaker>(service_->index(), *snapshot_store_, clock_,
                                                        settings_.snapshots, SayError);
      store_reads_ = std::make_unique<StoreReads>(kStoreReadThreads, kStoreReadsWaiting);
      zone_api_ = std::make_unique<ZoneApi>(*service_, *snapshot_store_, clock_, *store_reads_);
      pages_ = std::make_unique<PageDoor>(*service_, *snapshot_store_, clock_, *store_reads_);
      metrics_.SetInstrumentSource([this] { return service_->InstrumentLoads(); });
    }
    const CertificateCheck certificate = CheckCertificate(args_.cert, args_.key);
    if (!certificate.ok) {
      Say("cannot load the certificate or the key: " + certificate.problem);
      return kExitFailure;
    }
    const ServerOptions options = ServerOptionsOf(args_);
    server_ = std::make_unique<HttpsServer>(CountedHandler(std::move(handler), metrics_),
                                            access_log(), clock_, options, SayError);
    if (zone_api_) {
      server_->Route(std::string(kApiPrefix), CountedRoute(
                                                  "api",
                                                  [this](const RequestHead& head, AnswerDone done) {
                                                    zone_api_->Handle(head, std::move(done));
                                                  },
                                                  metrics_));
      server_->Route(std::string(kPagePrefix),
                     CountedRoute(
                         "page",
                         [this](const RequestHead& head, AnswerDone done) {
                           pages_->Handle(head, std::move(done));
                         },
                         metrics_));
    }
    BoundAllocatorArenas(server_->io_threads());
    if (!server_->IsValid()) {
      Say("cannot load the certificate or the key");
      return kExitFailure;
    }
    metrics_.SetCertificateExpiry(certificate.not_after);
    metrics_.SetBuildInfo(CZ_VERSION);
    metrics_.SetServerSource([this] { return server_->Counters(); }, options.max_connections);
    port_ = server_->Bind(settings_.listen.host, settings_.listen.port);
    if (port_ < 0) {
      Say(server_->bind_error() + "; not started");
      return kExitNoListen;
    }
    metrics_.SetConnectionSource(
        [this] { return static_cast<std::int64_t>(server_->open_connections()); });
    if (const int status = StartAdmin(); status != 0) return status;
    if (!args_.port_file.empty()) {
      std::string error;
      if (!port_file_.Write(args_.port_file, port_, error)) {
        Say(error + "; not started");
        return kExitFailure;
      }
    }
    SayListening();
    return 0;
  }

  // Serves until a stop signal; false when the server failed.
  bool Run(const sigset_t& signals) {
    std::atomic<bool> finished{false};
    std::thread watcher([&] { WatchSignals(signals, finished); });
    const bool ran = server_->Run();
    finished = true;
    watcher.join();
    return ran;
  }

  // After Run: the port file removed, the listener stopped, every queued write committed and
  // every waiting request answered, the database closed cleanly.
  void Close() {
    port_file_.Remove();
    if (admin_) admin_->Stop();
    readiness_.reset();
    metrics_.SetInstrumentSource({});
    snapshot_taker_.reset();
    // Every API and page request still queued answered (the server has stopped taking them).
    if (store_reads_) store_reads_->Stop();
    pages_.reset();
    zone_api_.reset();
    store_reads_.reset();
    if (service_) service_->Stop();
    service_.reset();
    snapshot_store_.reset();
    store_.reset();
    opened_store_.reset();
    lock_.reset();
  }

  // After a start that failed: everything closed, and the files this run made (the database and
  // its journal, the access log) removed, so that a mistyped port leaves nothing behind.
  void Abandon() {
    Close();
    file_log_.reset();
    for (const std::string& path : made_) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }

 private:
  // `path` is remembered as made by this run when nothing is there now.
  void NoteMade(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      made_.push_back(path);
    }
  }

  AccessLog& access_log() { return file_log_ ? *file_log_ : stderr_log_; }

  // Health and metrics, for the load balancer and the operator: plain HTTP, meant for loopback.
  int StartAdmin() {
    if (!settings_.admin_listen) return 0;
    if (store_) {
      readiness_ = std::make_unique<Readiness>([this] { return store_->Reachable(); },
                                               [this] { return store_->LinesCurrent(); });
    }
    admin_ = std::make_unique<AdminServer>(
        [this] { return readiness_ ? readiness_->NotReady() : std::string(); },
        [this] { return metrics_.Text(); });
    const int admin_port = admin_->Bind(settings_.admin_listen->host, settings_.admin_listen->port);
    if (admin_port < 0) {
      Say("--admin-listen: " + admin_->bind_error() + "; not started");
      return kExitNoListen;
    }
    admin_->Start();
    Say("health and metrics on http://" +
        args_.admin_listen.substr(0, args_.admin_listen.rfind(':')) + ":" +
        std::to_string(admin_port) + "/healthz, /readyz and /metrics");
    return 0;
  }

  void SayListening() {
    const std::string& host = settings_.listen.host;
    const bool v6 = host.find(':') != std::string::npos;
    Say("listening on https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_) +
        std::string(protocol::kServicePath) + " with " + std::to_string(server_->io_threads()) +
        " I/O threads" + (args_.static_answer ? " (static answer, no service)" : ""));
  }

  // Until `finished`: SIGHUP opens the access log and loads the certificate again (after a log
  // rotation and a certificate renewal; connections under way go on), SIGTERM and SIGINT stop
  // the server.
  void WatchSignals(const sigset_t& signals, const std::atomic<bool>& finished) {
    const timespec wait{0, 200 * 1000 * 1000};
    while (!finished) {
      const int signal_number = sigtimedwait(&signals, nullptr, &wait);
      if (signal_number == SIGHUP) {
        const bool log_opened = access_log().Reopen();
        // Checked first, so that a refusal says which file and why.
        const CertificateCheck certificate = CheckCertificate(args_.cert, args_.key);
        const bool certificate_loaded = certificate.ok && server_->ReloadCertificate();
        if (certificate_loaded) metrics_.SetCertificateExpiry(certificate.not_after);
        Say(std::string(log_opened ? "access log opened again"
                                   : "cannot open the access log " + args_.access_log +
                                         " again; still writing the old") +
            "; " +
            (certificate_loaded
                 ? "certificate and key loaded again"
                 : "cannot load the certificate or the key (" +
                       (certificate.ok ? "the server refused them" : certificate.problem) +
                       "); keeping the old"));
      } else if (signal_number > 0) {
        Say("stopping: finishing the requests under way");
        if (readiness_) readiness_->SetDraining();
        server_->Stop();
        return;
      }
    }
  }

  const ServeArgs& args_;
  const ServeSettings& settings_;
  // In the order they are opened, so that they go in the reverse one.
  Metrics metrics_;
  std::vector<std::string> made_;  // files missing before the start
  std::unique_ptr<ServeLock> lock_;
  std::unique_ptr<Store> opened_store_;
  std::unique_ptr<Store> store_;  // the opened one, its commits timed for the metrics
  std::unique_ptr<SnapshotStore> snapshot_store_;
  std::unique_ptr<AccessLog> file_log_;
  AccessLog stderr_log_{stderr};
  SystemClock clock_;
  std::unique_ptr<ZoneService> service_;
  std::unique_ptr<SnapshotTaker> snapshot_taker_;
  std::unique_ptr<StoreReads> store_reads_;
  std::unique_ptr<ZoneApi> zone_api_;
  std::unique_ptr<PageDoor> pages_;
  std::unique_ptr<HttpsServer> server_;
  int port_ = -1;
  std::unique_ptr<Readiness> readiness_;
  std::unique_ptr<AdminServer> admin_;
  PortFile port_file_;
};

}  // namespace

int Serve(const ServeArgs& args) {
  const std::optional<ServeSettings> settings = ReadSettings(args);
  if (!settings) return kExitUsage;
  const sigset_t signals = BlockSignals();
  ServeRun run(args, *settings);
  for (const auto step : {&ServeRun::Open, &ServeRun::Listen}) {
    if (const int status = (run.*step)(); status != 0) {
      run.Abandon();
      return status;
    }
  }
  const bool ran = run.Run(signals);
  run.Close();
  Say(ran ? "stopped" : "the server failed");
  return ran ? 0 : kExitFailure;
}

}  // namespace corvane::zoned
