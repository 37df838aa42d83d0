// session_test.cpp - tests of sessions: the clock and the timeline, the scripted service, the
// virtual clock's wait for an HTTPS transfer, the masking of passwords, failed actions and
// repeatable transcripts. The study is the built library, loaded through its exports.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/scenario/scenario.h"
#include "runner/session/session.h"
#include "runner/transcript/transcript.h"
#include "simhost/query_text.h"
#include "simhost/study_library.h"

namespace corvane::runner {
namespace {

const sim::StudyLibrary& Library() {
  static const sim::StudyLibrary library(CZ_STUDY_LIBRARY_PATH);
  return library;
}

struct SessionRun {
  std::vector<Json> events;
  std::vector<std::string> lines;
  SessionResult result;

  std::vector<Json> OfType(const std::string& type) const {
    std::vector<Json> found;
    for (const Json& event : events) {
      if (event["type"] == type) found.push_back(event);
    }
    return found;
  }
  // The position of the first event for which `match` holds, or -1.
  template <typename Match>
  int Find(Match match) const {
    for (size_t i = 0; i < events.size(); ++i) {
      if (match(events[i])) return static_cast<int>(i);
    }
    return -1;
  }
};

SessionRun RunText(const std::string& text, const SessionOptions& options = {}) {
  const Scenario scenario = ParseScenario(text, "scenario.toml", CZ_EXAMPLES_DIR);
  Transcript transcript;
  SessionRun run;
  run.result = RunSession(scenario, Library().study(),
                          StudyInfo{Library().Name(), Library().Version()}, transcript, options);
  run.lines = transcript.lines();
  for (const std::string& line : run.lines) run.events.push_back(Json::parse(line));
  return run;
}

// A chart whose last price is 100: buy line 0 at 98, sell line 0 at 102.
// The value of a key, or null when the event lacks it.
Json Field(const Json& event, const char* key) {
  return event.contains(key) ? event[key] : Json();
}

const std::string kChart = R"(
[chart]
bars = [[2024-03-01T00:00:00, 99.0], [2024-03-04T00:00:00, 100.0]]
)";

TEST(RunnerSession, ActionsComeBetweenTheCallsAtTheirTimesAndTheLastCallAtTheEnd) {
  const SessionRun run = RunText(kChart + R"(
[clock]
duration = 3
[[timeline]]
at = 1.5
action = "recolor"
line = "buy 0"
color = "#FF0000"
[[timeline]]
at = 3
action = "clear_fills"
)");
  // Update calls at 0, 1 and 2 s (calls 2 to 4 after the defaults call), the last call at 3 s.
  const int recolor = run.Find([](const Json& e) { return Field(e, "type") == "user"; });
  ASSERT_GE(recolor, 0);
  EXPECT_EQ(run.events[recolor]["t"], 1.5);
  EXPECT_FALSE(run.events[recolor].contains("call"));
  const Json& by_user = run.events[recolor + 1];
  EXPECT_EQ(by_user["actor"], "user");
  EXPECT_EQ(by_user["main_color"], "#FF0000");
  // The study watches buy line 0: the call at 2 s gives it its setting's colour back.
  const Json& undone = run.events[recolor + 2];
  EXPECT_EQ(undone["t"], 2.0);
  EXPECT_EQ(undone["call"], 4);
  EXPECT_EQ(undone["actor"], "study");
  EXPECT_EQ(undone["number"], by_user["number"]);
  EXPECT_EQ(undone["main_color"], "#00C864");

  const int clear = run.Find([](const Json& e) { return Field(e, "action") == "clear_fills"; });
  const int last = run.Find([](const Json& e) { return Field(e, "kind") == "last"; });
  ASSERT_GE(clear, 0);
  EXPECT_LT(clear, last);
  EXPECT_EQ(run.events[last]["t"], 3.0);
  EXPECT_EQ(run.events[last]["call"], 5);
  EXPECT_EQ(run.events.back()["type"], "end");
  EXPECT_EQ(run.events.back()["calls"], 5);
  EXPECT_EQ(run.events.back()["drawings_left"], Json({{"1", 0}}));
  EXPECT_EQ(run.events.back()["log_lines"], 2);  // greeting and "Good Bye!"
}

TEST(RunnerSession, TheScriptedServiceRepliesInRequestOrderThenByKindOfRequest) {
  const SessionRun run = RunText(kChart + R"(
[clock]
duration = 60
[service]
replies = ["S^101^102^0^1^2^50:"]
zones = "B^97^98^0^3^4^75:"
acknowledge_fills = true
default = "NS"
[[timeline]]
at = 2
action = "add_fill"
integer1 = 1
)");
  // Requests at 6 s (zone data: the list), 22 s (trade data: acknowledged), 38 s (zone data:
  // the zones), 54 s (trade data with nothing to report gives way to zone data: the zones).
  const std::vector<Json> requests = run.OfType("request");
  const std::vector<Json> answers = run.OfType("answer");
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(requests[0]["request"], "zone data");
  EXPECT_EQ(answers[0]["text"], "S^101^102^0^1^2^50:");
  EXPECT_EQ(requests[1]["request"], "trade data");
  EXPECT_EQ(requests[1]["data"].get<std::string>().substr(0, 7), ":T^0^0^");
  EXPECT_EQ(answers[1]["text"], "T^0^1:");
  EXPECT_EQ(requests[2]["request"], "zone data");
  EXPECT_EQ(answers[2]["text"], "B^97^98^0^3^4^75:");
  EXPECT_EQ(answers[3]["text"], "B^97^98^0^3^4^75:");  // the acknowledged fill is not sent again
  for (const Json& answer : answers) EXPECT_EQ(answer["t"], answer["call"].get<int>() - 2);

  // Beyond the list and without a rule of its own, a request gets the default reply.
  const SessionRun refused = RunText(kChart + R"(
[clock]
duration = 8
[service]
default = "NS"
)");
  ASSERT_EQ(refused.OfType("answer").size(), 1u);
  EXPECT_EQ(refused.OfType("answer")[0]["text"], "NS");
  const int shown = refused.Find([](const Json& e) { return Field(e, "show_log") == true; });
  ASSERT_GE(shown, 0);
  EXPECT_EQ(refused.events[shown]["text"], "Indicator not supported. Please get a new version.");
}

TEST(RunnerSession, NoOutputShowsAPassword) {
  const std::string first = "gold Fish&7#+%\xC3\xA9";
  const std::string second = "Second-Pass";
  const SessionRun run = RunText(kChart + R"(
[clock]
duration = 30
[settings]
password = "gold Fish&7#+%é"
[service]
zones = "B^97^98^0^3^4^75:gold Fish&7#+%é"
[[timeline]]
at = 10
action = "set"
setting = "password"
value = "Second-Pass"
)");
  const Redactor encoder({});
  for (const std::string& line : run.lines) {
    for (const std::string& secret : {first, second}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(line.find(StudyPercentEncode(secret)), std::string::npos) << line;
    }
  }
  const std::vector<Json> requests = run.OfType("request");
  ASSERT_EQ(requests.size(), 2u);
  for (const Json& request : requests) {
    EXPECT_EQ(sim::QueryValue(request["url"].get<std::string>(), "pass"), "<password>");
  }
  for (const sim::LogLine& line : run.result.log)
    EXPECT_EQ(line.text.find(first), std::string::npos);
  for (const ChartSnapshot& chart : run.result.charts) {
    for (const auto& [number, drawing] : chart.drawings) {
      EXPECT_EQ(drawing.text.find(first), std::string::npos);
    }
  }
  EXPECT_EQ(run.events[0]["settings"]["password"], "<password>");
}

// A stand-in for the HTTPS transfer: a started request finishes only inside WaitIdle (when
// `finishes` is set), and its answer becomes visible at the next update call, as with libcurl.
class FakeNetwork final : public NetworkService, public sim::HttpTransport {
 public:
  // `journal`, when given, receives "NAME start" and "NAME done" as transfers start and end.
  explicit FakeNetwork(bool finishes, std::vector<std::string>* journal = nullptr,
                       std::string name = "")
      : finishes_(finishes), journal_(journal), name_(std::move(name)) {}

