// scenario_test.cpp - tests of the session runner's scenario files, bar files, civil date-times
// and the sample-bar generator.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runner/bars/bar_file.h"
#include "runner/bars/bar_walk.h"
#include "runner/bars/civil_time.h"
#include "runner/scenario/scenario.h"
#include "simhost/time_zone.h"

namespace corvane::runner {
namespace {

// The name given to the parser for each scenario text here. It opens the expected error messages
// and comes back as file_name, so a change here means changing those messages too.
constexpr const char* kFile = "scenario.toml";

// The third argument is the directory that a relative bars_file is looked up in:
// "data/xyz-daily.csv" is read from under CZ_EXAMPLES_DIR. No file named kFile is opened for the
// scenario itself, as the text is passed in. A ScenarioError goes through to the caller.
Scenario Parse(const std::string& text) {
  return ParseScenario(text, kFile, CZ_EXAMPLES_DIR);
}

// The smallest scenario: a clock with a duration and a chart with bars.
const std::string kMinimal = R"(
[clock]
duration = 10
[chart]
bars = [[2024-03-01T00:00:00, 100.0], [2024-03-04T00:00:00, 101.25]]
)";

// One text with each kind of table, its values mostly chosen to differ from the defaults that the
// next test checks (4 calls per second against 1, chart 3 against 1, "ESM4" against "XYZ"). A key
// that was read but dropped would then show up as its default.
TEST(RunnerScenario, ReadsEveryPart) {
  const Scenario s = Parse(R"(
title = "All of it"
description = "every table"
[clock]
start = "2024-03-08T12:00:01.250"
calls_per_second = 4
duration = 20.5
[host]
time_zone = "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00"
chartbook = "Book"
[chart]
number = 3
symbol = "ESM4"
bars_file = "data/xyz-daily.csv"
price_index = 0
[[charts]]
number = 5
[settings]
zone_filter = 30
buy_line_color = "#FF8000"
sell_line_color = 0x0000FF
copy_lines = true
password = "secret word"
[service]
replies = ["B^1^2^0^1^2^60:", { kind = "answer", text = "NF", late_calls = 2 },
           { kind = "no_answer" }, { kind = "refusal" }]
default = { kind = "refusal" }
zones = "S^5^6^0^1^1^90:"
acknowledge_fills = true
[[timeline]]
at = 2
action = "drag"
line = "sell 5"
price = 99.75
[[timeline]]
at = 1.5
action = "recolor"
chart = 5
number = 7
color = "#102030"
[[timeline]]
at = 2
action = "set"
setting = "password"
value = "another one"
[[timeline]]
at = 3
action = "add_fill"
date_time = 2024-03-08T12:00:03.500
integer2 = -4
number3 = 0.25
[[timeline]]
at = 4
action = "add_order"
text1 = "ESM4"
integer4 = 9
)");
  EXPECT_EQ(s.title, "All of it");
  EXPECT_EQ(s.file_name, "scenario.toml");
  EXPECT_EQ(s.start.ToText(), "2024-03-08T12:00:01.250");
  EXPECT_EQ(s.calls_per_second, 4);
  // Durations are written in seconds and kept in whole milliseconds: 20.5 becomes 20500.
  EXPECT_EQ(s.duration_ms, 20500);
  // Four calls per second are 250 ms apart. Call 81 comes at 20250 ms, and call 82 would come at
  // 20500 ms, the end itself, so calls 0 to 81 count.
  EXPECT_EQ(s.UpdateCallCount(), 82);
  EXPECT_EQ(s.time_zone, "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00");
  EXPECT_EQ(s.chartbook, "Book");
  EXPECT_EQ(s.chart_number, 3);
  EXPECT_EQ(s.symbol, "ESM4");
  // Ties the test to the example file data/xyz-daily.csv: adding or removing a bar there fails
  // this line.
  EXPECT_EQ(s.bars.size(), 60u);
  EXPECT_EQ(s.bars_source, "data/xyz-daily.csv");
  // A price_index in the table stands although the bars come from a file. Without the key it would
  // be the last of the 60 bars, 59.
  EXPECT_EQ(s.price_index, 0);
  ASSERT_EQ(s.charts.size(), 1u);
  // The open charts are held apart from the study's own chart, which is number 3 in chart_number
  // and not part of this list.
  EXPECT_EQ(s.charts[0].number, 5);

  ASSERT_EQ(s.settings.size(), 5u);  // in host order
  EXPECT_STREQ(s.settings[0].key->key, "zone_filter");
  EXPECT_EQ(s.settings[0].number, 30);
  EXPECT_EQ(static_cast<uint32_t>(s.settings[1].number), 0x0080FFu);  // "#FF8000" as 0x00BBGGRR
  EXPECT_EQ(static_cast<uint32_t>(s.settings[2].number), 0x0000FFu);  // a host value as it is
  // A yes/no setting is kept in the same number field as the whole numbers, with true as 1.
  EXPECT_EQ(s.settings[3].number, 1);
  EXPECT_EQ(s.settings[4].text, "secret word");
  // The list takes in the password from [settings] and also the one that a timeline action sets at
  // 2 seconds. Both are known as soon as the scenario is parsed, before the action has run.
  EXPECT_EQ(s.Secrets(), (std::vector<std::string>{"secret word", "another one"}));

  ASSERT_EQ(s.service.replies.size(), 4u);
  // A bare text in the list of replies is a short form of a table with kind = "answer", so both
  // forms may stand in one list.
  EXPECT_EQ(s.service.replies[0].kind, Reply::Kind::Answer);
  EXPECT_EQ(s.service.replies[1].late_calls, 2);
  EXPECT_EQ(s.service.replies[2].kind, Reply::Kind::NoAnswer);
  EXPECT_EQ(s.service.replies[3].kind, Reply::Kind::Refusal);
  EXPECT_EQ(s.service.default_reply.kind, Reply::Kind::Refusal);
  EXPECT_EQ(s.service.zones, "S^5^6^0^1^1^90:");
  EXPECT_TRUE(s.service.acknowledge_fills);

  // Sorted by time; equal times keep the file's order.
  ASSERT_EQ(s.timeline.size(), 5u);
  // In the file the times run 2, 1.5, 2, 3, 4. Sorted, the recolor at 1.5 comes first, then the
  // drag and the set, both at 2 and in file order. An unstable sort could swap those two.
  EXPECT_EQ(s.timeline[0].kind, ActionKind::Recolor);
  EXPECT_EQ(s.timeline[0].at_ms, 1500);
  // This action names chart 5 itself, so its target is the drawing numbered 7 on the other open
  // chart and not on the study's chart.
  EXPECT_EQ(s.timeline[0].target.chart, 5);
  EXPECT_EQ(s.timeline[0].target.number, 7);
  // The same byte swap as for a colour setting: "#102030" has red 10, green 20 and blue 30, and
  // the host's order puts blue highest, giving 0x302010.
  EXPECT_EQ(s.timeline[0].color, 0x302010u);
  EXPECT_EQ(s.timeline[1].kind, ActionKind::Drag);
  // "sell 5" is taken apart into three fields: is_line for a level line, buy false for the sell
  // side, and index 5, the highest index allowed (6 is refused).
  EXPECT_TRUE(s.timeline[1].target.is_line);
  EXPECT_FALSE(s.timeline[1].target.buy);
  EXPECT_EQ(s.timeline[1].target.index, 5);
  // The drag gives no chart, so it gets the number of the study's chart, which [chart] sets to 3
  // here.
  EXPECT_EQ(s.timeline[1].target.chart, 3);
  EXPECT_FLOAT_EQ(s.timeline[1].price, 99.75f);
  // The name keeps the place in the file, not the place after sorting: this action is second in
  // time order but was written first. That way a name leads back to the entry in the scenario.
  EXPECT_EQ(s.timeline[1].name, "timeline[0]");
  EXPECT_EQ(s.timeline[2].kind, ActionKind::Set);
  EXPECT_EQ(s.timeline[3].fill.date_time->ToText(), "2024-03-08T12:00:03.500");
  // A date-time that the file leaves out stays an empty optional, so that "not given" can be told
  // from a real time.
  EXPECT_FALSE(s.timeline[3].fill.second_date_time.has_value());
  EXPECT_EQ(s.timeline[3].fill.integer2, -4);
  EXPECT_EQ(s.timeline[4].order.order.text1, "ESM4");
  EXPECT_EQ(s.timeline[4].order.order.integer4, 9);
  EXPECT_FALSE(s.timeline[4].order.date_time.has_value());
}

// The defaults belong to the scenario format: a changed default alters what existing scenario
// files mean, and this test is where that shows.
TEST(RunnerScenario, FillsInWhatAScenarioLeavesOut) {
  const Scenario s = Parse(kMinimal);
  EXPECT_EQ(s.start.ToText(), "2024-03-08T12:00:01");
  EXPECT_EQ(s.calls_per_second, 1);
  EXPECT_EQ(s.time_zone, "UTC0");
  EXPECT_EQ(s.chartbook, "Chartbook 1");
  EXPECT_EQ(s.chart_number, 1);
  EXPECT_EQ(s.symbol, "XYZ");
  EXPECT_EQ(s.price_index, 1);  // the last bar
  EXPECT_EQ(s.bars_source, "inline");
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_EQ(s.bars[1].date_time, sim::MakeDateTime(2024, 3, 4));
  // Exact comparison works because 101.25 has an exact binary form; a price such as 100.1 would be
  // rounded when stored as a float.
  EXPECT_EQ(s.bars[1].price, 101.25f);
  EXPECT_EQ(s.service.kind, ServiceSetup::Kind::Scripted);
  // With no [service] table, the service is a scripted one without replies of its own, whose
  // default is to give no answer.
  EXPECT_EQ(s.service.default_reply.kind, Reply::Kind::NoAnswer);
  EXPECT_TRUE(s.Secrets().empty());
}

// A crowd: [chart], [[charts]] and [settings] are what every trader starts from; each trader
// replaces what it gives, key by key, and has a timeline of its own.
TEST(RunnerScenario, ReadsACrowdOfTraders) {
  const std::string file = ::testing::TempDir() + "/runner-cy-password";
  {
    // Binary mode writes the CR LF below byte for byte, on platforms that translate line ends in
    // text mode as well.
    std::ofstream out(file, std::ios::binary);
    // The second line and the CR are there to be dropped: the password is expected to be the first
    // line without its line end.
    out << "cy file word\r\nsecond line\n";
  }
  ::setenv("CZ_RUNNER_TEST_BO", "bo env word", 1);
  // Parsing reads the variable and the password file itself, so both have to exist before this
  // call. The file's path is spliced into the middle of the text because it is known only at run
  // time.
  const Scenario s = Parse(R"(
[clock]
duration = 20
[chart]
symbol = "ABC"
bars = [[2024-03-01T00:00:00, 100.0], [2024-03-04T00:00:00, 101.25]]
[[charts]]
number = 2
[settings]
zone_filter = 30
active_lines = 2
[[traders]]
name = "ana"
password = "ana's word"
[[traders.timeline]]
at = 4
action = "drag"
line = "buy 1"
price = 99.5
[[traders.timeline]]
at = 2
action = "set"
setting = "password"
value = "ana's second"
[[traders]]
name = "bo.2_x-Y"
password_env = "CZ_RUNNER_TEST_BO"
chart = { number = 3, bars_file = "data/xyz-daily.csv" }
charts = []
settings = { zone_filter = 50 }
[[traders]]
name = "cy"
password_file = ")" + file +
                           R"("
chart = { price_index = 0 }
)");
  EXPECT_TRUE(s.crowd);
  // Actions belong to the traders in a crowd, so the scenario's own timeline stays empty; a
  // top-level [[timeline]] beside [[traders]] is an error.
  EXPECT_TRUE(s.timeline.empty());
  ASSERT_EQ(s.traders.size(), 3u);
  const TraderSetup& ana = s.traders[0];
  const TraderSetup& bo = s.traders[1];
  const TraderSetup& cy = s.traders[2];
  EXPECT_EQ(ana.name, "ana");
  EXPECT_EQ(bo.name, "bo.2_x-Y");
  // The field is the trader's place in the file, counted from 0, in the form that error messages
  // use as a prefix, as in "traders[1].name".
  EXPECT_EQ(bo.field, "traders[1]");

  // The chart: the defaults, then the trader's keys; a trader's bars bring their last index.
  EXPECT_EQ(ana.chart_number, 1);
  EXPECT_EQ(ana.symbol, "ABC");
  EXPECT_EQ(ana.bars_source, "inline");
  EXPECT_EQ(ana.price_index, 1);
  EXPECT_EQ(bo.chart_number, 3);
  EXPECT_EQ(bo.symbol, "ABC");
  EXPECT_EQ(bo.bars_source, "data/xyz-daily.csv");
  // The trader gives new bars but no price_index, so the index moves to the end of the new bars.
  // Keeping the inherited 1 would point into the middle of the longer file.
  EXPECT_EQ(bo.price_index, static_cast<int32_t>(bo.bars.size()) - 1);
  // The opposite case: the bars are the inherited two, and only the index is replaced, from 1 to
  // 0.
  EXPECT_EQ(cy.price_index, 0);
  ASSERT_EQ(ana.charts.size(), 1u);
  EXPECT_EQ(ana.charts[0].number, 2);
  // An empty list is not the same as a missing one. This trader writes charts = [] and loses the
  // shared chart 2, while the first trader leaves the key out and keeps it.
  EXPECT_TRUE(bo.charts.empty());

  // Settings, key by key, in host order, the password among them.
  auto setting = [](const TraderSetup& t, const char* key) -> const SettingValue* {
    // Looks the setting up by its key text and returns a pointer into the trader's own list, valid
    // as long as the scenario lives, or nullptr when the trader has no such setting.
    for (const SettingValue& value : t.settings) {
      if (std::string(value.key->key) == key) return &value;
    }
    return nullptr;
  };
  // A fatal check, because the lines below read through the pointer that the same lookup returns.
  ASSERT_NE(setting(bo, "zone_filter"), nullptr);
  EXPECT_EQ(setting(ana, "zone_filter")->number, 30);
  // The trader's 50 replaces the shared 30 for this key alone; active_lines, which its table
  // doesn't mention, keeps the shared 2.
  EXPECT_EQ(setting(bo, "zone_filter")->number, 50);
  EXPECT_EQ(setting(bo, "active_lines")->number, 2);
  EXPECT_EQ(setting(ana, "password")->text, "ana's word");
  EXPECT_EQ(setting(bo, "password")->text, "bo env word");
  EXPECT_EQ(setting(cy, "password")->text, "cy file word");  // the first line, without CR LF
  for (const TraderSetup& t : s.traders) {
    // The password sorts last in host order, so back() finds it wherever it came from. The
    // std::string makes this a comparison of characters; two plain C strings would be compared by
    // address.
    EXPECT_EQ(t.settings.back().key->key, std::string("password"));
  }

  // Each timeline in time order; only ana's has actions.
  ASSERT_EQ(ana.timeline.size(), 2u);
  // The file has the drag at 4 before the set at 2; sorting turns them round. The drag is then the
  // second action but is still named timeline[0], after its place in the file.
  EXPECT_EQ(ana.timeline[0].kind, ActionKind::Set);
  EXPECT_EQ(ana.timeline[1].name, "traders[0].timeline[0]");
  // An action without a chart falls back to the chart of its own trader, here the inherited number
  // 1.
  EXPECT_EQ(ana.timeline[1].target.chart, 1);
  EXPECT_TRUE(bo.timeline.empty());

  std::vector<std::string> secrets = s.Secrets();
  // Sorting makes the check independent of the order in which the traders' passwords are gathered.
  // The expected list has to be in the same byte order, with "ana's second" before "ana's word".
  std::sort(secrets.begin(), secrets.end());
  EXPECT_EQ(secrets, (std::vector<std::string>{"ana's second", "ana's word", "bo env word",
                                               "cy file word"}));
  ::unsetenv("CZ_RUNNER_TEST_BO");
  std::remove(file.c_str());
}

// Code that runs a session can go through the traders in both cases: without [[traders]] the list
// holds one entry with an empty name, which carries the chart, bars and settings of the top-level
// tables.
TEST(RunnerScenario, AScenarioWithoutTradersHasOneUnnamedTrader) {
  const Scenario s = Parse(kMinimal + "[settings]\npassword = \"word\"\n");
  EXPECT_FALSE(s.crowd);
  ASSERT_EQ(s.traders.size(), 1u);
  EXPECT_EQ(s.traders[0].name, "");
  EXPECT_EQ(s.traders[0].bars.size(), 2u);
  EXPECT_EQ(s.traders[0].price_index, 1);
  // Just the setting that the file gives is listed. Settings left out are not filled in with a
  // value here.
  ASSERT_EQ(s.traders[0].settings.size(), 1u);
  EXPECT_EQ(s.Secrets(), std::vector<std::string>{"word"});
}

// The top-level password keys and [settings] have to end in the same place, the password setting
// of the single trader. The cases go through the environment, a file, a plain text and [settings].
TEST(RunnerScenario, TheOneTraderTakesItsPasswordAsATraderDoes) {
  const std::string file = ::testing::TempDir() + "/runner-one-password";
  {
    std::ofstream out(file, std::ios::binary);
    out << "file word\r\nsecond line\n";
  }
  ::setenv("CZ_RUNNER_TEST_ONE", "env word", 1);
  // The head is a std::string because one case builds it from the temporary file's path, which is
  // not known at compile time.
  struct Case {
    const char* name;
    std::string head;  // keys at the top of the file, before the first table
    std::string settings;
    const char* password;
  };
  const Case cases[] = {
      {"from the environment", "password_env = \"CZ_RUNNER_TEST_ONE\"\n", "", "env word"},
      {"from a file", "password_file = \"" + file + "\"\n", "", "file word"},
      {"as it is", "password = \"top word\"\n", "", "top word"},
      {"beside other settings", "password_env = \"CZ_RUNNER_TEST_ONE\"\n",
       "[settings]\nzone_filter = 40\n", "env word"},
      {"in [settings]", "", "[settings]\npassword = \"set word\"\n", "set word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of the pieces matters in TOML: a key after a table header belongs to that table.
    // So the head goes before [clock], and the [settings] table goes after the last table of
    // kMinimal.
    const Scenario s = Parse(c.head + kMinimal + c.settings);
    ASSERT_EQ(s.traders.size(), 1u);
    const std::vector<SettingValue>& settings = s.traders[0].settings;
    // Has to be fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(settings.empty());
    // In the case with zone_filter = 40 beside it, this shows that a password from a top-level key
    // is also put in host order, behind the other setting.
    EXPECT_EQ(settings.back().key->key, std::string("password"));
    EXPECT_EQ(settings.back().text, c.password);
    // Masked in every output like any password.
    EXPECT_EQ(s.Secrets(), std::vector<std::string>{c.password});
  }
  // With [[traders]] it is every trader's password, unless the trader gives one.
  const Scenario crowd = Parse("password_env = \"CZ_RUNNER_TEST_ONE\"\n" + kMinimal +
                               "[[traders]]\nname = \"a\"\n[[traders]]\nname = \"b\"\n"
                               "password = \"b's word\"\n");
  ASSERT_EQ(crowd.traders.size(), 2u);
  // The first trader gives no password and inherits the one from the top of the file.
  EXPECT_EQ(crowd.traders[0].settings.back().text, "env word");
  // A trader's own password replaces the inherited one without an error. Two password keys in the
  // same table are refused instead, as the cases of the next test show.
  EXPECT_EQ(crowd.traders[1].settings.back().text, "b's word");
  ::unsetenv("CZ_RUNNER_TEST_ONE");
  std::remove(file.c_str());
}

// One faulty scenario and the error it must give. The texts are std::string because many are put
// together from kMinimal, and a few messages contain CZ_EXAMPLES_DIR.
struct BadScenario {
  const char* name;
  std::string text;
  std::string message;  // the whole message the scenario gives
};

std::string WithMinimal(const std::string& extra) {
  return kMinimal + extra;
}

// A message is file:line:column, the field, then the mistake, with lines and columns counted from
// 1. An unknown key is reported where the key stands, a wrong value where the value starts: in
// "calls_per_second = 0" the value is at column 20. A missing key has no place of its own, so the
// position is that of the table it belongs in, or 1:1 when the whole [clock] table is absent.
TEST(RunnerScenario, MistakesNameTheLineAndTheField) {
  // Several messages list the known keys, settings or actions in full, so adding one means
  // changing each case that lists it. The text after "not valid TOML" comes from the TOML library,
  // and "No such file or directory" from the system; neither is worded by the reader. A suggestion
  // appears for a near miss, such as titel for title, but not for a word further off, such as
  // colour.
  const std::vector<BadScenario> cases = {
      {"toml syntax", "[clock\nduration = 1\n",
       "scenario.toml:1:7: not valid TOML: Error while parsing table header: expected ']', saw "
       "'\\n'"},
      {"unknown top-level key", "colour = 1\n" + kMinimal,
       "scenario.toml:1:1: colour: unknown key (known here: title, description, password, "
       "password_env, password_file, clock, host, chart, charts, settings, service, timeline, "
       "traders)"},
      {"a top-level key one letter off", "titel = \"x\"\n" + kMinimal,
       "scenario.toml:1:1: titel: unknown key, did you mean title? (known here: title, "
       "description, password, password_env, password_file, clock, host, chart, charts, "
       "settings, service, timeline, traders)"},
      {"unknown clock key", "[clock]\nduration = 1\nrate = 2\n",
       "scenario.toml:3:1: clock.rate: unknown key (known here: start, calls_per_second, "
       "duration)"},
      {"no clock", "[chart]\nbars = []\n",
       "scenario.toml:1:1: clock: the table [clock] is missing (it gives the duration)"},
      {"no duration", "[clock]\ncalls_per_second = 2\n[chart]\nbars = []\n",
       "scenario.toml:1:1: clock.duration: is missing (seconds of session time)"},
      {"rate out of range", "[clock]\nduration = 1\ncalls_per_second = 0\n",
       "scenario.toml:3:20: clock.calls_per_second: must be from 1 to 1000 (it is 0)"},
      {"duration finer than a millisecond", "[clock]\nduration = 1.0005\n",
       "scenario.toml:2:12: clock.duration: is given to the millisecond at most"},
      {"duration a text", "[clock]\nduration = \"10s\"\n",
       "scenario.toml:2:12: clock.duration: must be a number, not a text"},
      {"start with an offset", "[clock]\nduration = 1\nstart = 2024-03-08T12:00:00Z\n",
       "scenario.toml:3:9: clock.start: is a time in the host's zone and takes no offset (drop "
       "the Z or +hh:mm)"},
      {"start not a date", "[clock]\nduration = 1\nstart = \"2024-02-30T00:00:00\"\n",
       "scenario.toml:3:9: clock.start: \"2024-02-30T00:00:00\" is not a date-time like "
       "2024-03-08T12:00:00"},
      {"start a date alone", "[clock]\nduration = 1\nstart = 2024-03-08\n",
       "scenario.toml:3:9: clock.start: needs a time of day too, like 2024-03-08T12:00:00"},
      {"time zone", WithMinimal("[host]\ntime_zone = \"Europe/Paris\"\n"),
       "scenario.toml:7:13: host.time_zone: \"Europe/Paris\" is not a time-zone rule like "
       "\"UTC0\" or \"CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00\""},
      {"no bars", "[clock]\nduration = 1\n[chart]\nsymbol = \"A\"\n",
       "scenario.toml:3:1: chart.bars_file: is missing (or give the bars inline as chart.bars)"},
      {"two kinds of bars",
       "[clock]\nduration = 1\n[chart]\nbars_file = \"data/xyz-daily.csv\"\nbars = []\n",
       "scenario.toml:5:8: chart.bars: give either chart.bars or chart.bars_file, not both"},
      {"a bar that is no pair", "[clock]\nduration = 1\n[chart]\nbars = [[2024-03-01T00:00:00]]\n",
       "scenario.toml:4:9: chart.bars[0]: a bar is [date-time, price], for example "
       "[2024-03-08T00:00:00, 100.25]"},
      {"a bar price that is no number",
       "[clock]\nduration = 1\n[chart]\nbars = [[2024-03-01T00:00:00, \"1\"]]\n",
       "scenario.toml:4:31: chart.bars[0][1]: must be a number, not a text"},
      {"bars out of order",
       "[clock]\nduration = 1\n[chart]\nbars = [[2024-03-02T00:00:00, 1], "
       "[2024-03-01T00:00:00, 2]]\n",
       "scenario.toml:4:35: chart.bars[1]: 2024-03-01T00:00:00 is not later than the bar before "
       "it"},
      {"missing bar file", "[clock]\nduration = 1\n[chart]\nbars_file = \"data/none.csv\"\n",
       "scenario.toml:4:13: chart.bars_file: " + std::string(CZ_EXAMPLES_DIR) +
           "/data/none.csv: cannot be read: No such file or directory"},
      {"the study's chart again", WithMinimal("[[charts]]\nnumber = 1\n"),
       "scenario.toml:7:10: charts[0].number: chart 1 is the study's chart ([chart])"},
      {"a chart twice", WithMinimal("[[charts]]\nnumber = 2\n[[charts]]\nnumber = 2\n"),
       "scenario.toml:9:10: charts[1].number: chart 2 is already in the list"},
      {"unknown setting", WithMinimal("[settings]\nzone_filtr = 30\n"),
       "scenario.toml:7:1: settings.zone_filtr: unknown setting, did you mean zone_filter? "
       "(known: zone_filter, "
       "active_lines, buy_line_color, sell_line_color, copy_to_chart, copy_lines, copy_zones, "
       "buy_zone_outline_color, buy_zone_fill_color, sell_zone_outline_color, "
       "sell_zone_fill_color, description_color, description_size, description_price, "
       "password)"},
      {"a password variable among the settings",
       WithMinimal("[settings]\npassword_env = \"CZ_TOKEN\"\n"),
       "scenario.toml:7:1: settings.password_env: is not a setting: give password_env at the top "
       "of the file, before the first table"},
      {"a password file among a trader's settings",
       WithMinimal("[[traders]]\nname = \"a\"\nsettings = { password_file = \"t\" }\n"),
       "scenario.toml:8:14: traders[0].settings.password_file: is not a setting: give "
       "password_file as a key of traders[0] itself"},
      {"two passwords of the one trader", "password = \"word\"\npassword_file = \"t\"\n" + kMinimal,
       "scenario.toml:2:17: password_file: give one of password, password_env and "
       "password_file"},
      {"a password variable and settings.password",
       "password_env = \"HOME\"\n" + kMinimal + "[settings]\npassword = \"other\"\n",
       "scenario.toml:8:12: settings.password: the password is given by password_env already"},
      {"the one trader's variable that is not set",
       "password_env = \"CZ_RUNNER_NOT_SET_ANYWHERE\"\n" + kMinimal,
       "scenario.toml:1:16: password_env: the environment variable CZ_RUNNER_NOT_SET_ANYWHERE "
       "is not set"},
      {"the one trader's password file that is missing",
       "password_file = \"data/none\"\n" + kMinimal,
       "scenario.toml:1:17: password_file: cannot read the file 'data/none': No such file or "
       "directory"},
      {"setting of the wrong type", WithMinimal("[settings]\nactive_lines = \"3\"\n"),
       "scenario.toml:7:16: settings.active_lines: must be a whole number, not a text"},
      {"yes/no as a number", WithMinimal("[settings]\ncopy_lines = 1\n"),
       "scenario.toml:7:14: settings.copy_lines: must be true or false, not a whole number"},
      {"colour", WithMinimal("[settings]\nbuy_line_color = \"#12345\"\n"),
       "scenario.toml:7:18: settings.buy_line_color: \"#12345\" is not a colour like "
       "\"#00C864\""},
      {"colour number too large", WithMinimal("[settings]\nbuy_line_color = 0x1000000\n"),
       "scenario.toml:7:18: settings.buy_line_color: must be from 0 to 16777215 (it is "
       "16777216)"},
      {"short password", WithMinimal("[settings]\npassword = \"abc\"\n"),
       "scenario.toml:7:12: settings.password: a password has 4 characters or more (the "
       "outputs mask it wherever it appears)"},
      {"service kind", WithMinimal("[service]\nkind = \"http\"\n"),
       "scenario.toml:7:8: service.kind: \"http\" is not \"scripted\" or \"https\""},
      {"https key in a scripted service", WithMinimal("[service]\nconnect_to = \"a:1\"\n"),
       "scenario.toml:7:14: service.connect_to: belongs to an https service only (kind = "
       "\"https\")"},
      {"scripted key in an https service",
       WithMinimal("[service]\nkind = \"https\"\nzones = \"\"\n"),
       "scenario.toml:8:9: service.zones: belongs to a scripted service only"},
      {"connect_to", WithMinimal("[service]\nkind = \"https\"\nconnect_to = \"localhost\"\n"),
       "scenario.toml:8:14: service.connect_to: must be HOST:PORT with a port from 1 to 65535, "
       "like \"127.0.0.1:8443\""},
      {"reply kind", WithMinimal("[service]\nreplies = [{ kind = \"late\" }]\n"),
       "scenario.toml:7:21: service.replies[0].kind: \"late\" is not a kind of reply "
       "(\"answer\", \"no_answer\" or \"refusal\")"},
      {"text of a refusal",
       WithMinimal("[service]\nreplies = [{ kind = \"refusal\", text = \"NF\" }]\n"),
       "scenario.toml:7:39: service.replies[0].text: belongs to kind \"answer\" only"},
      {"reply that is a number", WithMinimal("[service]\ndefault = 3\n"),
       "scenario.toml:7:11: service.default: a reply is an answer text or a table like { kind "
       "= \"no_answer\" }, not a whole number"},
      {"action after the end", WithMinimal("[[timeline]]\nat = 11\naction = \"clear_fills\"\n"),
       "scenario.toml:7:6: timeline[0].at: must be from 0 to 10 seconds"},
      {"no time", WithMinimal("[[timeline]]\naction = \"clear_fills\"\n"),
       "scenario.toml:6:1: timeline[0].at: is missing (seconds from the start)"},
      {"unknown action", WithMinimal("[[timeline]]\nat = 1\naction = \"move\"\n"),
       "scenario.toml:8:10: timeline[0].action: \"move\" is not an action (one of drag, "
       "recolor, delete, set, open_chart, close_chart, add_fill, add_order, clear_fills, "
       "clear_orders, defaults_call)"},
      {"a mistyped action key",
       WithMinimal("[[timeline]]\nat = 1\nacton = \"drag\"\nline = \"buy 0\"\nprice = 3\n"),
       "scenario.toml:8:1: timeline[0].acton: unknown key, did you mean action? (known here: at, "
       "action, line, chart, number, price, color, setting, value, symbol, date_time, "
       "second_date_time, integer1, integer2, integer3, integer4, number1, number2, number3, "
       "text1, text2, text3)"},
      {"a mistyped time key", WithMinimal("[[timeline]]\nta = 1\naction = \"clear_fills\"\n"),
       "scenario.toml:7:1: timeline[0].ta: unknown key, did you mean at? (known here: at, "
       "action, line, chart, number, price, color, setting, value, symbol, date_time, "
       "second_date_time, integer1, integer2, integer3, integer4, number1, number2, number3, "
       "text1, text2, text3)"},
      {"a mistyped action", WithMinimal("[[timeline]]\nat = 1\naction = \"dragg\"\n"),
       "scenario.toml:8:10: timeline[0].action: \"dragg\" is not an action, did you mean "
       "\"drag\"? (one of drag, recolor, delete, set, open_chart, close_chart, add_fill, "
       "add_order, clear_fills, clear_orders, defaults_call)"},
      {"a mistyped key of the action's kind",
       WithMinimal("[[timeline]]\nat = 1\naction = \"drag\"\nline = \"buy 0\"\nprcie = 3\n"),
       "scenario.toml:10:1: timeline[0].prcie: unknown key, did you mean price? (known here: at, "
       "action, line, chart, number, price)"},
      {"key of another action",
       WithMinimal("[[timeline]]\nat = 1\naction = \"delete\"\nline = \"buy 0\"\nprice = 3\n"),
       "scenario.toml:10:1: timeline[0].price: unknown key (known here: at, action, line, "
       "chart, number)"},
      {"drag without a price",
       WithMinimal("[[timeline]]\nat = 1\naction = \"drag\"\nline = \"buy 0\"\n"),
       "scenario.toml:6:1: timeline[0].price: is missing (where the drawing goes)"},
      {"line and number",
       WithMinimal("[[timeline]]\nat = 1\naction = \"delete\"\nline = \"buy 0\"\nnumber = 3\n"),
       "scenario.toml:9:8: timeline[0]: name the drawing with line = \"buy 0\" (a level line) "
       "or with number = N (and chart = N for another chart than the study's), one of the two"},
      {"line 6", WithMinimal("[[timeline]]\nat = 1\naction = \"delete\"\nline = \"buy 6\"\n"),
       "scenario.toml:9:8: timeline[0].line: \"buy 6\" is not a level line like \"buy 0\" or "
       "\"sell 5\""},
      {"set of an unknown setting",
       WithMinimal("[[timeline]]\nat = 1\naction = \"set\"\nsetting = \"filter\"\nvalue = 1\n"),
       "scenario.toml:9:11: timeline[0].setting: \"filter\" is not a setting (known: "
       "zone_filter, active_lines, buy_line_color, sell_line_color, copy_to_chart, copy_lines, "
       "copy_zones, buy_zone_outline_color, buy_zone_fill_color, sell_zone_outline_color, "
       "sell_zone_fill_color, description_color, description_size, description_price, "
       "password)"},
      {"set of a mistyped setting",
       WithMinimal("[[timeline]]\nat = 1\naction = \"set\"\nsetting = \"copy_zone\"\n"
                   "value = true\n"),
       "scenario.toml:9:11: timeline[0].setting: \"copy_zone\" is not a setting, did you mean "
       "\"copy_zones\"? (known: zone_filter, active_lines, buy_line_color, sell_line_color, "
       "copy_to_chart, copy_lines, copy_zones, buy_zone_outline_color, buy_zone_fill_color, "
       "sell_zone_outline_color, sell_zone_fill_color, description_color, description_size, "
       "description_price, password)"},
      {"set with a wrong value",
       WithMinimal("[[timeline]]\nat = 1\naction = \"set\"\nsetting = \"copy_zones\"\nvalue = "
                   "\"yes\"\n"),
       "scenario.toml:10:9: timeline[0].value: must be true or false, not a text"},
      {"closing the study's chart",
       WithMinimal("[[timeline]]\nat = 1\naction = \"close_chart\"\nchart = 1\n"),
       "scenario.toml:9:9: timeline[0].chart: chart 1 is the study's chart, open all session"},
      {"a fill's date-time",
       WithMinimal("[[timeline]]\nat = 1\naction = \"add_fill\"\ndate_time = 5\n"),
       "scenario.toml:9:13: timeline[0].date_time: must be a date-time like "
       "2024-03-08T12:00:00, not a whole number"},
      // A crowd.
      {"a trader without a name", WithMinimal("[[traders]]\npassword = \"word\"\n"),
       "scenario.toml:6:1: traders[0].name: is missing (the trader's name, in transcript lines "
       "and picture names)"},
      {"a name that cannot name a file", WithMinimal("[[traders]]\nname = \"a/b\"\n"),
       "scenario.toml:7:8: traders[0].name: \"a/b\" is not a name of 1 to 32 letters, digits, "
       "'.', '_' and '-'"},
      {"a name twice", WithMinimal("[[traders]]\nname = \"ana\"\n[[traders]]\nname = \"ana\"\n"),
       "scenario.toml:9:8: traders[1].name: there is a trader named ana already"},
      {"no trader", "traders = []\n" + kMinimal,
       "scenario.toml:1:11: traders: a session has 1 to 100 traders"},
      {"an unknown key of a trader", WithMinimal("[[traders]]\nname = \"ana\"\ncolour = 1\n"),
       "scenario.toml:8:1: traders[0].colour: unknown key (known here: name, password, "
       "password_env, password_file, chart, charts, settings, timeline)"},
      {"a timeline outside the traders",
       WithMinimal("[[timeline]]\nat = 1\naction = \"clear_fills\"\n[[traders]]\nname = \"a\"\n"),
       "scenario.toml:6:1: timeline: a scenario with [[traders]] gives each trader's timeline "
       "as [[traders.timeline]]"},
      {"a trader without bars",
       "[clock]\nduration = 1\n[[traders]]\nname = \"ana\"\nchart = { symbol = \"A\" }\n",
       "scenario.toml:5:9: traders[0].chart.bars_file: is missing (give the bars in "
       "traders[0].chart, or in [chart] for every trader)"},
      {"a trader's chart that is an open chart of all",
       WithMinimal("[[charts]]\nnumber = 2\n[[traders]]\nname = \"ana\"\nchart = { number = 2 }\n"),
       "scenario.toml:10:9: traders[0].chart.number: chart 2 is one of the open charts of "
       "[[charts]]; give the trader charts of its own"},
      {"a trader's open chart that is its chart",
       WithMinimal("[[traders]]\nname = \"ana\"\ncharts = [{ number = 1 }]\n"),
       "scenario.toml:8:22: traders[0].charts[0].number: chart 1 is the study's chart "
       "(traders[0].chart)"},
      {"two passwords",
       WithMinimal("[[traders]]\nname = \"a\"\npassword = \"word\"\n"
                   "password_env = \"HOME\"\n"),
       "scenario.toml:9:16: traders[0].password_env: give one of traders[0].password, "
       "password_env and password_file"},
      {"a password and settings.password",
       WithMinimal("[[traders]]\nname = \"a\"\npassword = \"word\"\n"
                   "settings = { password = \"other\" }\n"),
       "scenario.toml:9:25: traders[0].settings.password: the trader's password is given by "
       "traders[0].password already"},
      {"a variable that is not set",
       WithMinimal("[[traders]]\nname = \"a\"\npassword_env = \"CZ_RUNNER_NOT_SET_ANYWHERE\"\n"),
       "scenario.toml:8:16: traders[0].password_env: the environment variable "
       "CZ_RUNNER_NOT_SET_ANYWHERE is not set"},
      {"a variable name", WithMinimal("[[traders]]\nname = \"a\"\npassword_env = \"$HOME\"\n"),
       "scenario.toml:8:16: traders[0].password_env: \"$HOME\" is not the name of an "
       "environment variable"},
      {"a password file that is missing",
       WithMinimal("[[traders]]\nname = \"a\"\npassword_file = \"data/none\"\n"),
       "scenario.toml:8:17: traders[0].password_file: cannot read the file 'data/none': No such "
       "file or directory"},
      {"a short password", WithMinimal("[[traders]]\nname = \"a\"\npassword = \"abc\"\n"),
       "scenario.toml:8:12: traders[0].password: a password has 4 characters or more (the "
       "outputs mask it wherever it appears)"},
      {"a trader's action after the end",
       WithMinimal("[[traders]]\nname = \"a\"\n[[traders.timeline]]\nat = 11\n"
                   "action = \"clear_fills\"\n"),
       "scenario.toml:9:6: traders[0].timeline[0].at: must be from 0 to 10 seconds"},
  };
  // Each text gives one message, so the order of the reader's checks counts too. With "ta = 1" the
  // key at is missing as well, yet the mistyped key is what gets reported. It lists the keys of
  // all actions, while an entry with a good at and action lists just the keys of that action.
  for (const BadScenario& bad : cases) {
    // Adds the case's name to a failure, which would otherwise point at the same line whichever
    // case it came from.
    SCOPED_TRACE(bad.name);
    // Catches ScenarioError alone: an exception of another type would leave the loop and fail the
    // test, so a mistake has to be reported as this type.
    try {
      Parse(bad.text);
      // Reached when the parser accepts the faulty text. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ScenarioError& error) {
      // The whole message is compared, not a part of it, so a change of wording or position
      // anywhere in it fails the case.
      EXPECT_EQ(std::string(error.what()), bad.message);
    }
  }
}

TEST(RunnerScenario, AMistakeInTheBarFileNamesBothFiles) {
  try {
    ParseScenario("[clock]\nduration = 1\n[chart]\nbars_file = \"bad-bars.csv\"\n", kFile,
                  CZ_RUNNER_BAD_DIR);
    ADD_FAILURE() << "no error";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(std::string(error.what()),
              "scenario.toml:4:13: chart.bars_file: bad-bars.csv:4: price: \"12.5.0\" is not a "
              "number");
  }
}

// The text mixes what the reader has to put up with: CR LF and plain LF line ends, a comment
// before the header, a blank line after it, spaces around fields, and a space instead of the T
// between date and time.
TEST(RunnerBarFile, ReadsBarsSkippingCommentsAndBlankLines) {
  const std::vector<sim::Bar> bars = ReadBarFile(
      "# made by hand\r\ndate_time,price\r\n\r\n2024-03-01T00:00:00,100.25\r\n"
      " 2024-03-01 00:01:00.5 , -3e1 \n",
      "bars.csv");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].date_time, sim::MakeDateTime(2024, 3, 1));
  EXPECT_EQ(bars[0].price, 100.25f);
  EXPECT_EQ(bars[1].date_time, sim::MakeDateTime(2024, 3, 1, 0, 1, 0.5));
  // The price -3e1 shows that an exponent and a negative price are both accepted: -3 times 10 is
  // -30.
  EXPECT_EQ(bars[1].price, -30.0f);
}

