// bench_main.cpp - corvane_bench: the study's cost per call on each path beside its baseline.
//
//   corvane_bench [benchmark options]   Google Benchmark: time per call of study and baseline,
//                                       then the table of study / baseline
//   corvane_bench --check               one call of each from the same state: the same drawings,
//                                       log lines and requests, and the study's heap blocks
//   corvane_bench --write-baselines F   writes the host calls of every path as straight-line code
//                                       (bench/straight_baselines.inc), the baselines measured
//   --interpreted                       (with --check or --callgrind) the baseline loops over the
//                                       recorded calls instead: for comparison only
//   corvane_bench --callgrind N [PATH]  N calls of each (or of one path) under callgrind
//                                       (bench/callgrind.sh): collection only inside the calls,
//                                       one dump per loop
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchmark_console.h"
#include "bench/study_paths.h"

namespace corvane::bench {
namespace {

PathBench& BenchOf(PathId id) {
  static std::map<PathId, std::unique_ptr<PathBench>> benches;
  std::unique_ptr<PathBench>& bench = benches[id];
  if (bench == nullptr) bench = std::make_unique<PathBench>(id);
  return *bench;
}

void RunStudy(benchmark::State& state, PathId id) {
  PathBench& bench = BenchOf(id);
  const bool restores = bench.restores();
  for (auto _ : state) {
    if (restores) state.PauseTiming();
    bench.PrepareStudy();
    if (restores) state.ResumeTiming();
    bench.CallStudy();
  }
}

void RunBaseline(benchmark::State& state, PathId id) {
  PathBench& bench = BenchOf(id);
  const bool restores = bench.restores();
  for (auto _ : state) {
    if (restores) state.PauseTiming();
    bench.PrepareBaseline();
    if (restores) state.ResumeTiming();
    bench.CallBaseline();
  }
}

// The console report, remembering each benchmark's time per call for the ratio table.
class RatioReporter : public benchmarks::PlainConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    PlainConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      nanoseconds_[run.benchmark_name()] =
          run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
    }
  }
  void PrintRatios() const {
    std::printf("\n%-44s %12s %12s %8s\n", "path", "study ns", "baseline ns", "ratio");
    for (const PathInfo& path : AllPaths()) {
      const auto study = nanoseconds_.find(std::string(path.name) + "/study");
      const auto baseline = nanoseconds_.find(std::string(path.name) + "/baseline");
      if (study == nanoseconds_.end() || baseline == nanoseconds_.end()) continue;
      std::printf("%-44s %12.0f %12.0f %8.2f\n", path.title, study->second, baseline->second,
                  study->second / baseline->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

// --interpreted (check and callgrind modes): the baseline loops over the recorded calls.
bool g_interpreted = false;

int Check() {
  bool all_same = true;
  std::printf("%-44s %6s %6s %6s %7s %7s %5s  %s\n", "path", "calls", "log", "draw", "blocks",
              "handed", "live", "study and baseline");
  for (const PathInfo& path : AllPaths()) {
    PathBench bench(path.id, g_interpreted);
    const CheckResult result = bench.Check();
    const HeapFigures& heap = bench.heap();
    std::printf("%-44s %6zu %6zu %6zu %7lld %7lld %5lld  %s\n", path.title, result.host_calls,
                result.log_lines, result.drawings, static_cast<long long>(heap.study_blocks),
                static_cast<long long>(heap.handed_texts), static_cast<long long>(heap.live_after),
                result.same ? "same" : ("DIFFER: " + result.difference).c_str());
    all_same = all_same && result.same && heap.live_after == 0;
  }
  std::printf(
      "calls: host calls of the study on the path; log, draw: log lines and drawings after "
      "the call;\nblocks: heap blocks the study allocated in the call; handed: of them, "
      "texts handed to the host;\nlive: study blocks left after the call\n");
  return all_same ? 0 : 1;
}

int Callgrind(long calls, const char* only) {
  constexpr int kWarmUp = 3;
  for (const PathInfo& path : AllPaths()) {
    if (only != nullptr && std::strcmp(only, path.name) != 0) continue;
    PathBench bench(path.id, g_interpreted);
    for (int i = 0; i < kWarmUp; ++i) {
      bench.PrepareStudy();
      bench.CallStudy();
      bench.PrepareBaseline();
      bench.CallBaseline();
    }
    CALLGRIND_ZERO_STATS;
    for (long i = 0; i < calls; ++i) {
      bench.PrepareStudy();
      CALLGRIND_TOGGLE_COLLECT;
      bench.CallStudy();
      CALLGRIND_TOGGLE_COLLECT;
    }
    const std::string study_dump = std::string(path.name) + "/study";
    CALLGRIND_DUMP_STATS_AT(study_dump.c_str());
    for (long i = 0; i < calls; ++i) {
      bench.PrepareBaseline();
      CALLGRIND_TOGGLE_COLLECT;
      bench.CallBaseline();
      CALLGRIND_TOGGLE_COLLECT;
    }
    const std::string baseline_dump = std::string(path.name) + "/baseline";
    CALLGRIND_DUMP_STATS_AT(baseline_dump.c_str());
  }
  return 0;
}

int WriteBaselines(const char* file) {
  std::string code =
      "// straight_baselines.inc - the host calls the study makes on each benchmark path, written\n"
      "// out as straight-line code: the baselines of corvane_bench. Written by\n"
      "//   corvane_bench --write-baselines bench/straight_baselines.inc\n"
      "// Do not edit: write it again when the check says a path's calls changed.\n"
      "namespace straight {\n\n";
  std::string table = "const StraightEntry kStraightBaselines[] = {\n";
  for (const PathInfo& path : AllPaths()) {
    PathBench bench(path.id);
    code += bench.WriteStraight() + "\n";
    table += "    {\"" + std::string(path.name) + "\", " + std::to_string(bench.call_count()) +
             ", &straight::" + path.name + "},\n";
  }
  code += "}  // namespace straight\n\n" + table + "};\n";
  std::FILE* out = std::fopen(file, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", file);
    return 1;
  }
  std::fwrite(code.data(), 1, code.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}

int Main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--interpreted") != 0) continue;
    g_interpreted = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--write-baselines") == 0) return WriteBaselines(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return Check();
  if (argc >= 3 && std::strcmp(argv[1], "--callgrind") == 0) {
    return Callgrind(std::strtol(argv[2], nullptr, 10), argc >= 4 ? argv[3] : nullptr);
  }
  for (const PathInfo& path : AllPaths()) {
    const PathId id = path.id;
    benchmark::RegisterBenchmark((std::string(path.name) + "/study").c_str(),
                                 [id](benchmark::State& state) { RunStudy(state, id); });
    benchmark::RegisterBenchmark((std::string(path.name) + "/baseline").c_str(),
                                 [id](benchmark::State& state) { RunBaseline(state, id); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  return corvane::bench::Main(argc, argv);
}