  std::shared_ptr<sim::HttpTransport> transport() override {
    return std::shared_ptr<sim::HttpTransport>(std::shared_ptr<sim::HttpTransport>(), this);
  }
  bool WaitIdle(std::chrono::milliseconds bound) override {
    bounds.push_back(bound);
    if (open_ && finishes_) {
      open_ = false;
      if (failure.has_value()) {
        outcome_ = *failure;
      } else {
        done_ = "B^97^98^0^3^4^75:";
        outcome_ = TransferNote{true, 200, ""};
      }
      if (journal_ != nullptr) journal_->push_back(name_ + " done");
    }
    return !open_;
  }
  TransferNote LastTransfer() override { return outcome_; }

  bool Start(const std::string&) override {
    if (journal_ != nullptr) journal_->push_back(name_ + " start");
    open_ = true;
    done_.reset();
    visible_.reset();
    outcome_ = TransferNote{};
    return true;
  }
  const std::string* Answer() const override { return visible_ ? &*visible_ : nullptr; }
  void BeforeUpdateCall() override {
    if (done_) visible_ = std::exchange(done_, std::nullopt);
  }

  std::vector<std::chrono::milliseconds> bounds;
  // When given, every transfer ends this way, without an answer.
  std::optional<TransferNote> failure;

 private:
  bool finishes_;
  std::vector<std::string>* journal_;
  std::string name_;
  bool open_ = false;
  std::optional<std::string> done_;
  std::optional<std::string> visible_;
  TransferNote outcome_;
};

TEST(RunnerSession, TheVirtualClockWaitsForTheTransferBeforeEveryCall) {
  const std::string text = kChart + R"(
[clock]
duration = 9
[service]
kind = "https"
wait = 2.5
)";
  FakeNetwork network(true);
  SessionOptions options;
  options.network = &network;
  const SessionRun run = RunText(text, options);
  // Nine update calls and the last call, each after a wait with the scenario's bound.
  ASSERT_EQ(network.bounds.size(), 10u);
  for (const auto bound : network.bounds) EXPECT_EQ(bound.count(), 2500);
  const int request = run.Find([](const Json& e) { return Field(e, "type") == "request"; });
  ASSERT_GE(request, 0);
  EXPECT_EQ(run.events[request]["t"], 6.0);
  EXPECT_FALSE(run.events[request].contains("reply"));  // no script: the network answers
  const Json& transfer = run.events[request + 1];
  EXPECT_EQ(transfer["type"], "transfer");
  EXPECT_EQ(transfer["t"], 7.0);
  EXPECT_EQ(transfer["status"], 200);
  EXPECT_EQ(run.events[request + 2]["type"], "answer");
  EXPECT_EQ(run.events[request + 2]["t"], 7.0);
  EXPECT_EQ(run.events[request + 3]["text"], "ZONE DATA RESPONSE: B^97^98^0^3^4^75:");

