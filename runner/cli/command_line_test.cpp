// command_line_test.cpp - tests of corvane-host as a user runs it: the messages of its command
// line, the output folder of a run (written beside --out and put in its place, never mixed with
// another run's, a folder of other files refused untouched), and NO_COLOR on a terminal.
//
// Part of the session runner's tests; changed by whoever maintains the session runner. Each test
// runs the built program in a temporary folder of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runner/cli/run_outputs.h"

namespace corvane::runner {
namespace {

namespace fs = std::filesystem;

// Runs the built corvane-host through the shell and checks its exit status, its output and the
// files it leaves. A test makes a Folder, writes a scenario or names an example, and passes the
// arguments to RunHost, which captures both streams in files and removes them before it returns.
// The folder therefore holds only what the test and the program put there, and Names can compare
// it with an expected set. The check of output names is the exception: it calls IsRunOutputName
// directly.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces a file that is already there; the parent folder must exist. The stream closes on
// return, so the text is on disk before a program is started to read it.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh folder of the test's own, removed with what it holds when the test ends.
class Folder {
 public:
  Folder() {
    // mkdtemp overwrites the six X characters in place with the name it chose, so the pattern has
    // to be a mutable string, and path_ is taken from it only after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "runner-cli.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    // The overload with an error code does not throw when a removal fails, which matters in a
    // destructor: an exception leaving it would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // The destructor removes the folder, so there must be one owner only: a copy would delete the
  // files under the other object.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Result {
  // Stays -1 when the command did not exit normally, a value no exit status can take, so it
  // matches no expected status.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `corvane-host ARGS` in `folder` through the shell (ARGS are shell words), with `env`
// (NAME=VALUE words) before it.
Result RunHost(const Folder& folder, const std::string& args, const std::string& env = "") {
  // Both capture files lie in the test's own folder, so they have to be gone before a test lists
  // that folder.
  const fs::path out = folder.path() / ".stdout";
  const fs::path err = folder.path() / ".stderr";
  // The folder and the program are quoted against spaces, while args and env stay bare so that the
  // shell splits them into words. Since env goes to env(1), it can also hold an option: "-u NAME"
  // runs the program without that variable. The redirections belong to the last command alone.
  const std::string command = "cd '" + folder.path().string() + "' && env " + env + " '" +
                              CZ_RUNNER_BINARY + "' " + args + " >'" + out.string() + "' 2>'" +
                              err.string() + "'";
  const int status = std::system(command.c_str());
  Result result;
  // std::system returns a wait status, not the exit code itself, so the code has to be taken out
  // with WEXITSTATUS, and only after WIFEXITED says there is one.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadText(out);
  result.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// Begins with a space so that it can be appended straight to a list of arguments.
std::string Library() {
  return std::string(" --library '") + CZ_STUDY_LIBRARY_PATH + "'";
}

std::string Example(const char* name) {
  return std::string("'") + CZ_EXAMPLES_DIR + "/" + name + "'";
}

// The names in a folder, sorted.
std::set<std::string> Names(const fs::path& folder) {
  // A directory iterator gives its entries in no fixed order; the set makes the comparison
  // independent of it. Only direct entries are listed, folders among them.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A scenario of two bars with `more` after its [chart] (from line 5 on), for the cases below.
std::string TwoBars(const std::string& more = "") {
  return "[clock]\nduration = 5\n[chart]\n"
         "bars = [[2024-03-01T00:00:00, 100.0], [2024-03-04T00:00:00, 101.0]]\n" +
         more;
}

// Compares the whole of both streams, not parts of them, so a change to the wording of a message,
// or to the position it reports, has to be made here too.
TEST(RunnerCommandLine, MessagesNameWhatIsWrong) {
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string out;       // the whole standard output
    std::string err;       // the whole standard error
    std::string scenario;  // written as case.toml for the run ("": none)
    std::string env;       // NAME=VALUE words before the program
    // The default arguments let a case leave out the scenario and the environment words; both are
    // then empty.
    Case(const char* n, std::string a, int s, std::string o, std::string e,
         std::string scenario_text = "", std::string env_words = "")
        : name(n),
          args(std::move(a)),
          status(s),
          out(std::move(o)),
          err(std::move(e)),
          scenario(std::move(scenario_text)),
          env(std::move(env_words)) {}
  };
  const std::string https = TwoBars("[service]\nkind = \"https\"\n");
  // The middle of a limits message. A case puts the range before it and the refused value with the
  // closing bracket after it: "must be from 5 to 95", then this text, then "200)".
  const std::string limits = " (the study's limits, which corvane-host describe prints; it is ";
  const std::string run = "run case.toml --quiet" + Library();
  const std::vector<Case> cases = {
      {"the version", "--version", 0, std::string("corvane-host ") + CZ_VERSION + "\n", ""},
      {"no command", "", 1, "",
       "corvane-host: give a command: describe, run or make-bars (corvane-host --help tells "
       "more)\n"},
      {"an unknown command", "bogus x.toml", 1, "",
       "corvane-host: unknown command \"bogus\" (the commands: describe, run, make-bars; "
       "corvane-host --help tells more)\n"},
      {"a command one letter off", "rn x.toml", 1, "",
       "corvane-host: unknown command \"rn\", did you mean \"run\"? (the commands: describe, "
       "run, make-bars; corvane-host --help tells more)\n"},
      {"a command two letters off", "make-bar --count 3", 1, "",
       "corvane-host: unknown command \"make-bar\", did you mean \"make-bars\"? (the commands: "
       "describe, run, make-bars; corvane-host --help tells more)\n"},
      {"a missing scenario file", "run none.toml --quiet" + Library(), 1, "",
       "none.toml: cannot read the scenario file: No such file or directory\n"},
      {"a scenario that is a folder", "run . --quiet" + Library(), 1, "",
       ".: is a folder, not a scenario file\n"},
      // /proc/self/mem opens, and its first page cannot be read: for root too, whom no mode stops.
      {"an unreadable scenario file", "run /proc/self/mem --quiet" + Library(), 1, "",
       "/proc/self/mem: cannot read the scenario file: Input/output error\n"},
      {"a zone filter above its limits", run, 1, "",
       "case.toml:6:15: settings.zone_filter: must be from 5 to 95" + limits + "200)\n",
       TwoBars("[settings]\nzone_filter = 200\n")},
      {"no active line", run, 1, "",
       "case.toml:6:16: settings.active_lines: must be from 1 to 6" + limits + "0)\n",
       TwoBars("[settings]\nactive_lines = 0\n")},
      {"seven active lines", run, 1, "",
       "case.toml:6:16: settings.active_lines: must be from 1 to 6" + limits + "7)\n",
       TwoBars("[settings]\nactive_lines = 7\n")},
      {"active lines below 0", run, 1, "",
       "case.toml:6:16: settings.active_lines: must be from 1 to 6" + limits + "-1)\n",
       TwoBars("[settings]\nactive_lines = -1\n")},
      {"a copy chart above its limits", run, 1, "",
       "case.toml:6:17: settings.copy_to_chart: must be from 0 to 100" + limits + "101)\n",
       TwoBars("[settings]\ncopy_to_chart = 101\n")},
      {"a copy chart below 0", run, 1, "",
       "case.toml:6:17: settings.copy_to_chart: must be from 0 to 100" + limits + "-1)\n",
       TwoBars("[settings]\ncopy_to_chart = -1\n")},
      {"a timeline's setting outside its limits", run, 1, "",
       "case.toml:9:9: timeline[0].value: must be from 5 to 95" + limits + "96)\n",
       TwoBars("[[timeline]]\nat = 1\naction = \"set\"\nsetting = \"zone_filter\"\nvalue = 96\n")},
      {"a trader's setting outside its limits", run, 1, "",
       "case.toml:7:29: traders[0].settings.active_lines: must be from 1 to 6" + limits + "9)\n",
       TwoBars("[[traders]]\nname = \"ana\"\nsettings = { active_lines = 9 }\n")},
      {"inline bars that hold no bar", run, 1, "",
       "case.toml:4:8: chart.bars: holds no bar: a chart needs one bar at least, like "
       "[[2024-03-08T00:00:00, 100.25]]\n",
       "[clock]\nduration = 5\n[chart]\nbars = []\n"},
      {"a price index past the bars", run, 1, "",
       "case.toml:5:15: chart.price_index: must be from 0 to 1, an index of the chart's 2 bars "
       "(it is 5)\n",
       TwoBars("price_index = 5\n")},
      {"a password variable set but empty", run, 1, "",
       "case.toml:1:16: password_env: the environment variable CZ_TEST_TOKEN is set but empty: "
       "it holds no password\n",
       "password_env = \"CZ_TEST_TOKEN\"\n" + TwoBars(), "CZ_TEST_TOKEN="},
      {"a password variable not set", run, 1, "",
       "case.toml:1:16: password_env: the environment variable CZ_TEST_TOKEN is not set\n",
       "password_env = \"CZ_TEST_TOKEN\"\n" + TwoBars(), "-u CZ_TEST_TOKEN"},
      {"a missing password file", run, 1, "",
       "case.toml:1:17: password_file: cannot read the file 'tokens/me': No such file or "
       "directory\n",
       "password_file = \"tokens/me\"\n" + TwoBars()},
      {"an empty --out", run + " --out ''", 1, "",
       "corvane-host: --out \"\": names no folder: give the folder of the outputs, such as "
       "corvane-session\n",
       TwoBars()},
      {"a missing --ca-file", run + " --ca-file /nonexistent.pem", 1, "",
       "corvane-host: --ca-file /nonexistent.pem: cannot be read: No such file or directory\n",
       https},
      {"a --connect-to port past 65535", run + " --connect-to 127.0.0.1:99999", 1, "",
       "corvane-host: --connect-to 127.0.0.1:99999: must be HOST:PORT with a port from 1 to "
       "65535, like 127.0.0.1:8443\n",
       https},
      {"a service.connect_to port past 65535", run, 1, "",
       "case.toml:7:14: service.connect_to: must be HOST:PORT with a port from 1 to 65535, like "
       "\"127.0.0.1:8443\"\n",
       https + "connect_to = \"127.0.0.1:0\"\n"},
      {"a first price past a walk's", "make-bars --price 1e300", 1, "",
       "corvane-host: the first price must be above 0 and at most 1000000000 (it is 1e+300)\n"},
      {"a tick too fine for the price", "make-bars --tick 1e-12", 1, "",
       "corvane-host: a tick of 1e-12 is too fine for a price of 100: the walk counts at most "
       "1000000000000 ticks\n"},
      {"a seed below 0", "make-bars --seed -1", 1, "",
       "--seed: \"-1\" is below 0: give a whole number from 0 to 18446744073709551615\n"
       "Run with --help for more information.\n"},
  };
  // One folder serves all the cases, which lets the check after the loop cover every one of them.
  Folder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scenario = folder.path() / "case.toml";
    if (!c.scenario.empty()) WriteText(scenario, c.scenario);
    const Result result = RunHost(folder, c.args, c.env);
    // Removed before the next case so that it cannot read this one's scenario. For a case that
    // wrote none, fs::remove just returns false.
    fs::remove(scenario);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  // The scenario and the capture files are already removed, so a name found here was left by one
  // of the commands.
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{}) << "a refused command wrote something";
}

// What stands at --out before a run, and what the run must leave there.
TEST(RunnerCommandLine, AnOutputFolderHoldsOneRunOnly) {
  // What a run of drag-buy-line.toml leaves: the transcript, the pictures of its two charts and
  // the page.
  const std::set<std::string> drag_outputs = {"transcript.jsonl", "chart-1.svg", "chart-2.svg",
                                              "session.html"};
  struct Case {
    const char* name;
    std::function<void(const fs::path& out)> before;  // makes what stands at `out`
    std::string out;                                  // the --out argument, relative
    int status;
    std::string err;  // a part of standard error ("" none at all)
    // What the folder holds after the run; empty: it is left as it was before.
    std::set<std::string> after;
  };
  // An accepted run must leave exactly the set given last, whatever stood there before. A refused
  // one has an empty set and must leave the folder untouched. The name alone is not enough to be
  // taken for an earlier output: a folder called chart-1.svg is refused as well.
  const std::vector<Case> cases = {
      {"a new folder", [](const fs::path&) {}, "out", 0, "", drag_outputs},
      {"a new folder under new folders", [](const fs::path&) {}, "a/b/out", 0, "", drag_outputs},
      {"an empty folder", [](const fs::path& out) { fs::create_directory(out); }, "out", 0, "",
       drag_outputs},
      {"a trailing separator", [](const fs::path& out) { fs::create_directory(out); }, "out/", 0,
       "", drag_outputs},
      {"an earlier run's outputs, with a picture this run does not make",
       [](const fs::path& out) {
         fs::create_directory(out);
         // All three names are ones a run may write, so the folder is accepted. This run makes
         // neither chart-7.svg nor ana-chart-1.svg, and both must be gone afterwards: the outputs
         // replace the folder's contents and are not merged with them.
         WriteText(out / "transcript.jsonl", "old\n");
         WriteText(out / "chart-7.svg", "old");
         WriteText(out / "ana-chart-1.svg", "old");
       },
       "out", 0, "", drag_outputs},
      {"a folder that holds another file",
       [](const fs::path& out) {
         fs::create_directory(out);
         // The transcript alone would be accepted; the one other file beside it is enough for a
         // refusal.
         WriteText(out / "transcript.jsonl", "old\n");
         WriteText(out / "notes.txt", "mine");
       },
       "out",
       1,
       "corvane-host: --out out: holds notes.txt, which a run does not write: give a new or "
       "empty folder, or one that holds an earlier run's outputs (they are replaced)\n",
       {}},
      {"a folder that holds a folder",
       [](const fs::path& out) { fs::create_directories(out / "chart-1.svg"); },
       "out",
       1,
       "corvane-host: --out out: holds chart-1.svg, which a run does not write",
       {}},
      {"a file",
       [](const fs::path& out) { WriteText(out, "mine"); },
       "out",
       1,
       "corvane-host: --out out: is a file, not a folder\n",
       {}},
      {"the current folder",
       [](const fs::path&) {},
       ".",
       1,
       "corvane-host: --out .: is the current folder or holds it: name a folder of its own for "
       "the outputs\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since an accepted run leaves its outputs behind.
    Folder folder;
    const fs::path out = folder.path() / c.out;
    c.before(out);
    // Records each path below the folder with its contents, so that a changed, added or missing
    // file shows up as a difference. Folders get a fixed text in place of contents, which makes an
    // empty one count too. Sorting is needed because the iteration order is not fixed.
    auto snapshot = [&]() {
      std::vector<std::pair<std::string, std::string>> files;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path())) {
        files.emplace_back(entry.path().string(),
                           entry.is_regular_file() ? ReadText(entry.path()) : "(folder)");
      }
      std::sort(files.begin(), files.end());
      return files;
    };
    const auto before = snapshot();
    const Result result = RunHost(
        folder, "run " + Example("drag-buy-line.toml") + " --quiet --out " + c.out + Library());
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.err.empty()) {
      // With --quiet, a run that succeeds must write nothing at all to standard error.
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    if (c.after.empty()) {
      // Nothing was written in a refused run, so the checks of the outputs below are skipped.
      EXPECT_EQ(snapshot(), before) << "a refused run changed the folder";
      continue;
    }
    EXPECT_EQ(Names(out), c.after);
    // The set of names cannot tell a new transcript from the one that stood there before; its text
    // can.
    EXPECT_NE(ReadText(out / "transcript.jsonl"), "old\n");
    // The folder the run wrote into is gone: it took the place of --out.
    for (const std::string& name : Names(out.parent_path())) {
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
      EXPECT_EQ(name.find(".replaced-"), std::string::npos) << name;
    }
    // The paths printed are those of --out as given.
    EXPECT_NE(result.out.find("transcript  " + (fs::path(c.out) / "transcript.jsonl").string()),
              std::string::npos)
        << result.out;
  }
}

// Runs twice into the same folder: first an example that succeeds and fills it, then a scenario
// whose action fails after the run has begun. The second run must still take the folder over, but
// with a transcript only.
TEST(RunnerCommandLine, AFailedActionLeavesItsTranscriptAloneInTheFolder) {
  Folder folder;
  // The failing action comes at 2, within the duration of 5, and asks for drawing 40, which chart
  // 1 does not hold.
  WriteText(folder.path() / "fails.toml",
            "[clock]\nduration = 5\n[chart]\nbars = [[2024-03-01T00:00:00, 100.0]]\n"
            "[[timeline]]\nat = 2\naction = \"delete\"\nnumber = 40\n");
  const fs::path out = folder.path() / "out";
  // An ASSERT, because the rest proves nothing unless the first run really left pictures and a
  // page to be replaced.
  ASSERT_EQ(
      RunHost(folder, "run " + Example("drag-buy-line.toml") + " -q --out out" + Library()).status,
      0);
  const Result result = RunHost(folder, "run fails.toml -q --out out" + Library());
  // Status 3 sets a run that failed on the way apart from a command refused at the start, which
  // exits with 1 in the tests above.
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_NE(result.err.find("chart 1 holds no drawing 40"), std::string::npos) << result.err;
  // The earlier run's pictures and page went with it; the transcript ends with the error.
  EXPECT_EQ(Names(out), std::set<std::string>{"transcript.jsonl"});
  // Searches the raw text, so it also relies on the transcript having no space after the colon.
  EXPECT_NE(ReadText(out / "transcript.jsonl").find("\"type\":\"error\""), std::string::npos);
}

TEST(RunnerCommandLine, RunOutputNamesAreThoseARunWrites) {
  // Besides the two fixed names, a picture is "chart-", digits and ".svg", with an optional prefix
  // that ends in a hyphen and may hold hyphens itself, as in a-b-chart-3.svg. The refused names
  // each miss one part: no digits, a letter after the digits, another extension, or a prefix
  // without its hyphen.
  const std::pair<const char*, bool> cases[] = {
      {"transcript.jsonl", true},
      {"session.html", true},
      {"chart-1.svg", true},
      {"chart-12.svg", true},
      {"ana-chart-3.svg", true},
      {"a-b-chart-3.svg", true},
      {"chart-.svg", false},
      {"chart-1.png", false},
      {"xchart-1.svg", false},
      {"chart-1a.svg", false},
      {"notes.txt", false},
      {"transcript.json", false},
      {".svg", false},
      {"", false},
  };
  for (const auto& [name, written] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsRunOutputName(name), written);
  }
}

// The lines the study shows the user are bold red on a terminal unless NO_COLOR is set (to a
// text that is not empty); never in a file.
TEST(RunnerCommandLine, NoColorTurnsTheColourOff) {
  struct Case {
    const char* name;
    std::string env;
    bool terminal;
    bool colour;
  };
  // "-u NO_COLOR" removes a value inherited from whoever runs the tests, which would otherwise
  // decide the result.
  const Case cases[] = {
      {"a terminal", "-u NO_COLOR", true, true},
      {"a terminal with NO_COLOR=1", "NO_COLOR=1", true, false},
      {"a terminal with NO_COLOR empty", "NO_COLOR=", true, true},
      {"a file", "-u NO_COLOR", false, false},
  };
  // Shared by the cases: each run finds the outputs of the one before in out and replaces them.
  Folder folder;
  // Without --quiet, since the lines to be checked are read from what the run prints.
  const std::string run = "run " + Example("service-refuses.toml") + " --out out" + Library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result result;
    // The command for script stands in double quotes, so the single quotes around the paths inside
    // it survive for the shell that script starts. Of the options, -e passes on the program's exit
    // status, without which the status check would see only script's own, and -q leaves out
    // script's start and end messages. The typescript goes to /dev/null because the output is
    // caught from script itself.
    if (c.terminal) {
      // script(1) gives the program a terminal and writes what it shows there.
      const std::string command = "cd '" + folder.path().string() + "' && env " + c.env +
                                  " script -qec \"'" + CZ_RUNNER_BINARY + "' " + run +
                                  "\" /dev/null > .tty";
      const int status = std::system(command.c_str());
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // A terminal does not keep the two streams apart, so standard error is in this text as well
      // and result.err stays empty.
      result.out = ReadText(folder.path() / ".tty");
      fs::remove(folder.path() / ".tty");
    } else {
      result = RunHost(folder, run, c.env);
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Makes sure that there is a line to colour. Without it, the cases that expect no colour would
    // also pass on a run that showed the user nothing.
    EXPECT_NE(result.out.find("] !! "), std::string::npos) << "no line shown to the user";
    // The sequence is the terminal code for bold red. Comparing its presence with c.colour checks
    // both directions: it must be there in the coloured cases and absent in the others.
    EXPECT_EQ(result.out.find("\033[1;31m") != std::string::npos, c.colour) << result.out;
  }
}

}  // namespace
}  // namespace corvane::runner
