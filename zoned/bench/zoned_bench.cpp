// zoned_bench.cpp - what one request costs the zone service in process, without HTTP, as the
// crowd on an instrument grows: a zone data request (the user's lines move, the answer is
// formed) with USERS users of LINES lines a side on the instrument, trade data reports sent
// by many threads at once against one at a time (the group commit), and the rate-limit check
// with BUCKETS keys held. At the end it prints the
// cost of the largest crowd as a ratio of the smallest, measured in the same run.
//
//   build/release/zoned/corvane_zoned_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)
//
// Part of the zone service's benchmarks; changed by whoever maintains the zone service.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bench/benchmark_console.h"
#include "front/rate_limiter.h"
#include "protocol/query.h"
#include "protocol/records.h"
#include "service/service.h"
#include "stores/sqlite_store.h"
#include "stores/tokens.h"
#include "zones/band_index.h"

namespace corvane::zoned {
namespace {

// A database in a fresh folder, removed at the end.
class BenchDatabase {
 public:
  BenchDatabase() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (std::filesystem::path(base != nullptr && *base != 0 ? base : "/tmp") /
                           "zoned-bench-XXXXXX")
                              .string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~BenchDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string File() const { return (dir_ / "zones.db").string(); }

 private:
  std::filesystem::path dir_;
};

double Least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

std::string Price(std::int64_t hundredths) {
  return std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "") +
         std::to_string(hundredths % 100);
}

// Lines of a user around 5000.00, spread over 400.00 (40 bands of the automatic width 10.00) a
// side; `shift` moves them all.
std::string ZoneData(std::size_t user, int lines, int shift) {
  std::string text = ":";
  for (int i = 0; i < lines; ++i) {
    const auto spread =
        static_cast<std::int64_t>((user * 7919 + static_cast<std::size_t>(i) * 104729) % 40000);
    text += "B^" + Price(480000 + spread + shift) + ":";
    text += "S^" + Price(500000 + spread + shift) + ":";
  }
  return text + "P^4999.75:M^ES:V^003:";
}

std::string Target(int type, const std::string& token, const std::string& data) {
  return "/s.php?&type=" + std::to_string(type) + "&pass=" + token + "&data=" + data;
}

struct Crowd {
  BenchDatabase database;
  std::unique_ptr<SqliteStore> store;
  SystemClock clock;
  std::unique_ptr<ZoneService> service;
  std::vector<std::string> tokens;