  // A transfer that does not end within the bound: the session notes it and goes on; the study
  // finds no answer.
  FakeNetwork silent(false);
  options.network = &silent;
  const SessionRun unanswered = RunText(text, options);
  const std::vector<Json> timeouts = unanswered.OfType("wait_timeout");
  ASSERT_EQ(timeouts.size(), 3u);  // before the calls at 7 and 8 s and the last call
  EXPECT_EQ(timeouts[0]["t"], 7.0);
  EXPECT_EQ(timeouts[0]["bound"], 2.5);
  const int nok =
      unanswered.Find([](const Json& e) { return Field(e, "text") == "Server Response NOK"; });
  EXPECT_GE(nok, 0);
  EXPECT_TRUE(unanswered.OfType("answer").empty());

  EXPECT_THROW(RunText(text), std::invalid_argument);  // https without a network
}

// On the terminal the study's "Server Response NOK" says why there was no answer; the
// transcript keeps the study's own text, and the result counts the transfers that failed.
TEST(RunnerSession, TheLogOnTheTerminalSaysWhyATransferGaveNoAnswer) {
  struct Case {
    const char* name;
    bool finishes;
    std::optional<TransferNote> failure;
    std::string shown;  // the NOK line on the terminal; "" for none
    int64_t failed;
  };
  const std::vector<Case> cases = {
      {"a TLS failure", true,
       TransferNote{true, 0, "SSL: no alternative certificate subject name matches target host"},
       "Server Response NOK (the transfer failed: SSL: no alternative certificate subject name "
       "matches target host)",
       1},
      {"a status other than 2xx", true, TransferNote{true, 503, ""},
       "Server Response NOK (the transfer failed: the service answered HTTP 503)", 1},
      {"a transfer still open", false, std::nullopt,
       "Server Response NOK (the transfer was still open)", 0},
      {"an answer", true, std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork network(c.finishes);
    network.failure = c.failure;
    std::vector<std::string> shown;
    SessionOptions options;
    options.network = &network;
    options.on_log = [&](int64_t, const std::string&, const std::string& text, bool) {
      if (text.rfind("Server Response NOK", 0) == 0) shown.push_back(text);
    };
    const SessionRun run = RunText(kChart +
                                       "[clock]\nduration = 9\n[service]\nkind = \"https\"\n"
                                       "wait = 0.5\n",
                                   options);
    if (c.shown.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{c.shown});
      const int nok =
          run.Find([](const Json& e) { return Field(e, "text") == "Server Response NOK"; });
      EXPECT_GE(nok, 0) << "the transcript keeps the study's own text";
    }
    EXPECT_EQ(run.result.transfers, c.finishes ? 1 : 0);
    EXPECT_EQ(run.result.failed_transfers, c.failed);
  }
}

