// main.cpp - the command line of corvane-host, the session runner: run a scenario on the
// stand-in host with the built study library, describe the library, make sample bars.
//
// Part of the session runner; changed by whoever maintains it. The command line is documented
// in runner/README.md; keep the two in step.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/bars.h"
#include "runner/chart_picture.h"
#include "runner/scenario.h"
#include "runner/session.h"
#include "runner/transcript.h"
#include "simhost/scripted_transport.h"
#include "simhost/sim_host.h"
#include "simhost/study_library.h"

#if CZ_RUNNER_HAVE_CURL
#include "runner/curl_transport.h"
#endif

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvane::runner {
namespace {

namespace fs = std::filesystem;

constexpr int kExitScenario = 1;       // a bad command line or scenario file: no session started
constexpr int kExitLibrary = 2;        // the study library cannot be loaded
constexpr int kExitSession = 3;        // an action of the timeline could not be carried out
constexpr int kExitOutput = 4;         // an output file cannot be written
constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM: the outputs are written as it stood

// The signal that asks the session to stop (SessionOptions::interrupt). A second one while the
// session is ending ends the program at once.
volatile std::sig_atomic_t g_interrupt = 0;

// The first signal only stores its number, about all a signal handler may portably do. Any second
// one, of either kind, takes the branch that ends the program.
extern "C" void OnInterrupt(int signal) {
  if (g_interrupt != 0) {
    // With the default action back in place, the raised signal ends the program instead of coming
    // in here again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  g_interrupt = signal;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Returns an empty path when the program's own location cannot be found; DefaultLibrary then goes
// straight to the path set by the build.
fs::path ExecutableFolder() {
#ifdef _WIN32
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut off, so it is not used.
  if (length > 0 && length < MAX_PATH) return fs::path(std::string(buffer, length)).parent_path();
#else
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
#endif
  return fs::path();
}

// The built study library: next to the program (an installed pair), then in the build tree's
// src/ beside the program's folder, then where the build put it.
std::string DefaultLibrary() {
  std::vector<fs::path> candidates;
  const fs::path folder = ExecutableFolder();
  if (!folder.empty()) {
    candidates.push_back(folder / CZ_LIBRARY_FILE_NAME);
    // For a program in build/runner this looks in build/src.
    candidates.push_back(folder.parent_path() / "src" / CZ_LIBRARY_FILE_NAME);
  }
  candidates.push_back(fs::path(CZ_BUILT_LIBRARY_PATH));
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    // The error_code form makes a missing or unreadable candidate count as not found instead of
    // throwing.
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  // With no candidate present the build's path is returned all the same, and the caller's attempt
  // to load it reports the failure.
  return candidates.back().string();
}

// ---- describe ----

std::string ColorText(uint32_t color) {
  const Json rgb = ColorJson(color);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string host = "0x";
  // Takes the low 24 bits four at a time from the top, so 0x1A2B3C gives 1A2B3C and leading zeros
  // are kept. Bits above the 24th are not shown.
  for (int shift = 20; shift >= 0; shift -= 4) host += kHex[(color >> shift) & 0xF];
  return (rgb.is_string() ? rgb.get<std::string>() : std::string("none")) + " (" + host + ")";
}

// Loads the library and makes one defaults call without running a session, then prints what the
// host holds from it. Each setting is matched by its index to the key that a scenario file uses.
int Describe(const std::string& library_path) {
  std::unique_ptr<sim::StudyLibrary> library;
  try {
    library = std::make_unique<sim::StudyLibrary>(library_path);
  } catch (const sim::StudyLibraryError& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return kExitLibrary;
  }
  sim::SimHost host(library->study());
  // Must come before the settings are read: the call is the study's chance to declare its names,
  // types, defaults and limits.
  host.DefaultsCall();
  std::cout << "Library     " << library->Name() << ", version " << library->Version() << "\n";
  std::cout << "Study       " << host.StudyName() << "\n";
  std::cout << "Description " << host.StudyDescription() << "\n\n";
  std::cout << host.setting_count() << " settings (index, name, type, default, limits; the key a "
            << "scenario's [settings] uses):\n";
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    const StudyInput& input = host.Setting(i);
    std::string type;
    std::string value;
    switch (input.InputType) {
      case InputTypeYesNo:
        type = "yes/no";
        value = input.InputValue.Integer != 0 ? "yes" : "no";
        break;
      case InputTypeInteger:
        type = "whole number";
        value = std::to_string(input.InputValue.Integer);
        break;
      case InputTypeColor:
        type = "colour";
        value = ColorText(input.InputValue.Color);
        break;
      case InputTypeText: {
        type = "text";
        const std::optional<std::string> text = host.SettingText(i);
        // A setting without text and one with empty text are told apart: the first prints (no
        // text), the second a pair of quotes.
        value = text.has_value() ? "\"" + *text + "\"" : "(no text)";
        // A password default that is not empty is replaced by the mask, so it never reaches the
        // terminal; an empty one still shows as empty. The key table must keep an entry named
        // password, as the result is used without a null check.
        if (i == FindSettingKey("password")->index && text.has_value() && !text->empty()) {
          value = kPasswordMask;
        }
        break;
      }
      default:
        // A type this switch does not know is still listed, by its number and with its value read
        // as an integer.
        type = "type " + std::to_string(input.InputType);
        value = std::to_string(input.InputValue.Integer);
        break;
    }
    const int32_t minimum = input.InputMinimum.Integer;
    const int32_t maximum = input.InputMaximum.Integer;
    // Two zeros stand for no limits and print a dash; 0 and 10 print as 0 to 10. The limits are
    // read as integers whatever the type.
    const std::string limits = minimum != 0 || maximum != 0
                                   ? std::to_string(minimum) + " to " + std::to_string(maximum)
                                   : "-";
    // Null for a setting that scenarios have no key for.
    const SettingKey* key = FindSettingKey(i);
    std::cout << "\n"
              << (i < 10 ? " " : "") << i << "  " << host.SettingName(i) << "\n"
              << "    type " << type << ", default " << value << ", limits " << limits << "\n"
              << "    scenario key: " << (key != nullptr ? key->key : "(none: the study's own)")
              << "\n"
              << "    " << host.SettingDescription(i).value_or("") << "\n";
  }
  return 0;
}

// ---- run ----

#if CZ_RUNNER_HAVE_CURL
class CurlService final : public NetworkService {
 public:
  // The transport is shared because transport() hands it out as a shared_ptr while this object
  // goes on asking it for idleness and outcomes.
  explicit CurlService(CurlOptions options)
      : transport_(std::make_shared<CurlTransport>(std::move(options))) {}
  std::shared_ptr<sim::HttpTransport> transport() override { return transport_; }
  bool WaitIdle(std::chrono::milliseconds bound) override { return transport_->WaitIdle(bound); }
  // Turns the curl outcome into the note type of the NetworkService interface, so code behind that
  // interface needs nothing from curl.
  TransferNote LastTransfer() override {
    const TransferOutcome& outcome = transport_->last_outcome();
    return TransferNote{outcome.finished, outcome.status, outcome.error};
  }

 private:
  std::shared_ptr<CurlTransport> transport_;
};
#endif

// An empty library, ca_file or connect_to means the option was not given; Run then takes the
// default library or the scenario's own service values.
struct RunArgs {
  std::string scenario;
  std::string library;
  std::string out = "corvane-session";
  std::string clock = "virtual";
  std::string ca_file;
  std::string connect_to;
  bool quiet = false;
  bool no_progress = false;
};

// The terminal: the log as it comes, and a progress bar on a terminal for long virtual runs.
class Terminal {
 public:
  // Colour depends on stdout and the bar on stderr, each tested by itself. With the log redirected
  // to a file, the file gets no colour codes and the bar can still show on the terminal.
  Terminal(bool quiet, bool progress)
      : quiet_(quiet),
        colour_(IsTerminal(stdout)),
        progress_(progress && IsTerminal(stderr)),
        began_(std::chrono::steady_clock::now()) {}

  void Log(int64_t t_ms, const std::string& text, bool show_log) {
    if (quiet_) return;
    // The bar ends without a newline, so a log line printed now would run into it.
    ClearBar();
    char time[32];
    // Session milliseconds are shown as seconds: 1500 becomes 1.500, padded on the left to nine
    // characters so that the lines align.
    std::snprintf(time, sizeof time, "%9.3f", static_cast<double>(t_ms) / 1000.0);
    if (show_log) {
      std::cout << (colour_ ? "\033[1;31m" : "") << "[" << time << "] !! " << text
                << (colour_ ? "\033[0m" : "") << "\n";
    } else {
      std::cout << "[" << time << "]    " << text << "\n";
    }
    // Log and bar go to different streams; flushing puts this line on the terminal before the next
    // bar is drawn.
    std::cout.flush();
  }

  // Shown once the run has taken half a second, redrawn at most ten times a second.
  void Progress(int64_t done, int64_t total) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - began_ < std::chrono::milliseconds(500)) return;
    // The last step skips the redraw limit, so a bar already shown ends full.
    if (bar_shown_ && now - drawn_ < std::chrono::milliseconds(100) && done != total) return;
    drawn_ = now;
    constexpr int kWidth = 40;
    // 30 of 120 calls fill 10 of the 40 places. A total of 0 is divided as 1. The count done must
    // lie between 0 and the total, or the lengths below would go out of range.
    const int filled = static_cast<int>(done * kWidth / (total > 0 ? total : 1));
    std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#')
              << std::string(static_cast<size_t>(kWidth - filled), '.') << "] " << done << "/"
              << total << " calls";
    std::cerr.flush();
    bar_shown_ = true;
  }

  // Does nothing unless a bar is on the screen, so it can be called before any message, and no
  // escape codes go to a stderr that is not a terminal.
  void ClearBar() {
    if (!bar_shown_) return;
    std::cerr << "\r\033[K";
    std::cerr.flush();
    bar_shown_ = false;
  }

 private:
  bool quiet_;
  bool colour_;
  bool progress_;
  bool bar_shown_ = false;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point drawn_;
};

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test because buffered text may reach the disk only now, and a full disk
  // would show only then. A failed open is caught by the same test.
  out.close();
  return static_cast<bool>(out);
}

