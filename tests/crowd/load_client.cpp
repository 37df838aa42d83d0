// load_client.cpp - corvane-crowd-load, the client of the load test (scripts/load-test.sh): many
// simulated traders sending the study's zone data requests to corvane-zoned over HTTPS, from
// several threads, each thread on one kept-alive connection (or a new connection per request),
// bounded in requests and in time. It prints the requests per second and the latency
// percentiles. Every trader is a user of its own, made for the run straight in the service's
// database; the tokens stay in a file only its owner reads and are never printed.
//
//   corvane-crowd-load users --db zones.db --count 2000 --tokens tokens.txt
//   corvane-crowd-load run --tokens tokens.txt --port PORT --ca ca.pem [--threads 16]
//       [--requests 20000] [--seconds 30] [--reconnect] [--trade-every N]
//
// Part of the session runner's crowd tests; changed by whoever maintains the session runner.
#include <httplib.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sqlite_store.h"
#include "tokens.h"

namespace corvane::crowd {
namespace {

constexpr int kMaxTraders = 100000;
constexpr int64_t kMaxRequests = 10'000'000;
constexpr int kMaxSeconds = 600;

int MakeUsers(const std::string& db, int count, const std::string& tokens_file) {
  zoned::SqliteStore store(db);
  std::ofstream out(tokens_file, std::ios::trunc);
  chmod(tokens_file.c_str(), 0600);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "load-%05d", i);
    const std::string token = zoned::GenerateToken();
    if (!store.AddUser(name, zoned::HashToken(token), now)) {
      std::cerr << "corvane-crowd-load: there is a user " << name << " already\n";
      return 1;
    }
    out << token << '\n';
  }
  out.close();
  if (!out) {
    std::cerr << "corvane-crowd-load: cannot write " << tokens_file << "\n";
    return 1;
  }
  std::cerr << "corvane-crowd-load: " << count << " users added\n";
  return 0;
}

// Two decimals of a price in hundredths.
std::string Price(int64_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
                static_cast<long long>(std::llabs(hundredths) / 100),
                static_cast<long long>(std::llabs(hundredths) % 100));
  return text;
}

// What trader `i` sends: two buy and two sell lines near 98 and 102 that move a little with
// every request, on one of four instruments; as a trade data report, one fill.
std::string ZoneData(int trader, int64_t round) {
  uint32_t x = static_cast<uint32_t>(trader) * 2654435761u + static_cast<uint32_t>(round) * 40503u;
  auto next = [&x](int spread) {
    x = x * 1664525u + 1013904223u;
    return static_cast<int64_t>((x >> 8) % static_cast<uint32_t>(spread));
  };
  const int64_t b0 = 9700 + next(200), b1 = 9600 + next(200);
  const int64_t s0 = 10100 + next(200), s1 = 10200 + next(200);
  return ":B^" + Price(b0) + ":S^" + Price(s0) + ":B^" + Price(b1) + ":S^" + Price(s1) +
         ":P^100.00:M^LOAD" + std::to_string(trader % 4) + ":V^003:";
}

std::string TradeData(int trader) {
  return ":T^0^" + std::to_string(trader) +
         "^1^5^2^98.50^1.00^0.25^20240308080509^20240308080510^0^7^abc^LOAD:";
}

// Percent-encodes as the study does: space, '&', '#', '+', '%' and bytes outside printable
// ASCII.
std::string Encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '&' || c == '#' || c == '+' || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

struct RunArgs {
  std::string tokens_file, ca_file, host = "zones.corvane.example";
  int port = 0;
  int threads = 16;
  int64_t requests = 20000;
  int seconds = 30;
  bool reconnect = false;
  int trade_every = 0;
};

struct ThreadResult {
  std::vector<double> latencies_ms;
  int64_t zones = 0, acknowledgements = 0, status_answers = 0, other_status = 0, failed = 0;
  std::map<int, int64_t> statuses;
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[index];
}

