// study_paths.h - the study's paths of the cost benchmarks, each beside its baseline.
//
// A path is one update call of the study in a fixed host state: a call that fails the tick gate,
// an idle processed tick, the answer of 58 zones (with and without the copy chart), a zone data
// request and a trade data report of 25 fills. A PathBench brings two stand-in hosts to that
// state with the same session of the study, then measures one call at a time in each:
//  - the study host calls the study itself;
//  - the baseline host calls a replay of the host calls the study made on that path (recorded
//    once, with the same arguments and the same records, texts copied), and nothing else: what a
//    host pays for its own routines on that path whatever study it runs.
// Both hosts are put back into the path's state before every call that changes it (slots, the
// study's tables, drawings, clock), so every call does the same work.
#ifndef CORVANE_BENCH_STUDY_PATHS_H
#define CORVANE_BENCH_STUDY_PATHS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/study_context.h"
#include "simhost/chartbook.h"
#include "simhost/sim_host.h"

namespace corvane::bench {

enum class PathId { GateFail, IdleTick, Answer58, Answer58Copies, ZoneRequest, TradeReport25 };

struct PathInfo {
  PathId id;
  const char* name;   // short name for benchmark names and scripts
  const char* title;  // as the tables show it
};

const std::vector<PathInfo>& AllPaths();

// One host call of the study, as recorded; the baseline makes it again.
struct HostCall;

// What one recorded call of the study allocated and handed over.
struct HeapFigures {
  int64_t study_blocks = 0;  // blocks the study allocated through the process heap
  int64_t handed_texts = 0;  // of them, distinct blocks passed to the host as a text
  int64_t live_after = 0;    // study blocks still live when the call returned
};

// The outcome of the check that study and baseline leave the same host state.
struct CheckResult {
  bool same = true;
  std::string difference;  // the first difference found
  size_t log_lines = 0;    // log lines the call wrote
  size_t drawings = 0;     // drawings in the study's chart and the copy chart after the call
  size_t host_calls = 0;   // host calls of the study on the path
};

class PathBench {
 public:
  // `interpreted`: the baseline looks at each recorded call in a loop instead of running the
  // written-out calls (a comparison only: the loop adds its own instructions to the baseline).
  explicit PathBench(PathId id, bool interpreted = false);
  ~PathBench();
  PathBench(const PathBench&) = delete;
  PathBench& operator=(const PathBench&) = delete;

  const PathInfo& info() const { return info_; }
  // Whether Prepare puts the host state back (else it only moves the clock, or does nothing).
  bool restores() const { return info_.id != PathId::GateFail && info_.id != PathId::IdleTick; }

  // Puts the host back into the path's state, when the path's call changes it; the clock moves
  // on by a second for the idle tick.
  void PrepareStudy();
  void PrepareBaseline();
  // One measured call.
  void CallStudy();
  void CallBaseline();

  // One call in each host from the same state; then both are prepared again.
  CheckResult Check();
  const HeapFigures& heap() const { return heap_; }
  // The path's calls as a straight-line routine for bench/straight_baselines.inc.
  std::string WriteStraight() const;
  size_t call_count() const;
  // Whether the baseline runs the written-out calls (else it looks at each recorded call).
  bool straight() const { return straight_ != nullptr; }

 private:
  struct Session;
  struct Snapshot;

  std::unique_ptr<Session> MakeSession();
  static std::unique_ptr<Snapshot> Take(Session& session);
  static void Restore(Session& session, const Snapshot& snapshot);
  void Prepare(Session& session, const Snapshot& snapshot);
  void Record();
  void VerifyStraight();

  PathInfo info_;
  bool interpreted_ = false;
  std::unique_ptr<Session> study_;
  std::unique_ptr<Session> baseline_;
  std::unique_ptr<Snapshot> study_state_;
  std::unique_ptr<Snapshot> baseline_state_;
  std::vector<HostCall> calls_;
  void (*straight_)(StudyContext*, HostCall*) = nullptr;
  std::string straight_difference_;
  HeapFigures heap_;
};

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_STUDY_PATHS_H
