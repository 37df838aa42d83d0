// session.h - one session of the study on the stand-in host, as a scenario describes it: the
// clock, the timeline of the user's actions between update calls, the zone service, and the
// transcript of everything the host saw.
//
// Part of the session runner; changed by whoever maintains it. Nothing here is tied to one
// platform or to libcurl: an HTTPS service comes in through NetworkService.
#ifndef CORVANE_RUNNER_SESSION_SESSION_H
#define CORVANE_RUNNER_SESSION_SESSION_H

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/study_context.h"
#include "runner/scenario/scenario.h"
#include "runner/transcript/transcript.h"
#include "simhost/chartbook.h"
#include "simhost/http_transport.h"
#include "simhost/sim_host.h"

namespace corvane::runner {

// Virtual: calls follow each other as fast as the machine allows, and an open HTTPS transfer is
// waited for (within the scenario's bound) before every call, so that runs are repeatable.
// Real: every call and action comes at its session time on the machine's steady clock. The
// session times, and so the transcript of a scripted session, are the same for both.
enum class ClockKind { Virtual, Real };

struct TransferNote {
  bool finished = false;
  long status = 0;
  std::string error;
};

// The HTTPS side of a scenario whose service is "https".
class NetworkService {
 public:
  virtual ~NetworkService() = default;
  virtual std::shared_ptr<sim::HttpTransport> transport() = 0;
  // Drives the open transfer for at most `bound`; true when none is open any more.
  virtual bool WaitIdle(std::chrono::milliseconds bound) = 0;
  virtual TransferNote LastTransfer() = 0;
};

struct SessionOptions {
  ClockKind clock = ClockKind::Virtual;
  // Needed when the scenario's service is "https": one per trader, in the scenario's order
  // (`networks`), or for a scenario of one trader the one `network`.
  NetworkService* network = nullptr;
  std::vector<NetworkService*> networks;
  // Each line of the message log as it comes, its text masked; `trader` is the trader's name in
  // a session of several traders, else "".
  std::function<void(int64_t t_ms, const std::string& trader, const std::string& text,
                     bool show_log)>
      on_log;
  // false: SessionResult::log is left empty, for a caller that keeps the lines on_log gives it
  // (a long session's log is then kept once); the end line counts them all the same.
  bool keep_log = true;
  // After each update call: calls done, calls in all.
  std::function<void(int64_t done, int64_t total)> on_progress;
  // When not null: a signal handler writes the number of the signal that asks the session to
  // stop. The session looks at it after every update call and every action; once it is not 0
  // the session stops there as a session that ran its course ends (the pictures as the charts
  // stand, every trader's last call) with an "interrupted" line before the last calls and the
  // signal's name in the end line.
  const volatile std::sig_atomic_t* interrupt = nullptr;
};

struct StudyInfo {
  std::string library_name;  // what scdll_DLLName gives
  int32_t version = 0;       // what scdll_DLLVersion gives
};

// A chart as it stood right before the last call (which removes the study's drawings); texts
// masked.
struct ChartSnapshot {
  std::string trader;  // the trader's name in a session of several traders, else ""
  int32_t number = 0;
  std::string symbol;
  std::vector<sim::Bar> bars;
  sim::Chartbook::DrawingMap drawings;
  std::vector<FillRecord> fills;  // the trader's fills at the end; the study's chart only
};

struct SessionResult {
  // The study's chart, then the copy chart when the session ends with one in use; trader by
  // trader in a session of several.
  std::vector<ChartSnapshot> charts;
  // Texts masked; in a session of several traders each text starts with "NAME: ", trader by
  // trader.
  std::vector<sim::LogLine> log;
  // The signal that interrupted the session (SessionOptions::interrupt), 0 when it ran its
  // course.
  int interrupted_by = 0;
  // https: the transfers that ended, and those of them that gave no answer (a transfer error or
  // a status other than 2xx), every trader's.
  int64_t transfers = 0;
  int64_t failed_transfers = 0;
};

// "SIGINT", "SIGTERM", else "signal N".
std::string SignalName(int signal);

// An action of the timeline that could not be carried out; the message names its place in the
// scenario file.
class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the session and adds its events to `transcript`. Throws SessionError (after making the
// last call of every trader and adding an "error" line) when an action cannot be carried out,
// and std::invalid_argument when an https scenario comes without a NetworkService for each
// trader.
//
// Several traders: at each update call time, first every trader's actions that are due (in time
// order, traders in the scenario's order where times are equal), then each trader's update call
// in the scenario's order. The virtual clock waits for every trader's open transfer before each
// call, so that the service sees the requests one after the other in that order, and the same
// scenario gives the same answers on every run.
SessionResult RunSession(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                         Transcript& transcript, const SessionOptions& options = {});

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_SESSION_SESSION_H
