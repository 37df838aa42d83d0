// benchmark_console.h - the console reporter of the project's Google Benchmark programs
// (corvane_bench, corvane_zoned_bench): colour only on a terminal and not with NO_COLOR set, so a
// file of the figures holds no colour codes; and the run's context without the library's
// "Library was built as DEBUG" warning, which speaks of Debian's libbenchmark (built with its
// own assertions), not of the program measured: a line says how the program itself was built.
//
// Part of the benchmarks; changed by whoever maintains them.
#ifndef CORVANE_BENCH_BENCHMARK_CONSOLE_H
#define CORVANE_BENCH_BENCHMARK_CONSOLE_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

namespace corvane::benchmarks {

inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = isatty(STDOUT_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
  return colour ? benchmark::ConsoleReporter::OO_ColorTabular
                : benchmark::ConsoleReporter::OO_Tabular;
}

class PlainConsoleReporter : public benchmark::ConsoleReporter {
 public:
  PlainConsoleReporter() : benchmark::ConsoleReporter(ConsoleOptions()) {}

  bool ReportContext(const Context& context) override {
    std::ostream& err = GetErrorStream();
    std::ostringstream text;
    SetErrorStream(&text);
    const bool done = benchmark::ConsoleReporter::ReportContext(context);
    SetErrorStream(&err);
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Library was built as DEBUG") == std::string::npos) err << line << "\n";
    }
#ifdef NDEBUG
    err << "This program: a release build (the benchmark library's own build does not matter)\n";
#else
    err << "***WARNING*** This program is a debug build: its timings are not a release's\n";
#endif
    return done;
  }
};

}  // namespace corvane::benchmarks

#endif  // CORVANE_BENCH_BENCHMARK_CONSOLE_H