int Run(const RunArgs& args) {
  std::vector<std::string> tokens;
  {
    std::ifstream in(args.tokens_file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) tokens.push_back(line);
    }
  }
  if (tokens.empty() || tokens.size() > static_cast<size_t>(kMaxTraders)) {
    std::cerr << "corvane-crowd-load: " << args.tokens_file << " holds no tokens, or more than "
              << kMaxTraders << "\n";
    return 1;
  }
  const int traders = static_cast<int>(tokens.size());
  const int threads = std::clamp(args.threads, 1, std::min(256, traders));
  std::atomic<int64_t> issued{0};
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + std::chrono::seconds(args.seconds);
  std::vector<ThreadResult> results(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ThreadResult& result = results[static_cast<size_t>(t)];
      auto connect = [&] {
        auto client = std::make_unique<httplib::SSLClient>(args.host, args.port);
        client->set_hostname_addr_map({{args.host, "127.0.0.1"}});
        client->set_ca_cert_path(args.ca_file.c_str());
        client->enable_server_certificate_verification(true);
        client->set_keep_alive(!args.reconnect);
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(10, 0);
        client->set_write_timeout(10, 0);
        return client;
      };
      std::unique_ptr<httplib::SSLClient> client = connect();
      int64_t round = 0;
      for (int trader = t;; trader += threads) {
        if (trader >= traders) {
          trader = t;
          ++round;
        }
        const int64_t n = issued.fetch_add(1);
        if (n >= args.requests || std::chrono::steady_clock::now() >= deadline) break;
        const bool trade = args.trade_every > 0 && n % args.trade_every == args.trade_every - 1;
        const std::string target =
            "/s.php?&type=" + std::string(trade ? "2" : "1") +
            "&pass=" + Encode(tokens[static_cast<size_t>(trader)]) +
            "&data=" + Encode(trade ? TradeData(trader) : ZoneData(trader, round));
        if (args.reconnect) client = connect();
        const auto start = std::chrono::steady_clock::now();
        const httplib::Result response = client->Get(target.c_str());
        const auto stop = std::chrono::steady_clock::now();
        if (!response) {
          ++result.failed;
          client = connect();
          continue;
        }
        result.latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(stop - start).count());
        ++result.statuses[response->status];
        if (response->status != 200) {
          ++result.other_status;
        } else if (response->body == "NF" || response->body == "NS") {
          ++result.status_answers;
        } else if (trade) {
          ++result.acknowledgements;
        } else {
          ++result.zones;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  ThreadResult all;
  for (const ThreadResult& r : results) {
    all.latencies_ms.insert(all.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    all.zones += r.zones;
    all.acknowledgements += r.acknowledgements;
    all.status_answers += r.status_answers;
    all.other_status += r.other_status;
    all.failed += r.failed;
  }
  std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
  const auto answered = static_cast<int64_t>(all.latencies_ms.size());
  std::printf("traders %d, client threads %d, %s\n", traders, threads,
              args.reconnect ? "a new connection per request" : "kept-alive connections");
  std::printf("requests %lld answered in %.2f s: %.1f requests per second\n",
              static_cast<long long>(answered), seconds, static_cast<double>(answered) / seconds);
  std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n",
              Percentile(all.latencies_ms, 0.50), Percentile(all.latencies_ms, 0.90),
              Percentile(all.latencies_ms, 0.99),
              all.latencies_ms.empty() ? 0.0 : all.latencies_ms.back());
  std::printf(
      "answers: zones %lld, acknowledgements %lld, NF or NS %lld, other status %lld, "
      "no answer %lld\n",
      static_cast<long long>(all.zones), static_cast<long long>(all.acknowledgements),
      static_cast<long long>(all.status_answers), static_cast<long long>(all.other_status),
      static_cast<long long>(all.failed));
  return all.failed == 0 && all.other_status == 0 && all.status_answers == 0 ? 0 : 2;
}

int Main(int argc, char** argv) {
  CLI::App app{"corvane-crowd-load: the load test's client of corvane-zoned"};
  app.require_subcommand(1);
  std::string db, tokens_file;
  int count = 0;
  CLI::App* users = app.add_subcommand("users", "Add COUNT users to the database, tokens to FILE");
  users->add_option("--db", db, "the service's SQLite database")->required();
  users->add_option("--count", count, "users to add")
      ->required()
      ->check(CLI::Range(1, kMaxTraders));
  users->add_option("--tokens", tokens_file, "file for the tokens, one a line (mode 0600)")
      ->required();

  RunArgs args;
  CLI::App* run = app.add_subcommand("run", "Send the requests and print the figures");
  run->add_option("--tokens", args.tokens_file, "the tokens, one simulated trader each")
      ->required();
  run->add_option("--port", args.port, "the service's port on 127.0.0.1")
      ->required()
      ->check(CLI::Range(1, 65535));
  run->add_option("--ca", args.ca_file, "the CA certificate to check the service with")
      ->required()
      ->check(CLI::ExistingFile);
  run->add_option("--host", args.host, "the name the service's certificate carries")
      ->capture_default_str();
  run->add_option("--threads", args.threads, "client threads, one connection each")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  run->add_option("--requests", args.requests, "requests in all, at most")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{1}, kMaxRequests));
  run->add_option("--seconds", args.seconds, "seconds, at most")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxSeconds));
  run->add_flag("--reconnect", args.reconnect, "a new connection (TLS handshake) per request");
  run->add_option("--trade-every", args.trade_every,
                  "every Nth request a trade data report instead (0: none)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  CLI11_PARSE(app, argc, argv);
  try {
    if (users->parsed()) return MakeUsers(db, count, tokens_file);
    return Run(args);
  } catch (const std::exception& error) {
    std::cerr << "corvane-crowd-load: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace corvane::crowd

int main(int argc, char** argv) {
  return corvane::crowd::Main(argc, argv);
}