// Two traders on one clock, each in a host of its own: ana on chart 1 (XYZ), bo on chart 3 (ABC)
// with another password and two lines a side.
const std::string kCrowd = kChart + R"(
[clock]
duration = 24
[service]
zones = "B^97^98^0^1^2^50:"
[[traders]]
name = "ana"
password = "ana's word"
[[traders.timeline]]
at = 2
action = "drag"
line = "buy 0"
price = 97.25
[[traders]]
name = "bo"
password = "bo's other word"
chart = { number = 3, symbol = "ABC" }
settings = { active_lines = 2 }
[[traders.timeline]]
at = 2
action = "drag"
line = "sell 0"
price = 103.5
[[traders.timeline]]
at = 1.5
action = "clear_fills"
)";

TEST(RunnerSession, EachTraderHasAHostOfItsOwnOnTheOneClock) {
  std::vector<std::string> logged;
  SessionOptions options;
  options.on_log = [&](int64_t, const std::string& trader, const std::string& text, bool) {
    logged.push_back(trader + ": " + text);
  };
  const SessionRun run = RunText(kCrowd, options);

  const Json& header = run.events.front();
  ASSERT_EQ(header["traders"].size(), 2u);
  EXPECT_EQ(header["traders"][1]["name"], "bo");
  EXPECT_EQ(header["traders"][1]["chart"]["symbol"], "ABC");
  EXPECT_EQ(header["traders"][1]["settings"]["password"], "<password>");
  EXPECT_EQ(header["traders"][0]["timeline"], 1);
  EXPECT_FALSE(header.contains("chart"));
  for (size_t i = 1; i + 1 < run.events.size(); ++i) {
    const Json& event = run.events[i];
    ASSERT_TRUE(event.contains("trader")) << run.lines[i];
    // The trader's name stands right after the type.
    EXPECT_EQ(std::next(event.begin(), 2).key(), "trader") << run.lines[i];
  }

  // The actions in time order, ana's before bo's at equal times, all before the call at 2 s.
  const std::vector<Json> actions = run.OfType("user");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0]["trader"], "bo");
  EXPECT_EQ(actions[0]["action"], "clear_fills");
  EXPECT_EQ(actions[1]["trader"], "ana");
  EXPECT_EQ(actions[2]["trader"], "bo");
  EXPECT_EQ(actions[2]["line"], "sell 0");

  // Each trader's requests report its own chart and lines; at each time ana's comes first.
  const std::vector<Json> requests = run.OfType("request");
  ASSERT_EQ(requests.size(), 4u);  // at 6 and 22 s
  for (size_t i = 0; i < requests.size(); ++i) {
    const bool ana = i % 2 == 0;
    EXPECT_EQ(requests[i]["trader"], ana ? "ana" : "bo");
    const std::string data = requests[i]["data"];
    EXPECT_NE(data.find(ana ? "B^97.25:" : "S^103.50:"), std::string::npos) << data;
    EXPECT_NE(data.find(ana ? "M^XYZ:" : "M^ABC:"), std::string::npos) << data;
    EXPECT_EQ(sim::QueryValue(requests[i]["url"].get<std::string>(), "pass"), "<password>");
  }
  const std::string bo_data = requests[1]["data"];
  EXPECT_NE(bo_data.find(":B^", bo_data.find(":B^") + 1), std::string::npos);  // two buy lines

  // Each answer draws in the trader's own chart.
  for (const Json& event : run.OfType("drawing")) {
    EXPECT_EQ(event["chart"], event["trader"] == "ana" ? 1 : 3);
  }
  const Json& end = run.events.back();
  EXPECT_EQ(end["type"], "end");
  EXPECT_EQ(end["traders"]["ana"]["calls"], 26);
  EXPECT_EQ(end["traders"]["bo"]["calls"], 26);
  EXPECT_EQ(end["traders"]["bo"]["answers"], 2);
  EXPECT_EQ(end["traders"]["bo"]["drawings_left"], Json({{"3", 0}}));

  // The pictures and the log of each trader, by name.
  ASSERT_EQ(run.result.charts.size(), 2u);
  EXPECT_EQ(run.result.charts[0].trader, "ana");
  EXPECT_EQ(run.result.charts[1].trader, "bo");
  EXPECT_EQ(run.result.charts[1].number, 3);
  ASSERT_FALSE(run.result.log.empty());
  EXPECT_EQ(run.result.log.front().text.rfind("ana: ", 0), 0u);
  EXPECT_EQ(run.result.log.back().text, "bo: Good Bye!");
  EXPECT_EQ(logged.size(), run.result.log.size());

  // No trader's password shows anywhere.
  for (const std::string& line : run.lines) {
    for (const std::string secret : {"ana's word", "bo's other word"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(line.find(StudyPercentEncode(secret)), std::string::npos) << line;
    }
  }

  // A failed action of one trader ends the session with every trader's last call.
  const std::string failing =
      kCrowd + "[[traders.timeline]]\nat = 3\naction = \"delete\"\nnumber = 99\n";
  const Scenario scenario = ParseScenario(failing, "scenario.toml", CZ_EXAMPLES_DIR);
  Transcript transcript;
  EXPECT_THROW(RunSession(scenario, Library().study(), StudyInfo{}, transcript), SessionError);
  std::vector<Json> events;
  for (const std::string& line : transcript.lines()) events.push_back(Json::parse(line));
  const auto error = std::find_if(events.begin(), events.end(),
                                  [](const Json& e) { return e["type"] == "error"; });
  ASSERT_NE(error, events.end());
  EXPECT_EQ((*error)["trader"], "bo");
  ASSERT_GE(events.end() - error, 3);
  EXPECT_EQ((*(error + 1))["kind"], "last");
  EXPECT_EQ((*(error + 1))["trader"], "ana");
  const auto bo_last = std::find_if(error + 2, events.end(), [](const Json& e) {
    return e["type"] == "call" && e["trader"] == "bo";
  });
  ASSERT_NE(bo_last, events.end());
  EXPECT_EQ((*bo_last)["kind"], "last");
}

