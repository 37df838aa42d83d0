// session_parts.h - the pieces one session is made of, shared by the files that carry them out:
// a trader (a study instance in a stand-in host of its own), the watch over the study's calls, and
// the session itself. Only the session's own files include it; the rest of the runner sees
// session.h.
//
// Part of the session runner; changed by whoever maintains it. Where each job is done:
//   session.cpp          the course of a session: set-up, the loop of calls, the end, the result
//   call_transcript.cpp  the calls of the study and the transcript lines of what each call did
//   timeline_actions.cpp what the user does between calls
//   session_clock.cpp    the virtual and the real clock
//   setting_watch.cpp    noticing the settings a call changed
//   service_script.cpp   the transport every request goes through, and the scripted service
#ifndef CORVANE_RUNNER_SESSION_SESSION_PARTS_H
#define CORVANE_RUNNER_SESSION_SESSION_PARTS_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runner/scenario/scenario.h"
#include "runner/session/service_script.h"
#include "runner/session/session.h"
#include "runner/session/setting_watch.h"
#include "runner/transcript/transcript.h"
#include "runner/transcript/transcript_values.h"
#include "simhost/chartbook.h"
#include "simhost/sim_host.h"

namespace corvane::runner::detail {

class Session;
struct Trader;

// The observer of one trader's host: right before each call of the study and after each routine
// that makes transcript lines it has the session collect what is new on the host, so that what
// the study does goes into the transcript in the order the study caused it (call_transcript.cpp).
class CallWatch final : public sim::HostObserver {
 public:
  // The routines after which the watch collects: those that leave transcript lines.
  static constexpr sim::RoutineSet kRoutines = {
      sim::HostRoutine::LogMessage, sim::HostRoutine::SubmitDrawing,
      sim::HostRoutine::DeleteDrawing, sim::HostRoutine::DeleteAllDrawings,
      sim::HostRoutine::StartHttpRequest};

  CallWatch(Session& session, Trader& trader) : session_(session), trader_(trader) {}
  void BeforeStudy(StudyContext& sc) override;
  void After(const sim::RoutineCall& call) override;

 private:
  Session& session_;
  Trader& trader_;
};

// One trader: a study instance in a stand-in host of its own, with its own transport, service
// script and cursors over what its host has shown so far.
struct Trader {
  Trader(const TraderSetup& setup_in, const ServiceSetup& service)
      : setup(setup_in), scripted(service) {}

  const TraderSetup& setup;
  ScriptedService scripted;
  NetworkService* network = nullptr;
  std::shared_ptr<RecordingTransport> transport;
  std::optional<CallWatch> watch;  // the host's observer
  std::optional<sim::SimHost> host;
  SettingWatch settings;
  std::vector<int32_t> changed_settings;  // what the last call changed (reused)

  size_t fault_cursor = 0;
  std::set<int32_t> charts;       // every chart opened in the session
  std::vector<sim::LogLine> log;  // the message log, texts masked (the host's is emptied)
  int64_t log_lines = 0;          // of the message log, kept or not
  bool transfer_noted = true;
  std::string transfer_failure;  // why the last transfer gave no answer, until a log line tells
  int64_t requests = 0;
  int64_t answers = 0;
  int64_t transfers = 0;
  int64_t failed_transfers = 0;
  size_t next_action = 0;  // the first action of the timeline not carried out yet
};

// A change the user makes in the settings dialog (timeline_actions.cpp).
void ChangeSetting(sim::SimHost& host, const SettingValue& value);
// A setting's value as the transcript shows it, texts masked (timeline_actions.cpp).
Json SettingJson(const SettingValue& value, const Redactor& redactor);

class Session {
 public:
  Session(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
          Transcript& transcript, const SessionOptions& options);

  SessionResult Run();
  // Writes the transcript lines of what is new on the trader's host.
  void Collect(Trader& trader);

 private:
  // session.cpp
  sim::SimHostOptions HostOptions(const Trader& trader);
  void Header();
  void TraderHeader(const Trader& trader, Json& into) const;
  ChartSnapshot Snapshot(const Trader& trader, int32_t chart, std::vector<sim::Bar> bars) const;
  Json EndOf(const Trader& trader) const;
  bool Interrupted() const { return options_.interrupt != nullptr && *options_.interrupt != 0; }
  void NoteInterruption();

  // timeline_actions.cpp
  void Apply(Trader& trader, const Action& action);
  void ApplyDue(int64_t t_ms);
  void Perform(Trader& trader, const Action& action, Json& event);
  int32_t ResolveDrawing(Trader& trader, const Action& action, Json& event);
  std::string ActionPlace(const Action& action) const;

  // call_transcript.cpp
  void Call(Trader& trader, int64_t t_ms, bool last);
  void StudyCall(Trader& trader, void (sim::SimHost::*call)());
  void NoteTransfer(Trader& trader);
  void NoteSettingChanges(Trader& trader);
  void CollectLog(Trader& trader);

  // session_clock.cpp
  void PaceTo(int64_t t_ms);
  void WaitForTransfers(Trader& calling);

  void Emit(const Json& event) { transcript_.Add(event); }
  Json Event(const Trader& trader, const char* type, bool with_call = true) const;
  std::string_view NameOf(const Trader& trader) const {
    return scenario_.crowd ? std::string_view(trader.setup.name) : std::string_view();
  }
  DateTimeValue ValueAt(int64_t t_ms) const {
    return CivilTime::FromEpochMilliseconds(start_ms_ + t_ms).ToValue();
  }

  const Scenario& scenario_;
  const StudyInfo& info_;
  Transcript& transcript_;
  const SessionOptions& options_;
  Redactor redactor_;
  int64_t start_ms_;
  std::vector<std::unique_ptr<Trader>> traders_;
  std::vector<NetworkService*> networks_;  // every trader's, when the service is https

  int64_t now_ms_ = 0;
  bool started_ = false;  // nothing is collected before the header
  bool in_call_ = false;
  Trader* calling_ = nullptr;  // the trader whose study was called last, or whose action failed
  std::chrono::steady_clock::time_point real_start_;
};

}  // namespace corvane::runner::detail

#endif  // CORVANE_RUNNER_SESSION_SESSION_PARTS_H