// Carries one session from the scenario file to the output folder. The transcript is written while
// the session runs; the pictures and the page are made afterwards from the SessionResult. An
// output that cannot be written returns its own exit status, even after a failed or interrupted
// session.
int Run(const RunArgs& args) {
  // The session runs in the environment's locale, as a host application runs in its user's:
  // nothing the study writes may depend on it (the log's times on the terminal follow it).
  std::setlocale(LC_ALL, "");
  // Everything is checked before a session starts: the scenario, the options, the library.
  Scenario scenario;
  try {
    scenario = LoadScenario(fs::path(args.scenario), args.scenario);
  } catch (const ScenarioError& error) {
    std::cerr << error.what() << "\n";
    return kExitScenario;
  }
  const bool https = scenario.service.kind == ServiceSetup::Kind::Https;
  // These options would have no effect on a scripted service, so they are refused rather than
  // silently ignored.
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

  const std::string library_path = args.library.empty() ? DefaultLibrary() : args.library;
  std::unique_ptr<sim::StudyLibrary> library;
  try {
    library = std::make_unique<sim::StudyLibrary>(library_path);
  } catch (const sim::StudyLibraryError& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return kExitLibrary;
  }

  // Every trader has a transport of its own, as every user's host has its own connection.
  std::vector<std::unique_ptr<NetworkService>> networks;
#if CZ_RUNNER_HAVE_CURL
  if (https) {
    CurlOptions curl;
    // The command line wins over the scenario file, separately for each of the two values.
    curl.ca_file = args.ca_file.empty() ? scenario.service.ca_file.string() : args.ca_file;
    curl.connect_to = args.connect_to.empty() ? scenario.service.connect_to : args.connect_to;
    curl.timeout = std::chrono::milliseconds(scenario.service.timeout_ms);
    for (size_t i = 0; i < scenario.traders.size(); ++i) {
      networks.push_back(std::make_unique<CurlService>(curl));
    }
  }
#endif

  const fs::path out(args.out);
  std::error_code error;
  // An existing folder is no error here, so repeated runs can use the same one.
  fs::create_directories(out, error);
  if (error) {
    std::cerr << "corvane-host: cannot make the folder " << out.string() << ": " << error.message()
              << "\n";
    return kExitOutput;
  }
  // Pictures of an earlier run would stand beside this one's.
  for (const fs::directory_entry& entry : fs::directory_iterator(out, error)) {
    const std::string name = entry.path().filename().string();
    // Covers both names given below, such as chart-1.svg and ann-chart-2.svg. Keep this test in
    // step with them, or pictures of an earlier run stay behind. A file that cannot be removed
    // does not stop the run.
    const bool picture = name.rfind("chart-", 0) == 0 || name.find("-chart-") != std::string::npos;
    if (picture && entry.path().extension() == ".svg") {
      fs::remove(entry.path(), error);
    }
  }
  const fs::path transcript_path = out / "transcript.jsonl";
  // Opened before the session starts, so a folder that cannot be written to is reported before the
  // study is called.
  std::ofstream transcript_file(transcript_path, std::ios::binary | std::ios::trunc);
  if (!transcript_file) {
    std::cerr << "corvane-host: cannot write " << transcript_path.string() << "\n";
    return kExitOutput;
  }

  // A run on the real clock gets no bar, whatever the options say.
  Terminal terminal(args.quiet, !args.no_progress && args.clock == "virtual");
  Transcript transcript(&transcript_file);
  SessionOptions options;
  options.clock = args.clock == "real" ? ClockKind::Real : ClockKind::Virtual;
  // The options hold plain pointers; networks keeps ownership and must outlive RunSession. For a
  // scripted service the list stays empty.
  for (const auto& network : networks) options.networks.push_back(network.get());
  options.on_log = [&](int64_t t_ms, const std::string& trader, const std::string& text,
                       bool show_log) {
    // In a crowd each line starts with the trader's name, as in ann: text.
    terminal.Log(t_ms, trader.empty() ? text : trader + ": " + text, show_log);
  };
  options.on_progress = [&](int64_t done, int64_t total) { terminal.Progress(done, total); };
  options.interrupt = &g_interrupt;
  // Installed only now, so an interrupt while files are checked and loaded still ends the program
  // in the default way.
  std::signal(SIGINT, &OnInterrupt);
  std::signal(SIGTERM, &OnInterrupt);

  SessionResult result;
  int status = 0;
  try {
    result = RunSession(scenario, library->study(), StudyInfo{library->Name(), library->Version()},
                        transcript, options);
  } catch (const SessionError& failure) {
    terminal.ClearBar();
    std::cerr << failure.what() << "\n";
    // Does not return yet: the transcript up to the failure still has to be flushed and closed
    // below.
    status = kExitSession;
  }
  terminal.ClearBar();
  if (result.interrupted_by != 0) {
    std::cerr << "corvane-host: interrupted (" << SignalName(result.interrupted_by)
              << "): the session ended with the study's last call; the outputs show it as it "
                 "stood\n";
    // Only the exit status changes; an interrupted session goes on to write its transcript,
    // pictures and page.
    status = kExitInterrupted;
  }
  if (https) {
    std::cout << "transfers   " << result.transfers << " ended, " << result.failed_transfers
              << " failed"
              << (result.failed_transfers == 0 ? ""
                  : args.quiet                 ? " (why: in the transcript's transfer lines)"
                                               : " (why: on the log lines above)")
              << "\n";
  }
  // The transcript is flushed into the stream before the stream is closed, and the stream is
  // tested last, so that a failure in either step is seen.
  transcript.Flush();
  transcript_file.close();
  if (!transcript_file) {
    std::cerr << "corvane-host: cannot write " << transcript_path.string() << "\n";
    return kExitOutput;
  }
  std::cout << "transcript  " << transcript_path.string() << "\n";
  // A failed session leaves its transcript but no pictures or page. An interrupted one passes.
  if (status != 0 && status != kExitInterrupted) return status;

  SessionPage page;
  page.title = scenario.title.empty() ? scenario.file_name : scenario.title;
  page.log = result.log;
  for (const ChartSnapshot& chart : result.charts) {
    // A crowd's pictures carry the trader's name: NAME-chart-N.svg.
    const std::string owner = chart.trader.empty() ? "" : chart.trader + " - ";
    ChartPicture picture;
    picture.title = owner + "Chart " + std::to_string(chart.number) + " - " + chart.symbol;
    picture.bars = chart.bars;
    // Points into result.charts, which stays unchanged until the picture is rendered.
    picture.drawings = &chart.drawings;
    const std::string name = (chart.trader.empty() ? "" : chart.trader + "-") + "chart-" +
                             std::to_string(chart.number) + ".svg";
    if (!WriteFile(out / name, RenderChartSvg(picture))) {
      std::cerr << "corvane-host: cannot write " << (out / name).string() << "\n";
      return kExitOutput;
    }
    // Stored without the folder, because session.html is written to the same folder as the
    // pictures.
    page.svg_files.push_back(name);
    std::string label =
        (chart.trader.empty() ? "" : chart.trader + " ") + "chart " + std::to_string(chart.number);
    // Pads to 12 columns, in line with the transcript and page lines. A label of 12 characters or
    // more gets one space after it instead.
    label.resize(std::max<size_t>(label.size() + 1, 12), ' ');
    std::cout << label << (out / name).string() << "\n";
  }
  const fs::path page_path = out / "session.html";
  // Written last, since the page needs the names of all the pictures.
  if (!WriteFile(page_path, RenderSessionHtml(page))) {
    std::cerr << "corvane-host: cannot write " << page_path.string() << "\n";
    return kExitOutput;
  }
  std::cout << "page        " << page_path.string() << "\n";
  return status;
}

