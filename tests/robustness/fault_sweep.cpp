// fault_sweep.cpp - the allocation-fault sweep: one whole session of the study (defaults, first
// run, settings and copy chart, drags, fills and orders, zone and trade answers, a status code, a
// refused start, the last call) is run again and again with allocation N made to fail, for
// N = 1, 2, 3, ... until a run injects no fault. Allocations are counted inside calls of the
// study only, the study's and the stand-in host's alike.
//
//   transient:  only allocation N fails;
//   persistent: allocation N and every one after it fail for three calls, then the heap recovers.
//
// After every call the session watch checks its invariants (no block outlives the call unless
// the host's records or the study's slots hold it, every copy is in the copy registry, the lines
// stand where the user put them); after the last call nothing of the study is live.
//
// Usage: corvane_fault_sweep [--every K] [--offset O]
//   runs the faults N with N % K == O (default: K = 1, the whole sweep) in both modes and prints
//   runs, faults injected and failures; the exit status is 1 when any run broke an invariant.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/session_watch.h"

namespace {

using corvane::testing::PlannedTransport;
using corvane::testing::WatchedSession;

enum class Mode { Transient, Persistent };

struct Outcome {
  int injected = 0;  // allocations that failed
  std::string violation;
};

constexpr int kRecoveryCalls = 3;

class SweepRun {
 public:
  SweepRun(Mode mode, int fault) : mode_(mode), fault_(fault) {
    if (fault_ > 0) {
      if (mode_ == Mode::Transient) {
        session_.heap().FailAllocation(fault_);
      } else {
        session_.heap().FailFrom(fault_);
      }
    }
  }

  Outcome Run() {
    corvane::sim::SimHost& host = session_.host();
    Call([&] { session_.Defaults(); });
    host.ChangeSettingText(14, "trader one");
    host.ChangeSettingInteger(1, 3);
    host.ChangeSettingInteger(4, WatchedSession::kCopyChart);
    host.ChangeSettingYesNo(5, true);
    host.ChangeSettingYesNo(6, true);
    host.ChangeSettingInteger(0, 5);
    session_.transport().Plan({PlannedTransport::Kind::Answer,
                               "B^95^96^0^5^10^50:S^104^105^0^3^10^30:B^97^98^0^9^10^90:", 0});
    session_.transport().Plan({PlannedTransport::Kind::Answer, "T^0^1:T^1^1:", 0});
    session_.transport().Plan({PlannedTransport::Kind::Answer, "NF", 0});
    session_.transport().Plan({PlannedTransport::Kind::Refuse, "", 0});
    session_.transport().SetDefault(
        {PlannedTransport::Kind::Answer, "S^103^104^0^4^8^50:B^96^95^0^2^8^25:", 0});
    for (int second = 0; second < 75 && session_.ok(); ++second) {
      if (second == 8) session_.DragLine(true, 0, 93.5f);
      if (second == 12) {
        FillRecord fill{};
        fill.DateTime = host.now();
        fill.SecondDateTime = host.now();
        fill.Integer1 = 1;
        fill.Number1 = 98.5;
        host.AddFill(fill);
        corvane::sim::Order order;
        order.date_time = host.now();
        order.text1 = "def";
        order.text2 = "abc";
        host.AddOrder(order);
        host.AddFill(fill);
      }
      if (second == 30) host.ChangeSettingColor(2, 0x112233);
      if (second == 40) host.ChangeSettingInteger(1, 5);
      if (second == 50) session_.DragLine(false, 1, 107.25f);
      if (second == 60) host.ChangeSettingInteger(4, 0);
      host.AdvanceSeconds(1.0);
      Call([&] { session_.Update(); });
    }
    if (session_.ok()) Call([&] { session_.Last(); });
    if (session_.ok() && !session_.NothingStray()) {
      return {session_.heap().FailedAllocations(), "heap blocks live after the last call"};
    }
    return {session_.heap().FailedAllocations(), session_.violation()};
  }

 private:
  template <typename CallFn>
  void Call(CallFn call) {
    call();
    if (mode_ != Mode::Persistent || session_.heap().FailedAllocations() == 0) return;
    if (++calls_since_fault_ == kRecoveryCalls) session_.heap().AllowAll();
  }

  WatchedSession session_;
  Mode mode_;
  int fault_;
  int calls_since_fault_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int every = 1;
  int offset = 0;
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--every") == 0) every = std::atoi(argv[a + 1]);
    if (std::strcmp(argv[a], "--offset") == 0) offset = std::atoi(argv[a + 1]);
  }
  if (every < 1 || offset < 0) {
    std::fprintf(stderr, "usage: %s [--every K] [--offset O]\n", argv[0]);
    return 2;
  }
  // The fault-free run first: it must keep every invariant, and it gives the allocation count.
  const Outcome clean = SweepRun(Mode::Transient, 0).Run();
  if (!clean.violation.empty()) {
    std::fprintf(stderr, "the session without faults: %s\n", clean.violation.c_str());
    return 1;
  }
  int runs = 1;
  int injected = 0;
  int failures = 0;
  for (Mode mode : {Mode::Transient, Mode::Persistent}) {
    const char* name = mode == Mode::Transient ? "transient" : "persistent";
    for (int fault = 1;; ++fault) {
      if (fault % every != offset % every) continue;
      const Outcome outcome = SweepRun(mode, fault).Run();
      ++runs;
      if (outcome.injected == 0) break;
      injected += outcome.injected;
      if (!outcome.violation.empty()) {
        ++failures;
        std::fprintf(stderr, "%s fault at allocation %d: %s\n", name, fault,
                     outcome.violation.c_str());
      }
    }
  }
  std::printf("fault sweep: %d runs, %d faults injected, %d failures\n", runs, injected, failures);
  return failures == 0 ? 0 : 1;
}