  explicit Crowd(std::size_t users) {
    store = std::make_unique<SqliteStore>(database.File());
    for (std::size_t user = 0; user < users; ++user) {
      tokens.push_back(GenerateToken());
      store->AddUser("user" + std::to_string(user), HashToken(tokens.back()), 0);
    }
    ServiceConfig config;
    config.rate_per_minute = 0;
    // The lines are written behind the answers by the writer thread, once a second, off the
    // request's path; here they wait for the end so that only the request is measured.
    config.writer.lines_flush_interval = std::chrono::hours(1);
    service = std::make_unique<ZoneService>(*store, clock, config);
  }
  ~Crowd() {
    service.reset();
    store.reset();
  }
};

void ZoneDataRequest(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const auto lines = static_cast<int>(state.range(1));
  const bool moved = state.range(2) != 0;
  Crowd crowd(users);
  // The request targets are written before the clock runs: at rest and moved by one band.
  std::vector<std::string> at_rest, moved_targets;
  for (std::size_t user = 0; user < users; ++user) {
    at_rest.push_back(Target(1, crowd.tokens[user], ZoneData(user, lines, 0)));
    moved_targets.push_back(Target(1, crowd.tokens[user], ZoneData(user, lines, 1000)));
    crowd.service->Handle("GET", at_rest.back(), "::1");
  }
  std::size_t user = 0;
  int round = 0;
  for (auto _ : state) {
    // moved:1, the worst case: each request moves all its user's lines by one band, so every
    // old band of the user loses them, every new band gains them and the answer is formed
    // again. moved:0, the common case: the user's lines stay where they were.
    const std::string& target = (moved && round % 2 == 0 ? moved_targets : at_rest)[user];
    const ServiceAnswer answer = crowd.service->Handle("GET", target, "::1");
    benchmark::DoNotOptimize(answer.body.data());
    if (++user == users) {
      user = 0;
      ++round;
    }
  }
  state.counters["users"] = static_cast<double>(users);
}
BENCHMARK(ZoneDataRequest)
    ->ArgNames({"users", "lines", "moved"})
    ->Args({250, 1, 0})
    ->Args({2500, 6, 0})
    ->Args({250, 1, 1})
    ->Args({1000, 2, 1})
    ->Args({250, 6, 1})
    ->Args({2500, 6, 1})
    ->Args({10000, 6, 1})
    ->ComputeStatistics("min", Least)
    ->Unit(benchmark::kMicrosecond);

// The band index alone: a user's moved lines applied and the instrument's answer formed.
void BandIndexReport(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const auto lines = static_cast<int>(state.range(1));
  BandIndex index{BandConfig{}};
  auto report = [&](std::size_t user, int shift) {
    const ZoneTextResult parsed = ParseZoneDataText(ZoneData(user, lines, shift));
    return parsed.report;
  };
  std::vector<ZoneReport> at_rest, moved;
  for (std::size_t user = 0; user < users; ++user) {
    at_rest.push_back(report(user, 0));
    moved.push_back(report(user, 1000));
    index.Apply(static_cast<std::int64_t>(user), at_rest.back(), 1000);
  }
  std::size_t user = 0;
  int round = 0;
  for (auto _ : state) {
    index.Apply(static_cast<std::int64_t>(user), (round % 2 == 0 ? moved : at_rest)[user],
                1000 + round);
    benchmark::DoNotOptimize(index.Answer("ES").data());
    if (++user == users) {
      user = 0;
      ++round;
    }
  }
}
BENCHMARK(BandIndexReport)
    ->ArgNames({"users", "lines"})
    ->Args({250, 1})
    ->Args({2500, 6})
    ->ComputeStatistics("min", Least)
    ->Unit(benchmark::kMicrosecond);

// Trade data reports, each of one new fill, sent by `threads` senders at once: reports that
// arrive together share a commit, so many senders get more reports a second on disk than one.
std::unique_ptr<Crowd> trade_crowd;
std::atomic<int> next_fill{0};
void TradeSetup(const benchmark::State&) {
  trade_crowd = std::make_unique<Crowd>(64);
}
void TradeTeardown(const benchmark::State&) {
  trade_crowd.reset();
}
void TradeDataReport(benchmark::State& state) {
  Crowd* crowd = trade_crowd.get();
  const std::string& token = crowd->tokens[static_cast<std::size_t>(state.thread_index())];
  for (auto _ : state) {
    const int fill = next_fill++;
    const std::string record = "T^1^" + std::to_string(fill) +
                               "^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^31^7^a^b:";
    const ServiceAnswer answer =
        crowd->service->Handle("GET", Target(2, token, ":" + record), "::1");
    if (answer.body != ":T^1^1:") state.SkipWithError("not acknowledged");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["commits"] = static_cast<double>(crowd->service->CommitCount());
  }
}
BENCHMARK(TradeDataReport)
    ->Setup(TradeSetup)
    ->Teardown(TradeTeardown)
    ->Threads(1)
    ->Threads(16)
    ->ComputeStatistics("min", Least)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// One request's rate-limit check with BUCKETS keys held, none of them full again (as under a
// flood of client addresses): the cost must not grow with the keys held.
void RateLimitCheck(benchmark::State& state) {
  const auto buckets = static_cast<std::size_t>(state.range(0));
  RateLimiter limiter(120, 30);
  std::vector<std::string> keys;
  for (std::size_t key = 0; key < buckets; ++key) {
    keys.push_back("address 10." + std::to_string(key / 65536) + "." +
                   std::to_string(key / 256 % 256) + "." + std::to_string(key % 256));
    limiter.Allow(keys.back(), 0);
  }
  std::size_t key = 0;
  std::int64_t now_ms = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(limiter.Allow(keys[key], now_ms));
    if (++key == buckets) {
      key = 0;
      ++now_ms;  // a bucket gains 120 units a millisecond: none fills up again
    }
  }
  state.counters["buckets"] = static_cast<double>(limiter.KeyCount());
}
BENCHMARK(RateLimitCheck)
    ->ArgNames({"buckets"})
    ->Arg(100)
    ->Arg(20000)
    ->ComputeStatistics("min", Least)
    ->Unit(benchmark::kMicrosecond);

// Keeps the time of each run (the least of its repetitions, when it is repeated: on a busy
// machine other work only ever adds time) to print the ratios at the end.
class RatioReporter : public benchmarks::PlainConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        medians_[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    PlainConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const std::string& of, const std::string& to) const {
    const std::optional<double> a = TimeOf(of);
    const std::optional<double> b = TimeOf(to);
    if (!a || !b || *b <= 0) return;
    std::printf("%s / %s = %.2f\n", of.c_str(), to.c_str(), *a / *b);
  }

 private:
  std::optional<double> TimeOf(const std::string& name) const {
    if (const auto median = medians_.find(name); median != medians_.end()) return median->second;
    if (const auto time = times_.find(name); time != times_.end()) return time->second;
    return std::nullopt;
  }

  std::map<std::string, double> times_, medians_;
};

}  // namespace
}  // namespace corvane::zoned

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvane::zoned::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string zone = "ZoneDataRequest/users:";
  // The crowd and its lines grow, the lines stay; then every line moves.
  reporter.PrintRatio(zone + "2500/lines:6/moved:0", zone + "250/lines:1/moved:0");
  reporter.PrintRatio(zone + "2500/lines:6/moved:1", zone + "250/lines:1/moved:1");
  // Only the crowd grows: what a request costs does not depend on it.
  reporter.PrintRatio(zone + "2500/lines:6/moved:1", zone + "250/lines:6/moved:1");
  reporter.PrintRatio(zone + "10000/lines:6/moved:1", zone + "250/lines:6/moved:1");
  // Time per report with 16 senders against one: below 1 when commits are shared.
  reporter.PrintRatio("TradeDataReport/real_time/threads:16",
                      "TradeDataReport/real_time/threads:1");
  benchmark::Shutdown();
  return 0;
}