// ---- make-bars ----

struct BarArgs {
  uint64_t seed = 1;
  int32_t count = 60;
  std::string start = "2024-01-02T00:00:00";
  int64_t step = 86400;
  double price = 100.0;
  double tick = 0.25;
  int32_t max_move = 8;
  std::string out;
};

// to_chars gives the shortest text that reads back as the same number, with a point in any locale:
// 0.25 stays 0.25 and 100.0 becomes 100. The buffer is ample for any double in this form.
std::string NumberText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Turns the options into a BarWalk and writes the resulting bars to a file or standard output. A
// bad start time and values that MakeBarFile rejects both end with the status for bad options,
// before anything is written.
int MakeBars(const BarArgs& args) {
  const std::optional<CivilTime> start = ParseCivilTime(args.start);
  if (!start.has_value()) {
    std::cerr << "corvane-host: --start: \"" << args.start
              << "\" is not a date-time like 2024-01-02T00:00:00\n";
    return kExitScenario;
  }
  BarWalk walk;
  walk.seed = args.seed;
  walk.count = args.count;
  walk.start = *start;
  walk.step_seconds = args.step;
  walk.first_price = args.price;
  walk.tick = args.tick;
  walk.max_move_ticks = args.max_move;
  // Spells out every option that shapes the bars, defaults included, so the command alone repeats
  // the walk. The output path is left out because it does not affect them.
  const std::string command =
      "made by: corvane-host make-bars --seed " + std::to_string(args.seed) + " --count " +
      std::to_string(args.count) + " --start " + start->ToText() + " --step " +
      std::to_string(args.step) + " --price " + NumberText(args.price) + " --tick " +
      NumberText(args.tick) + " --max-move " + std::to_string(args.max_move);
  std::string file;
  try {
    file = MakeBarFile(walk, command);
  } catch (const std::invalid_argument& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return kExitScenario;
  }
  if (args.out.empty()) {
    // Nothing else goes to standard output in this case, so the bars can be piped or redirected as
    // they are.
    std::cout << file;
    return 0;
  }
  if (!WriteFile(args.out, file)) {
    std::cerr << "corvane-host: cannot write " << args.out << "\n";
    return kExitOutput;
  }
  return 0;
}

