// command_run.cpp - corvane-host run: checks the scenario, the options, the output folder and the
// library before anything starts, then runs the session with the log on the terminal and ends
// the outputs in one step (run_finish.h).
//
// Part of the session runner; changed by whoever maintains it. The command is documented in
// runner/README.md; keep the two in step.
#include <chrono>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "runner/cli/commands.h"
#include "runner/cli/run_finish.h"
#include "runner/cli/run_outputs.h"
#include "runner/cli/terminal.h"
#include "runner/scenario/scenario.h"
#include "runner/session/session.h"
#include "runner/transcript/transcript.h"
#include "simhost/sim_host.h"
#include "simhost/study_library.h"

#if CZ_RUNNER_HAVE_CURL
#include "runner/https/curl_transport.h"
#endif

namespace corvane::runner {

namespace fs = std::filesystem;

namespace {

#if CZ_RUNNER_HAVE_CURL
class CurlService final : public NetworkService {
 public:
  explicit CurlService(CurlOptions options)
      : transport_(std::make_shared<CurlTransport>(std::move(options))) {}
  std::shared_ptr<sim::HttpTransport> transport() override { return transport_; }
  bool WaitIdle(std::chrono::milliseconds bound) override { return transport_->WaitIdle(bound); }
  TransferNote LastTransfer() override {
    const TransferOutcome& outcome = transport_->last_outcome();
    return TransferNote{outcome.finished, outcome.status, outcome.error};
  }