// A mistake on one line gives that line's number; a file without any bar has no such line, so its
// message names the file alone.
TEST(RunnerBarFile, MistakesNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"",
       "bars.csv:1: the first line must be a header such as \"date_time,price\" or "
       "\"date_time,open,high,low,close,volume\""},
      {"time,price\n",
       "bars.csv:1: the first line must be a header such as \"date_time,price\" "
       "or \"date_time,open,high,low,close,volume\""},
      {"date_time,price\n",
       "bars.csv: holds no bars, only a header (a chart needs one bar or more)"},
      {"# a comment\ndate_time,price\n\n",
       "bars.csv: holds no bars, only a header (a chart needs one bar or more)"},
      {"date_time,price\n2024-03-01T00:00:00\n",
       "bars.csv:2: a bar is two fields, \"date_time,price\""},
      {"date_time,price\n2024-03-01T00:00:00,1,2\n",
       "bars.csv:2: a bar is two fields, \"date_time,price\""},
      {"date_time,price\n2024-13-01T00:00:00,1\n",
       "bars.csv:2: date_time: \"2024-13-01T00:00:00\" is not a date-time like "
       "2024-03-08T12:00:00"},
      {"date_time,price\n2024-03-01T00:00:00,1.5x\n",
       "bars.csv:2: price: \"1.5x\" is not a number"},
      {"date_time,price\n2024-03-01T00:00:00,\n", "bars.csv:2: price: \"\" is not a number"},
      {"date_time,price\n2024-03-01T00:00:00,1e39\n",
       "bars.csv:2: price: \"1e39\" is not a number"},
      {"date_time,price\n2024-03-01T00:00:00,1\n# note\n2024-03-01T00:00:00,2\n",
       "bars.csv:4: date_time: 2024-03-01T00:00:00 is not later than the bar before it"},
  };
  for (const auto& [text, message] : cases) {
    // These cases have no names, so the text of the bar file itself marks the failing one.
    SCOPED_TRACE(text);
    try {
      ReadBarFile(text, "bars.csv");
      ADD_FAILURE() << "no error";
    } catch (const BarFileError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// Accepted text is compared in its normal form, which has a T in the middle and either no fraction
// or three digits: "23:59:59.5" is read and written back as "23:59:59.500".
TEST(RunnerCivilTime, ReadsOnlyRealDateTimes) {
  struct Case {
    const char* text;
    const char* read;  // nullptr: not a date-time
  };
  // The refused texts each break one rule: 29 February in a year that isn't a leap year, hour 24,
  // minute 60, four fraction digits, a point without digits, a date without a time, a month of one
  // digit, and a zone letter.
  const Case cases[] = {
      {"2024-03-08T12:00:01", "2024-03-08T12:00:01"},
      {"2024-02-29 23:59:59.5", "2024-02-29T23:59:59.500"},
      {"0001-01-01T00:00:00.001", "0001-01-01T00:00:00.001"},
      {"2023-02-29T00:00:00", nullptr},
      {"2024-03-08T24:00:00", nullptr},
      {"2024-03-08T12:60:00", nullptr},
      {"2024-03-08T12:00:00.1234", nullptr},
      {"2024-03-08T12:00:00.", nullptr},
      {"2024-03-08", nullptr},
      {"2024-3-08T12:00:00", nullptr},
      {"2024-03-08T12:00:00Z", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<CivilTime> time = ParseCivilTime(c.text);
    if (c.read == nullptr) {
      EXPECT_FALSE(time.has_value());
    } else {
      // Fatal, because the two lines below read through the optional, which is undefined when it
      // is empty.
      ASSERT_TRUE(time.has_value());
      EXPECT_EQ(time->ToText(), c.read);
      // Sends the time through milliseconds since 1970 and back. The case in year 1 makes that
      // count negative, so the way back is tested on both sides of the epoch.
      EXPECT_EQ(CivilTime::FromEpochMilliseconds(time->ToEpochMilliseconds()).ToText(), c.read);
    }
  }
  EXPECT_EQ(ParseCivilTime("2024-03-08T12:00:01")->ToValue(),
            sim::MakeDateTime(2024, 3, 8, 12, 0, 1));
  // One millisecond before the epoch has to fall on the day before. Division that rounds towards
  // zero would give day 0 and a remainder of -1 ms; rounding down gives day -1 and 86399999 ms,
  // which is 23:59:59.999.
  EXPECT_EQ(CivilTime::FromEpochMilliseconds(-1).ToText(), "1969-12-31T23:59:59.999");
}

// The number of calls is duration times rate over 1000, rounded up, because call 0 comes at time 0
// and a call that would fall on the end itself isn't made.
TEST(RunnerScenario, UpdateCallsComeBeforeTheLastCall) {
  struct Case {
    int32_t rate;
    int64_t duration_ms;
    int64_t calls;  // update calls k = 0 .. calls - 1, each at k * 1000 / rate ms (rounded down)
  };
  // At 3 per second the calls come at 0, 333, 666 and 1000 ms. A session of 1000 ms has the first
  // three, and one of 1001 ms has the fourth as well. At 7 per second for 1 ms, the call at 0 is
  // the only one.
  const Case cases[] = {{1, 10000, 10}, {1, 10500, 11}, {3, 1000, 3},  {3, 1001, 4},
                        {1000, 1, 1},   {7, 1, 1},      {4, 20500, 82}};
  for (const Case& c : cases) {
    // Built by hand without the parser, so a case isn't bound by the limits and required tables of
    // a scenario file.
    Scenario s;
    s.calls_per_second = c.rate;
    s.duration_ms = c.duration_ms;
    SCOPED_TRACE(std::to_string(c.rate) + " per second for " + std::to_string(c.duration_ms));
    EXPECT_EQ(s.UpdateCallCount(), c.calls);
    // Together with the next line this fixes the count from both sides: the last call is before
    // the end, and one more would be at or after it. For 3 per second and 1000 ms those are 666
    // and 1000.
    EXPECT_LT(s.CallTimeMs(c.calls - 1), c.duration_ms);
    EXPECT_GE(s.CallTimeMs(c.calls), c.duration_ms);
  }
}

// The same fields have to give the same text on each run, so the expected output is written out in
// full. The fields left alone keep their defaults, which the output shows as a first price of 100
// and one day between bars.
TEST(RunnerBarWalk, TheSeedFixesTheBars) {
  BarWalk walk;
  walk.seed = 7;
  walk.count = 4;
  walk.start = CivilTime{2024, 1, 2};
  // The examples' bar files were made with this generator: a change here changes them.
  EXPECT_EQ(MakeBarFile(walk, "made by: test"),
            "# made by: test\ndate_time,price\n2024-01-02T00:00:00,100\n"
            "2024-01-03T00:00:00,98\n2024-01-04T00:00:00,97.75\n2024-01-05T00:00:00,98.75\n");
  BarWalk other = walk;
  // Just the seed differs, and both files below get the same empty note, so a difference in the
  // text can come from the bars alone.
  other.seed = 8;
  EXPECT_NE(MakeBarFile(other, ""), MakeBarFile(walk, ""));

  // A long walk stays on the tick grid and above the floor of 10 ticks; every bar reads back.
  BarWalk low;
  low.count = 500;
  // Below the floor on purpose: ten ticks of 0.5 are 5.0, so the first price has to be lifted from
  // 3.0 to 5.0.
  low.first_price = 3.0;
  low.tick = 0.5;
  // A move can be as large as 6 ticks, or 3.0, so a walk that starts on the floor has many chances
  // to run into it.
  low.max_move_ticks = 6;
  low.step_seconds = 60;
  // Reading the text back also checks the times: the reader throws if a bar isn't later than the
  // one before it.
  const std::vector<sim::Bar> bars = ReadBarFile(MakeBarFile(low, ""), "walk.csv");
  ASSERT_EQ(bars.size(), 500u);
  EXPECT_EQ(bars[0].price, 5.0f);  // raised to the floor
  for (const sim::Bar& bar : bars) {
    EXPECT_GE(bar.price, 5.0f);
    // On a grid of 0.5 a doubled price is a whole number, which the cast leaves unchanged: 5.5
    // gives 11 on both sides. A price off the grid, such as 5.25, gives 10.5 against 10.
    EXPECT_EQ(bar.price * 2.0f, static_cast<float>(static_cast<int>(bar.price * 2.0f)));
  }

  // Each case below starts again from the valid walk and spoils one field, so the exception can
  // have just that cause.
  BarWalk bad = walk;
  // A file without bars is refused when it is made, as the reader would refuse it too.
  bad.count = 0;
  EXPECT_THROW(MakeBarFile(bad, ""), std::invalid_argument);
  bad = walk;
  bad.tick = 0.0;
  EXPECT_THROW(MakeBarFile(bad, ""), std::invalid_argument);
  bad = walk;
  // The first bar still fits, but the second, a day later, would fall in the year 10000, past what
  // a four-digit year can write.
  bad.start = CivilTime{9999, 12, 31};
  EXPECT_THROW(MakeBarFile(bad, ""), std::invalid_argument);
  bad = walk;
  // The int64_t on the first factor makes the whole product 64-bit; at about 716 thousand million
  // seconds per step it would overflow a 32-bit int. With 4 bars there are three such steps.
  bad.step_seconds = int64_t{86400} * 365 * 22700;  // the last bar some 68,000 years on
  EXPECT_THROW(MakeBarFile(bad, ""), std::invalid_argument);
}

}  // namespace
}  // namespace corvane::runner