// Declares the three subcommands, parses the command line and hands over to Describe, Run or
// MakeBars, whose result becomes the exit status.
int Main(int argc, char** argv) {
  CLI::App app{
      "corvane-host: runs the Corvane Zones study library in the stand-in host, the way the "
      "chart application loads it (through its three exports), and records what happens.",
      "corvane-host"};
  // Exactly one subcommand is required; the last line of this function relies on it.
  app.require_subcommand(1);
  app.footer(
      "\nStart with:\n"
      "  corvane-host describe                         what the library tells the host\n"
      "  corvane-host run examples/drag-buy-line.toml  one session; outputs in ./corvane-session\n"
      "  corvane-host run --help                       the options of a session\n"
      "The scenario format is described in runner/README.md.");

  std::string describe_library;
  CLI::App* describe = app.add_subcommand(
      "describe",
      "Load the library, make a defaults call and print the study's name, version and "
      "its settings with their types, defaults, limits and descriptions");
  describe->add_option("--library", describe_library,
                       "The study library file (default: the one built with this program)");

  // The parser writes option values straight into this object through references, so it has to
  // live until parsing is done. The same goes for describe_library and bar_args.
  RunArgs run_args;
  CLI::App* run = app.add_subcommand(
      "run",
      "Run one session as the scenario file describes it and write its transcript, "
      "pictures and page");
  run->add_option("scenario", run_args.scenario, "The scenario file (TOML)")->required();
  run->add_option("--library", run_args.library,
                  "The study library file (default: the one built with this program)");
  run->add_option("--out", run_args.out,
                  "Folder for transcript.jsonl, chart-N.svg and session.html")
      ->capture_default_str();
  // The check admits just these two words, so Run can compare the text directly without handling
  // other values.
  run->add_option("--clock", run_args.clock,
                  "virtual (the default): as fast as the machine allows, repeatable; real: every "
                  "call at its session time, to watch a session live")
      ->check(CLI::IsMember({"virtual", "real"}));
  run->add_option("--ca-file", run_args.ca_file,
                  "https service: the CA certificates to trust instead of the system's (overrides "
                  "service.ca_file)");
  run->add_option("--connect-to", run_args.connect_to,
                  "https service: connect to HOST:PORT instead of the study's service address "
                  "(overrides service.connect_to)");
  run->add_flag("--quiet,-q", run_args.quiet, "Do not print the message log");
  run->add_flag("--no-progress", run_args.no_progress, "No progress bar");
  run->footer(
      "\nThe log is printed as it comes; lines the study shows the user (show-log flag 1) start "
      "with !!.\nExit status: 0 done, 1 bad scenario or options (no session started), 2 library "
      "not loaded,\n3 a timeline action failed (the transcript ends with the error), 4 an output "
      "not written.");
#if !CZ_RUNNER_HAVE_CURL
  // Setting a footer replaces the one before, so the existing text is put in front of the
  // addition.
  run->footer(run->get_footer() +
              "\nThis build has no HTTPS transfer: a service of kind \"https\" (and --ca-file, "
              "--connect-to)\nruns in the Linux build only; scripted services run here.");
#endif

  BarArgs bar_args;
  CLI::App* bars = app.add_subcommand(
      "make-bars",
      "Write sample bars (a seeded random walk on a grid of ticks) as a "
      "date_time,price CSV file; the same options give the same file everywhere");
  bars->add_option("--seed", bar_args.seed, "Seed of the walk")->capture_default_str();
  bars->add_option("--count", bar_args.count, "Number of bars")->capture_default_str();
  bars->add_option("--start", bar_args.start, "Date-time of the first bar")->capture_default_str();
  bars->add_option("--step", bar_args.step, "Seconds from one bar to the next")
      ->capture_default_str();
  bars->add_option("--price", bar_args.price, "Price of the first bar")->capture_default_str();
  bars->add_option("--tick", bar_args.tick, "Price step")->capture_default_str();
  bars->add_option("--max-move", bar_args.max_move, "Largest move of one bar, in ticks")
      ->capture_default_str();
  bars->add_option("--out", bar_args.out, "The file to write (default: standard output)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // exit prints the help or the error message. It returns 0 for a help request; the parser's
    // various error codes are all turned into status 1, as the help text promises.
    const int code = app.exit(error);
    return code == 0 ? 0 : kExitScenario;
  }
  if (describe->parsed()) {
    return Describe(describe_library.empty() ? DefaultLibrary() : describe_library);
  }
  if (run->parsed()) return Run(run_args);
  // One subcommand must have been given and the other two are ruled out above, so this is
  // make-bars.
  return MakeBars(bar_args);
}

}  // namespace
}  // namespace corvane::runner

// The last stop for exceptions that no subcommand handles, such as a failed allocation. Status 70
// differs from the exit statuses defined above, so a script can tell this case apart.
int main(int argc, char** argv) {
  try {
    return corvane::runner::Main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return 70;
  }
}