 private:
  std::shared_ptr<CurlTransport> transport_;
};
#endif

// The signal that asks the session to stop (SessionOptions::interrupt). A second one while the
// session is ending ends the program at once.
volatile std::sig_atomic_t g_interrupt = 0;

extern "C" void OnInterrupt(int signal) {
  if (g_interrupt != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  g_interrupt = signal;
}

#if CZ_RUNNER_HAVE_CURL
// The transfer's options as the trader's transports take them: --ca-file and --connect-to over
// the scenario's.
CurlOptions CurlOptionsOf(const RunArgs& args, const Scenario& scenario) {
  CurlOptions curl;
  curl.ca_file = args.ca_file.empty() ? scenario.service.ca_file.string() : args.ca_file;
  curl.connect_to = args.connect_to.empty() ? scenario.service.connect_to : args.connect_to;
  curl.timeout = std::chrono::milliseconds(scenario.service.timeout_ms);
  return curl;
}
#endif

// --ca-file and --connect-to: a file that can be read and HOST:PORT; 0, or the exit status of a
// refusal (said on the terminal).
int CheckTransferOptions(const RunArgs& args) {
  if (!args.connect_to.empty() && !IsHostAndPort(args.connect_to)) {
    std::cerr << "corvane-host: --connect-to " << args.connect_to
              << ": must be HOST:PORT with a port from 1 to 65535, like 127.0.0.1:8443\n";
    return kExitScenario;
  }
  if (!args.ca_file.empty()) {
    std::string reason;
    if (!ReadWholeFile(args.ca_file, reason)) {
      std::cerr << "corvane-host: --ca-file " << args.ca_file << ": cannot be read: " << reason
                << "\n";
      return kExitScenario;
    }
  }
  return 0;
}

// Reads the scenario and checks the options against it: 0, or the exit status of a refusal (said
// on the terminal).
int ReadScenario(const RunArgs& args, Scenario& scenario) {
  try {
    scenario = LoadScenario(fs::path(args.scenario), args.scenario);
  } catch (const ScenarioError& error) {
    std::cerr << error.what() << "\n";
    return kExitScenario;
  }
  const bool https = scenario.service.kind == ServiceSetup::Kind::Https;
  if (!https && (!args.ca_file.empty() || !args.connect_to.empty())) {
    std::cerr << "corvane-host: --ca-file and --connect-to apply to a scenario whose service is "
                 "https; "
              << args.scenario << " has a scripted service\n";
    return kExitScenario;
  }
#if !CZ_RUNNER_HAVE_CURL
  if (https) {
    std::cerr << "corvane-host: " << args.scenario
              << ": service.kind: this build of corvane-host has no HTTPS transport (the HTTPS "
                 "transfer is in the Linux build only); only scripted services run here\n";
    return kExitScenario;
  }
#endif
  return CheckTransferOptions(args);
}

// The limits the study gives its whole-number settings, from a defaults call in a host of its
// own.
std::vector<SettingLimit> SettingLimitsOf(StudyRoutine study) {
  sim::SimHost host(study);
  host.DefaultsCall();
  std::vector<SettingLimit> limits;
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    const StudyInput& input = host.Setting(i);
    if (input.InputType != InputTypeInteger) continue;
    if (input.InputMinimum.Integer == 0 && input.InputMaximum.Integer == 0) continue;
    limits.push_back(SettingLimit{i, input.InputMinimum.Integer, input.InputMaximum.Integer});
  }
  return limits;
}

// The scenario's settings within the limits of the loaded study; 0, or the exit status of a
// refusal (said on the terminal).
int CheckSettings(const Scenario& scenario, const sim::StudyLibrary& library) {
  try {
    CheckSettingLimits(scenario, SettingLimitsOf(library.study()));
  } catch (const ScenarioError& error) {
    std::cerr << error.what() << "\n";
    return kExitScenario;
  }
  return 0;
}

// The study library of --library, or the one built with the program; null when it cannot be
// loaded (said on the terminal).
std::unique_ptr<sim::StudyLibrary> OpenLibrary(const RunArgs& args) {
  const std::string library_path = args.library.empty() ? DefaultLibrary() : args.library;
  try {
    return std::make_unique<sim::StudyLibrary>(library_path);
  } catch (const sim::StudyLibraryError& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return nullptr;
  }
}

// Every trader has a transport of its own, as every user's host has its own connection; none for
// a scripted service.
std::vector<std::unique_ptr<NetworkService>> Networks(const RunArgs& args,
                                                      const Scenario& scenario) {
  std::vector<std::unique_ptr<NetworkService>> networks;
#if CZ_RUNNER_HAVE_CURL
  if (scenario.service.kind == ServiceSetup::Kind::Https) {
    const CurlOptions curl = CurlOptionsOf(args, scenario);
    for (size_t i = 0; i < scenario.traders.size(); ++i) {
      networks.push_back(std::make_unique<CurlService>(curl));
    }
  }
#else
  (void)args;
  (void)scenario;
#endif
  return networks;
}

// The session's options: the clock, the transports, the log on the terminal and kept for the
// page as it came (with its times and traders), the progress, the signal that stops it.
SessionOptions OptionsOf(const RunArgs& args,
                         const std::vector<std::unique_ptr<NetworkService>>& networks,
                         Terminal& terminal, PictureInputs& pictures) {
  SessionOptions options;
  options.clock = args.clock == "real" ? ClockKind::Real : ClockKind::Virtual;
  for (const auto& network : networks) options.networks.push_back(network.get());
  options.on_log = [&terminal, &pictures](int64_t t_ms, const std::string& trader,
                                          const std::string& text, bool show_log) {
    terminal.Log(t_ms, trader.empty() ? text : trader + ": " + text, show_log);
    pictures.log.push_back(PageLogLine{t_ms, trader, text, show_log});
  };
  options.on_progress = [&terminal](int64_t done, int64_t total) {
    terminal.Progress(done, total);
  };
  options.keep_log = false;  // the page's log above is the one kept
  options.interrupt = &g_interrupt;
  return options;
}

// What the terminal says of a session that ran to its end or was interrupted, and the exit
// status it gives.
int ReportTheEnd(const RunArgs& args, const Scenario& scenario, const SessionResult& result) {
  int status = 0;
  if (result.interrupted_by != 0) {
    std::cerr << "corvane-host: interrupted (" << SignalName(result.interrupted_by)
              << "): the session ended with the study's last call; the outputs show it as it "
                 "stood\n";
    status = kExitInterrupted;
  }
  if (scenario.service.kind == ServiceSetup::Kind::Https) {
    std::cout << "transfers   " << result.transfers << " ended, " << result.failed_transfers
              << " failed"
              << (result.failed_transfers == 0 ? ""
                  : args.quiet                 ? " (why: in the transcript's transfer lines)"
                                               : " (why: on the log lines above)")
              << "\n";
  }
  return status;
}

}  // namespace

int Run(const RunArgs& args) {
  // The session runs in the environment's locale, as a host application runs in its user's:
  // nothing the study writes may depend on it (the log's times on the terminal follow it).
  std::setlocale(LC_ALL, "");
  // Everything is checked before a session starts: the scenario, the options, the output folder,
  // the library.
  Scenario scenario;
  if (const int refused = ReadScenario(args, scenario); refused != 0) return refused;
  RunOutputs outputs{fs::path(args.out)};
  if (const std::string refused = outputs.Check(); !refused.empty()) {
    std::cerr << "corvane-host: --out " << (args.out.empty() ? "\"\"" : args.out) << ": " << refused
              << "\n";
    return kExitScenario;
  }
  const std::unique_ptr<sim::StudyLibrary> library = OpenLibrary(args);
  if (library == nullptr) return kExitLibrary;
  if (const int refused = CheckSettings(scenario, *library); refused != 0) return refused;
  const std::vector<std::unique_ptr<NetworkService>> networks = Networks(args, scenario);

  std::string problem;
  if (!outputs.Begin(problem)) {
    std::cerr << "corvane-host: " << problem << "\n";
    return kExitOutput;
  }
  const fs::path transcript_path = outputs.folder() / "transcript.jsonl";
  std::ofstream transcript_file(transcript_path, std::ios::binary | std::ios::trunc);
  if (!transcript_file) {
    return FinishRun(outputs, transcript_file, scenario, nullptr, kExitOutput);
  }

  Terminal terminal(args.quiet, !args.no_progress && args.clock == "virtual");
  Transcript transcript(&transcript_file);
  PictureInputs pictures;
  const SessionOptions options = OptionsOf(args, networks, terminal, pictures);
  std::signal(SIGINT, &OnInterrupt);
  std::signal(SIGTERM, &OnInterrupt);
  SessionResult result;
  try {
    result = RunSession(scenario, library->study(), StudyInfo{library->Name(), library->Version()},
                        transcript, options);
  } catch (const SessionError& failure) {
    terminal.ClearBar();
    std::cerr << failure.what() << "\n";
    transcript.Flush();
    return FinishRun(outputs, transcript_file, scenario, nullptr, kExitSession);
  }
  terminal.ClearBar();
  // The settings' defaults for the pictures' legends, from a defaults call of the study in a host
  // of its own, once the session has ended (the session's calls are the session's alone).
  pictures.defaults = DefaultSettingNumbers(library->study());
  const int status = ReportTheEnd(args, scenario, result);
  transcript.Flush();
  return FinishRun(outputs, transcript_file, scenario, &result, status, &pictures);
}

}  // namespace corvane::runner