TEST(RunnerSession, TheServiceSeesTheTradersRequestsOneAfterTheOther) {
  std::string text = kCrowd;
  text.replace(text.find("zones = "), std::string("zones = \"B^97^98^0^1^2^50:\"").size(),
               "kind = \"https\"");
  std::vector<std::string> journal;
  FakeNetwork ana(true, &journal, "ana");
  FakeNetwork bo(true, &journal, "bo");
  SessionOptions options;
  options.networks = {&ana, &bo};
  const SessionRun run = RunText(text, options);
  EXPECT_EQ(journal, (std::vector<std::string>{"ana start", "ana done", "bo start", "bo done",
                                               "ana start", "ana done", "bo start", "bo done"}));
  // Before each call of either trader (25 each) every trader's transfer was waited for.
  EXPECT_EQ(ana.bounds.size(), 50u);
  EXPECT_EQ(bo.bounds.size(), 50u);
  EXPECT_EQ(run.OfType("answer").size(), 4u);
  EXPECT_EQ(run.OfType("transfer")[1]["trader"], "bo");

  options.networks = {&ana};  // one transport for two traders
  EXPECT_THROW(RunText(text, options), std::invalid_argument);
}

// An interrupted session ends where it stood: no more actions or update calls, every trader's
// last call, an "interrupted" line before them and the signal in the end line; the pictures show
// the charts as they stood.
TEST(RunnerSession, AnInterruptedSessionEndsWithTheLastCallWhereItStood) {
  struct Case {
    const char* name;
    std::string text;
    int signal;
    int64_t at_call;  // the update call after which the signal comes
    std::vector<std::string> traders;
  };
  const std::string later = "[[timeline]]\nat = 7\naction = \"clear_fills\"\n";
  const std::vector<Case> cases = {
      {"one trader, SIGINT", kChart + "[clock]\nduration = 9\n" + later, SIGINT, 3, {""}},
      {"several traders, SIGTERM", kCrowd, SIGTERM, 5, {"ana", "bo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    volatile std::sig_atomic_t interrupt = 0;
    SessionOptions options;
    options.interrupt = &interrupt;
    options.on_progress = [&](int64_t done, int64_t) {
      if (done == c.at_call) interrupt = c.signal;
    };
    const SessionRun run = RunText(c.text, options);
    EXPECT_EQ(run.result.interrupted_by, c.signal);
    const double t = static_cast<double>(c.at_call - 1);  // one call a second from 0 s
    const int at = run.Find([](const Json& e) { return Field(e, "type") == "interrupted"; });
    ASSERT_GE(at, 0);
    const Json& interrupted = run.events[at];
    EXPECT_EQ(interrupted["t"], t);
    EXPECT_EQ(interrupted["signal"], SignalName(c.signal));
    for (size_t i = static_cast<size_t>(at) + 1; i < run.events.size(); ++i) {
      EXPECT_NE(run.events[i]["type"], "user") << "an action after the interrupt";
    }
    const Json& end = run.events.back();
    EXPECT_EQ(end["type"], "end");
    EXPECT_EQ(end["t"], t);
    EXPECT_EQ(end["interrupted"], SignalName(c.signal));
    for (const std::string& trader : c.traders) {
      SCOPED_TRACE(trader);
      // The defaults call, the update calls up to the interrupt, the last call.
      const Json& calls = trader.empty() ? interrupted["calls"] : interrupted["calls"][trader];
      EXPECT_EQ(calls, 1 + c.at_call);
      const Json& counts = trader.empty() ? end : end["traders"][trader];
      EXPECT_EQ(counts["calls"], 2 + c.at_call);
      const int last = run.Find([&](const Json& e) {
        return Field(e, "kind") == "last" &&
               Field(e, "trader") == (trader.empty() ? Json() : Json(trader));
      });
      EXPECT_GT(last, at);
    }
    ASSERT_EQ(run.result.charts.size(), c.traders.size());
    for (const ChartSnapshot& chart : run.result.charts) {
      EXPECT_FALSE(chart.drawings.empty()) << "the picture shows the chart as it stood";
    }
  }
}

TEST(RunnerSession, AFailedActionEndsTheSessionWithTheLastCall) {
  struct Case {
    const char* name;
    std::string timeline;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a line before the first run",
       "[[timeline]]\nat = 0\naction = \"drag\"\nline = \"buy 0\"\nprice = 1\n",
       "scenario.toml:6:1: timeline[0] (drag at 0.000 s): buy 0 is not on the chart yet (the "
       "study creates its lines on its first processed tick)"},
      {"a drawing the chart lacks", "[[timeline]]\nat = 1.25\naction = \"delete\"\nnumber = 40\n",
       "scenario.toml:6:1: timeline[0] (delete at 1.250 s): chart 1 holds no drawing 40"},
      {"a line the user deleted",
       "[[timeline]]\nat = 1\naction = \"delete\"\nline = \"sell 0\"\n"
       "[[timeline]]\nat = 2\naction = \"drag\"\nline = \"sell 0\"\nprice = 1\n",
       "scenario.toml:10:1: timeline[1] (drag at 2.000 s): chart 1 holds no drawing 7 (sell 0)"},
      {"closing a chart that is not open",
       "[[timeline]]\nat = 1\naction = \"close_chart\"\nchart = 4\n",
       "scenario.toml:6:1: timeline[0] (close_chart at 1.000 s): chart 4 is not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = kChart + "[clock]\nduration = 5\n" + c.timeline;
    const Scenario scenario = ParseScenario(text, "scenario.toml", CZ_EXAMPLES_DIR);
    Transcript transcript;
    try {
      RunSession(scenario, Library().study(), StudyInfo{}, transcript);
      ADD_FAILURE() << "no error";
    } catch (const SessionError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // The transcript ends with the error and the last call, which releases the study's tables.
    std::vector<Json> events;
    for (const std::string& line : transcript.lines()) events.push_back(Json::parse(line));
    const int error_at = [&] {
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i]["type"] == "error") return static_cast<int>(i);
      }
      return -1;
    }();
    ASSERT_GE(error_at, 0);
    EXPECT_EQ(events[error_at]["text"], c.message);
    ASSERT_LT(error_at + 1, static_cast<int>(events.size()));
    EXPECT_EQ(events[error_at + 1]["kind"], "last");
    EXPECT_EQ(events.back()["text"], "Good Bye!");
  }
}

