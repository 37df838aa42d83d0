// main.cpp - the command line of corvane-zoned: serve the zone service, and add, list and revoke
// its users.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include <pthread.h>
#include <signal.h>

#include <csignal>

#include <CLI/CLI.hpp>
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

#include "access_log.h"
#include "clock.h"
#include "https_server.h"
#include "open_store.h"
#include "options.h"
#include "query.h"
#include "records.h"
#include "service.h"
#include "tokens.h"

namespace corvane::zoned {
namespace {

// Parses the command line and runs one of four commands: serving the zones over HTTPS, or adding,
// listing or revoking users in the same database. Serving checks its settings first, then blocks
// the stop signals, opens the store, builds the service and the server on it, and runs until a
// watcher thread stops it. Messages go to standard error, while tokens and the user list go to
// standard output. The exit code is 0 on success, 1 on failure and 2 for a refused user command.
constexpr int kExitFailure = 1;
constexpr int kExitRefused = 2;  // a user command that could not be carried out

// Writes to standard error, so that standard output carries only what a script may want to
// capture.
void Say(const std::string& text) {
  std::fprintf(stderr, "corvane-zoned: %s\n", text.c_str());
}

std::string UtcText(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  // Uses the variant with a caller's buffer, which shares no static state between threads. Time 0
  // comes out as 1970-01-01T00:00:00Z.
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The initial values are the defaults of the options: Main binds each option to its field, and the
// help text prints what the field holds at that point.
struct ServeArgs {
  std::string db, cert, key, listen = "127.0.0.1:8443";
  std::int64_t line_ttl = 300;
  std::vector<std::string> band_widths;
  std::string band_auto_percent = "0.25";
  std::int64_t rate_limit = 120, rate_burst = 30;
  std::size_t max_target_bytes = 8192;
  int threads = 8;
  std::string access_log, port_file;
  std::string protocol_version{kProtocolVersion};
};

// Writes the port through a file renamed into place, so that a reader sees all of it or nothing.
bool WritePortFile(const std::string& path, int port) {
  // The temporary file sits beside the target, because a rename replaces a file in one step only
  // within one file system.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << '\n';
    // Flushing brings a write error to light before the rename; the block then closes the stream,
    // so the file is complete when it gets its final name.
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

// Settings are checked before the database is opened or a port is bound, so a mistyped option
// leaves neither touched.
int Serve(const ServeArgs& args) {
  ServiceConfig config;
  config.line_ttl_seconds = args.line_ttl;
  config.rate_per_minute = args.rate_limit;
  config.rate_burst = args.rate_burst;
  config.max_target_bytes = args.max_target_bytes;
  if (!IsProtocolVersion(args.protocol_version)) {
    Say("--protocol-version takes 1 to 16 letters and digits, such as 003");
    return kExitFailure;
  }
  config.protocol_version = args.protocol_version;
  for (const std::string& width : args.band_widths) {
    // Each value is applied to the same band settings in the order given; the first one that
    // cannot be read ends the start.
    if (!ApplyBandWidth(width, config.bands)) {
      Say("--band-width takes WIDTH or INSTRUMENT=WIDTH with a width above 0, such as 0.25");
      return kExitFailure;
    }
  }
  const std::optional<std::int64_t> auto_percent = ParseAutoPercent(args.band_auto_percent);
  if (!auto_percent) {
    Say("--band-auto-percent takes a share above 0 and at most 100, such as 0.25");
    return kExitFailure;
  }
  config.bands.auto_basis_points = *auto_percent;
  const std::optional<ListenAddress> listen = ParseListenAddress(args.listen);
  if (!listen) {
    Say("--listen takes HOST:PORT or [IPv6]:PORT");
    return kExitFailure;
  }

  // SIGTERM and SIGINT are taken by the watcher thread below; every thread started from here on
  // inherits the mask. A peer that goes away mid-answer must not end the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before the store, the service and the server are made: a thread started earlier
  // would keep the signals unblocked and could be ended by them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The store and the log are declared ahead of the service and the server that refer to them, so
  // they are destroyed after them.
  std::unique_ptr<Store> store;
  std::unique_ptr<AccessLog> file_log;
  try {
    store = OpenStore(args.db);
    if (!args.access_log.empty()) file_log = AccessLog::AppendTo(args.access_log);
  } catch (const std::exception& error) {
    Say(error.what());
    return kExitFailure;
  }
  AccessLog stderr_log(stderr);
  // Falls back to standard error when no file was named.
  AccessLog& access_log = file_log ? *file_log : stderr_log;

  SystemClock clock;
  ZoneService service(*store, clock, config, [](std::string_view line) { Say(std::string(line)); });
  HttpsOptions options;
  options.cert_file = args.cert;
  options.key_file = args.key;
  options.threads = args.threads;
  HttpsServer server(service, access_log, clock, options);
  // The option checks only proved that the files exist; whether they hold a matching certificate
  // and key shows here.
  if (!server.IsValid()) {
    Say("cannot load the certificate or the key");
    return kExitFailure;
  }
  const int port = server.Bind(listen->host, listen->port);
  if (port < 0) {
    Say("cannot listen on " + args.listen);
    return kExitFailure;
  }
  // Written only after binding, so the file holds the port really taken; with port 0 the system
  // picks it.
  if (!args.port_file.empty() && !WritePortFile(args.port_file, port)) {
    Say("cannot write the port file " + args.port_file);
    return kExitFailure;
  }
  // A colon in the host marks an IPv6 address, which needs brackets in a URL: ::1 with port 8443
  // prints as [::1]:8443.
  const bool v6 = listen->host.find(':') != std::string::npos;
  Say("listening on https://" + (v6 ? "[" + listen->host + "]" : listen->host) + ":" +
      std::to_string(port) + std::string(kServicePath));

  std::atomic<bool> finished{false};
  // Takes the signals in an ordinary thread, where logging and stopping the server are allowed,
  // unlike in a signal handler.
  std::thread watcher([&] {
    const timespec wait{0, 200 * 1000 * 1000};
    while (!finished) {
      // Gives the signal's number, or -1 when the 200 milliseconds run out. The timeout lets the
      // thread notice `finished` when the server ends without a signal.
      if (sigtimedwait(&stop_signals, nullptr, &wait) > 0) {
        Say("stopping: finishing the requests under way");
        // Repeated until Run has returned, since a single Stop that falls into Run's start can be
        // missed.
        while (!finished) {
          server.Stop();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    }
  });
  const bool ran = server.Run();
  // Must be set before the join; the watcher leaves its loops only on this flag.
  finished = true;
  watcher.join();
  service.Stop();  // commits what is queued and answers every request waiting for it
  store.reset();   // every stored report is committed; this closes the database cleanly
  Say(ran ? "stopped" : "the server failed");
  return ran ? 0 : kExitFailure;
}

// Only the hash of the token goes to the store, so the token cannot be shown again later.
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
  // Printed only once the store has accepted the user, and alone on its line, so a script can read
  // it from standard output.
  std::cout << token << std::endl;
  Say("user " + name + " added; its password is the token above, shown only this once");
  return 0;
}

// Prints a tab-separated table with a header line; a user without a revocation time is listed as
// active, with "-" in the last column.
int ListUsers(const std::string& db) {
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
  const std::unique_ptr<Store> store = OpenStore(db);
  // A refusal by the store ends with code 2, while a store that throws ends with code 1 in Main.
  if (!store->RevokeUser(name, SystemClock().UnixSeconds())) {
    Say("there is no active user named " + name);
    return kExitRefused;
  }
  Say("user " + name + " revoked");
  return 0;
}

int Main(int argc, char** argv) {
  CLI::App app{"corvane-zoned: the zone service of Corvane Zones"};
  // Exactly one subcommand must be given; the same rule holds below for `user`.
  app.require_subcommand(1);

  ServeArgs serve_args;
  CLI::App* serve = app.add_subcommand("serve", "Answer the studies over HTTPS (GET /s.php)");
  serve
      ->add_option("--db", serve_args.db,
                   "SQLite database file (made when missing) or postgresql:// URI")
      ->required();
  // The path is checked during parsing, so a missing file is reported as a usage error before
  // Serve runs.
  serve->add_option("--cert", serve_args.cert, "PEM certificate (chain) file")
      ->required()
      ->check(CLI::ExistingFile);
  serve->add_option("--key", serve_args.key, "PEM private key file")
      ->required()
      ->check(CLI::ExistingFile);
  serve
      ->add_option("--listen", serve_args.listen, "HOST:PORT to listen on; port 0 takes a free one")
      ->capture_default_str();
  // Accepts 1 second to 30 days, which is 2592000 seconds.
  serve
      ->add_option("--line-ttl", serve_args.line_ttl,
                   "seconds after which lines not reported again are forgotten")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{30} * 86400));
  // A vector option would otherwise take several values after one flag; this way each --band-width
  // takes one, and repeating the flag adds to the list.
  serve
      ->add_option("--band-width", serve_args.band_widths,
                   "band width WIDTH for every instrument, or INSTRUMENT=WIDTH for one; "
                   "repeatable (default: automatic)")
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
  // The default equals the upper bound, so the option can only tighten the limit.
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
  serve->add_option("--threads", serve_args.threads, "worker threads")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  serve->add_option("--access-log", serve_args.access_log,
                    "append the access log to this file (default: standard error)");
  serve->add_option("--port-file", serve_args.port_file,
                    "write the port listened on to this file once listening");

  CLI::App* user = app.add_subcommand("user", "Manage the users");
  user->require_subcommand(1);
  // Shared by the three user commands, which is possible because only one of them is parsed in a
  // run.
  std::string db, name;
  CLI::App* add = user->add_subcommand("add", "Add a user and print its password token once");
  add->add_option("NAME", name, "user name")->required();
  add->add_option("--db", db, "SQLite database file (made when missing) or postgresql:// URI")
      ->required();
  CLI::App* list = user->add_subcommand("list", "List the users (never their tokens)");
  list->add_option("--db", db, "SQLite database file or postgresql:// URI")->required();
  CLI::App* revoke = user->add_subcommand("revoke", "Revoke a user's token and forget its lines");
  revoke->add_option("NAME", name, "user name")->required();
  revoke->add_option("--db", db, "SQLite database file or postgresql:// URI")->required();

  // On a parsing error or a request for help, this macro prints the text and returns CLI11's exit
  // code from Main.
  CLI11_PARSE(app, argc, argv);
  try {
    if (serve->parsed()) return Serve(serve_args);
    if (add->parsed()) return AddUser(db, name);
    if (list->parsed()) return ListUsers(db);
    if (revoke->parsed()) return RevokeUser(db, name);
  } catch (const std::exception& error) {
    // Reached, for example, when a user command cannot open its database; the error becomes one
    // message and exit code 1.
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