TEST(RunnerSession, TheSameScenarioGivesTheSameTranscriptOnEitherClock) {
  const std::string text = kChart + R"(
[clock]
calls_per_second = 4
start = 2024-03-08T12:00:01.100
duration = 2
[[charts]]
number = 2
[settings]
copy_to_chart = 2
copy_lines = true
[[timeline]]
at = 0.3
action = "set"
setting = "active_lines"
value = 2
)";
  const SessionRun first = RunText(text);
  const SessionRun second = RunText(text);
  EXPECT_EQ(first.lines, second.lines);
  SessionOptions real;
  real.clock = ClockKind::Real;
  const auto began = std::chrono::steady_clock::now();
  const SessionRun live = RunText(text, real);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1900));
  EXPECT_EQ(live.lines, first.lines);
  // The pictures: the study's chart, and the copy chart that is in use at the end.
  ASSERT_EQ(first.result.charts.size(), 2u);
  EXPECT_EQ(first.result.charts[0].number, 1);
  EXPECT_EQ(first.result.charts[0].bars.size(), 2u);
  EXPECT_EQ(first.result.charts[1].number, 2);
  EXPECT_TRUE(first.result.charts[1].bars.empty());
}

// A caller that keeps the log it is given line by line may leave the result without it: the
// log is then held once, the transcript and the end line's count are the same.
TEST(RunnerSession, TheLogIsKeptOnceWhenTheCallerKeepsIt) {
  const std::string text = kChart + R"(
[clock]
calls_per_second = 2
duration = 20
)";
  const SessionRun kept = RunText(text);
  ASSERT_FALSE(kept.result.log.empty());
  std::vector<std::string> given;
  SessionOptions options;
  options.keep_log = false;
  options.on_log = [&](int64_t, const std::string&, const std::string& line, bool) {
    given.push_back(line);
  };
  const SessionRun left = RunText(text, options);
  EXPECT_TRUE(left.result.log.empty());
  EXPECT_EQ(left.lines, kept.lines) << "the transcript changed with the log left out";
  std::vector<std::string> kept_texts;
  for (const sim::LogLine& line : kept.result.log) kept_texts.push_back(line.text);
  EXPECT_EQ(given, kept_texts);
  EXPECT_EQ(left.events.back()["log_lines"], static_cast<int64_t>(kept_texts.size()));
}

}  // namespace
}  // namespace corvane::runner
