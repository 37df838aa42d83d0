// scenario_load.cpp - reading a scenario file: the TOML document, its top-level tables
// ([clock], [host], [chart], [[charts]], [settings], [service]: a scripted service's replies or
// an https service's address, certificates and time bounds) and the whole scenario; the timeline
// and the traders are read by the files scenario_tables.h names.
//
// Part of the session runner; changed by whoever maintains it. The schema is documented in
// runner/README.md; keep the two in step.
#include <fstream>
#include <set>
#include <sstream>

#include "runner/bars/bar_file.h"
#include "runner/scenario/scenario.h"
#include "runner/scenario/scenario_tables.h"
#include "simhost/time_zone.h"

namespace corvane::runner {

namespace {

// The rate may be 1000 a second and the duration a week, yet not both: a week is 604,800 seconds,
// about 604.8 million calls at that rate, so kMaxUpdateCalls bounds the two together.
constexpr int64_t kMaxDurationMs = int64_t{7} * 86400 * 1000;  // a week of session time
constexpr int64_t kMaxUpdateCalls = 50'000'000;
constexpr int32_t kMaxCallsPerSecond = 1000;

void ReadClock(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("clock");
  if (node == nullptr)
    r.Fail(Place{1, 1}, "clock", "the table [clock] is missing (it gives the duration)");
  const toml::table& clock = r.Table(*node, "clock");
  r.CheckKeys(clock, "clock", {"start", "calls_per_second", "duration"});
  if (const toml::node* start = clock.get("start")) s.start = r.DateTime(*start, "clock.start");
  if (const toml::node* rate = clock.get("calls_per_second")) {
    s.calls_per_second =
        static_cast<int32_t>(r.Integer(*rate, "clock.calls_per_second", 1, kMaxCallsPerSecond));
  }
  const toml::node* duration = clock.get("duration");
  if (duration == nullptr) {
    r.Fail(Reader::PlaceOfTable(clock), "clock.duration", "is missing (seconds of session time)");
  }
  s.duration_ms = r.Milliseconds(*duration, "clock.duration", 1, kMaxDurationMs);
  // The check comes last because the count needs both the rate and the duration in place. The
  // message points at the duration even when the rate is what makes the count large.
  if (s.UpdateCallCount() > kMaxUpdateCalls) {
    r.Fail(*duration, "clock.duration",
           "with " + std::to_string(s.calls_per_second) + " calls per second makes more than " +
               std::to_string(kMaxUpdateCalls) + " update calls");
  }
}

// The whole table is optional, and without it the Scenario keeps its own time zone and chartbook.
void ReadHost(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("host");
  if (node == nullptr) return;
  const toml::table& host = r.Table(*node, "host");
  r.CheckKeys(host, "host", {"time_zone", "chartbook"});
  if (const toml::node* zone = host.get("time_zone")) {
    s.time_zone = r.String(*zone, "host.time_zone");
    // The rule is stored before it is checked. That does no harm, since Fail throws and the
    // half-filled Scenario is local to ParseScenario.
    if (!sim::IsTimeZoneRule(s.time_zone)) {
      r.Fail(*zone, "host.time_zone",
             "\"" + s.time_zone +
                 "\" is not a time-zone rule like \"UTC0\" or "
                 "\"CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00\"");
    }
  }
  if (const toml::node* book = host.get("chartbook"))
    s.chartbook = r.String(*book, "host.chartbook");
}

// A price index given here or above names one of the chart's bars (once the bars are known).
void CheckPriceIndex(const Reader& r, const toml::table& chart, const std::string& prefix,
                     const TraderSetup& s, bool price_index_given) {
  // With 3 bars the indexes 0 to 2 pass, and 3 fails with "must be from 0 to 2". With no bars yet
  // there is nothing to compare against, so the index is let through; a later table that brings
  // bars runs this check again through ReadChartKeys.
  const auto count = static_cast<int64_t>(s.bars.size());
  if (!price_index_given || count == 0 || (s.price_index >= 0 && s.price_index < count)) return;
  // The index may have been set by an earlier table while this one only brings new bars. The key
  // is then absent here, and the message points at this table instead.
  const toml::node* index = chart.get("price_index");
  r.Fail(index != nullptr ? Reader::PlaceOf(*index) : Reader::PlaceOfTable(chart),
         prefix + ".price_index",
         "must be from 0 to " + std::to_string(count - 1) + ", an index of the chart's " +
             std::to_string(count) + (count == 1 ? " bar" : " bars") + " (it is " +
             std::to_string(s.price_index) + ")");
}

// Reads a chart's bars when the table gives them; false when it gives none.
bool ReadBars(const Reader& r, const toml::table& chart, const std::string& prefix,
              TraderSetup& s) {
  // Bars come from one source only, so giving both keys is a mistake rather than a matter of
  // precedence. A table with neither leaves the bars, their source and the price index in the
  // setup untouched.
  const toml::node* file = chart.get("bars_file");
  const toml::node* inline_bars = chart.get("bars");
  if (file != nullptr && inline_bars != nullptr) {
    r.Fail(*inline_bars, prefix + ".bars",
           "give either " + prefix + ".bars or " + prefix + ".bars_file, not both");
  }
  if (file == nullptr && inline_bars == nullptr) return false;
  // The setup may already hold bars from an earlier table. The inline branch appends, so without
  // this the new bars would follow the old ones instead of replacing them.
  s.bars.clear();
  if (file != nullptr) {
    const std::string field = prefix + ".bars_file";
    const std::string name = r.String(*file, field);
    // A mistake inside the bar file surfaces as a ScenarioError at the bars_file key, with the bar
    // file's own message as the problem. A relative name is resolved against the reader's base
    // folder; an absolute one replaces that folder, as the path operator / defines.
    try {
      s.bars = LoadBarFile(r.base() / name, name);
    } catch (const BarFileError& error) {
      r.Fail(*file, field, error.what());
    }
    // Stored with forward slashes on every platform. ReadChart also uses bars_source to tell
    // whether bars were given, so both branches must set it.
    s.bars_source = std::filesystem::path(name).generic_string();
    return true;
  }
  const toml::array& bars = r.Array(*inline_bars, prefix + ".bars");
  if (bars.empty()) {
    r.Fail(*inline_bars, prefix + ".bars",
           "holds no bar: a chart needs one bar at least, like [[2024-03-08T00:00:00, 100.25]]");
  }
  // Starting from the smallest value lets the first bar pass the order check without a special
  // case.
  int64_t previous_ms = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < bars.size(); ++i) {
    const std::string field = prefix + ".bars[" + std::to_string(i) + "]";
    const toml::node& bar = *bars.get(i);
    const toml::array* pair = bar.as_array();
    // Anything but a two-element array is refused here, which is what makes the two get calls
    // below valid.
    if (pair == nullptr || pair->size() != 2) {
      r.Fail(bar, field, "a bar is [date-time, price], for example [2024-03-08T00:00:00, 100.25]");
    }
    const CivilTime time = r.DateTime(*pair->get(0), field + "[0]");
    const float price = r.Price(*pair->get(1), field + "[1]");
    const int64_t ms = time.ToEpochMilliseconds();
    // Times must rise strictly, so two bars with the same time fail as well as a bar that goes
    // back. The message names the later bar of the two.
    if (ms <= previous_ms) {
      r.Fail(bar, field, time.ToText() + " is not later than the bar before it");
    }
    previous_ms = ms;
    s.bars.push_back(sim::Bar{time.ToValue(), price});
  }
  s.bars_source = "inline";
  return true;
}

// [chart]: required, with bars, for a scenario of one trader; optional for a crowd, whose
// traders may give their own.
void ReadChart(const Reader& r, const toml::table& doc, bool crowd, TraderSetup& s,
               bool& price_index_given) {
  // The price_index_given flag is passed on to ParseScenario, which hands it to ReadTraders, so a
  // price index written in [chart] is still known as explicit there.
  const toml::node* node = doc.get("chart");
  if (node == nullptr) {
    if (crowd) return;
    r.Fail(Place{1, 1}, "chart", "the table [chart] is missing (it gives the bars)");
  }
  const toml::table& chart = r.Table(*node, "chart");
  ReadChartKeys(r, chart, "chart", s, price_index_given);
  // Tests the result of ReadBars rather than the keys, so either bars_file or inline bars
  // satisfies it. A crowd skips the test and may have a [chart] with only a symbol, for example.
  if (!crowd && s.bars_source.empty()) {
    r.Fail(Reader::PlaceOfTable(chart), "chart.bars_file",
           "is missing (or give the bars inline as chart.bars)");
  }
}

// A list of other open charts; `chart_number` is the study's chart, named `chart_field`.

void ReadCharts(const Reader& r, const toml::table& doc, Scenario& s) {
  // Calls the five-argument overload below, which does the reading. The study's chart number must
  // already be in the Scenario, because the list may not repeat it.
  const toml::node* node = doc.get("charts");
  if (node == nullptr) return;
  s.charts = ReadCharts(r, *node, "charts", s.chart_number, "[chart]");
}

// The keys of a settings table, each replacing the value of the same setting in `settings`.

void ReadSettings(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("settings");
  if (node == nullptr) return;
  ReadSettingsKeys(r, r.Table(*node, "settings"), "settings", s.settings);
}

// A plain text is short for a table of kind "answer" with that text. The table form must name its
// kind, and the kind decides which other keys are allowed.
Reply ReadReply(const Reader& r, const toml::node& node, const std::string& field) {
  Reply reply;
  if (const auto* text = node.as_string()) {
    reply.kind = Reply::Kind::Answer;
    reply.text = text->get();
    return reply;
  }
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    r.Fail(node, field,
           "a reply is an answer text or a table like { kind = \"no_answer\" }, not " +
               TypeName(node));
  }
  r.CheckKeys(*table, field, {"kind", "text", "late_calls"});
  const toml::node* kind = table->get("kind");
  if (kind == nullptr) {
    r.Fail(Reader::PlaceOfTable(*table), field + ".kind",
           "is missing (\"answer\", \"no_answer\" or \"refusal\")");
  }
  const std::string name = r.String(*kind, field + ".kind");
  if (name == "answer") {
    // An answer needs its text, while late_calls is optional and keeps the default of Reply when
    // absent. Its upper bound of 1000000 makes the cast to 32 bits lossless.
    reply.kind = Reply::Kind::Answer;
    const toml::node* text = table->get("text");
    if (text == nullptr)
      r.Fail(Reader::PlaceOfTable(*table), field + ".text", "is missing (the answer's text)");
    reply.text = r.String(*text, field + ".text");
    if (const toml::node* late = table->get("late_calls")) {
      reply.late_calls = static_cast<int32_t>(r.Integer(*late, field + ".late_calls", 0, 1000000));
    }
    return reply;
  }
  if (name == "no_answer" || name == "refusal") {
    reply.kind = name == "refusal" ? Reply::Kind::Refusal : Reply::Kind::NoAnswer;
    // CheckKeys accepted these keys because it does not know the kind. They are refused here, so
    // that a text on a "refusal" is reported instead of silently dropped.
    for (const char* key : {"text", "late_calls"}) {
      if (const toml::node* extra = table->get(key)) {
        r.Fail(*extra, field + "." + key, "belongs to kind \"answer\" only");
      }
    }
    return reply;
  }
  // Fail does not return, so no reply is needed after it.
  r.Fail(*kind, field + ".kind",
         "\"" + name + "\" is not a kind of reply (\"answer\", \"no_answer\" or \"refusal\")");
}

}  // namespace

bool IsHostAndPort(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() ||
      text.size() - colon - 1 > 5 ||
      text.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return false;
  }
  // At most five digits reach this line, so std::stoi sees 99999 at the most and cannot overflow
  // or throw. The range test then refuses values such as 0 and 70000.
  const int port = std::stoi(text.substr(colon + 1));
  return port >= 1 && port <= 65535;
}

namespace {

// The kind is read first because it decides which of the other keys are allowed. Without a kind
// key, the default of ServiceSetup applies and the same rules follow from it.
void ReadService(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("service");
  if (node == nullptr) return;
  const toml::table& service = r.Table(*node, "service");
  r.CheckKeys(service, "service",
              {"kind", "replies", "default", "zones", "acknowledge_fills", "connect_to", "ca_file",
               "timeout", "wait"});
  ServiceSetup& setup = s.service;
  if (const toml::node* kind = service.get("kind")) {
    const std::string name = r.String(*kind, "service.kind");
    if (name == "scripted") {
      setup.kind = ServiceSetup::Kind::Scripted;
    } else if (name == "https") {
      setup.kind = ServiceSetup::Kind::Https;
    } else {
      r.Fail(*kind, "service.kind", "\"" + name + "\" is not \"scripted\" or \"https\"");
    }
  }
  const bool scripted = setup.kind == ServiceSetup::Kind::Scripted;
  // CheckKeys accepts the keys of both kinds, so these two loops refuse those of the wrong kind.
  // After them, the code below can read each key that is present without asking for the kind
  // again. A new key belongs in the CheckKeys list and, if it fits one kind only, in one of these
  // loops.
  for (const char* key : {"replies", "default", "zones", "acknowledge_fills"}) {
    if (const toml::node* value = service.get(key); value != nullptr && !scripted) {
      r.Fail(*value, std::string("service.") + key, "belongs to a scripted service only");
    }
  }
  for (const char* key : {"connect_to", "ca_file", "timeout", "wait"}) {
    if (const toml::node* value = service.get(key); value != nullptr && scripted) {
      r.Fail(*value, std::string("service.") + key,
             "belongs to an https service only (kind = \"https\")");
    }
  }
  if (const toml::node* replies = service.get("replies")) {
    const toml::array& list = r.Array(*replies, "service.replies");
    // Replies keep the order of the file, and each is named by its index, so a mistake in the
    // second one is reported under service.replies[1].
    for (size_t i = 0; i < list.size(); ++i) {
      setup.replies.push_back(
          ReadReply(r, *list.get(i), "service.replies[" + std::to_string(i) + "]"));
    }
  }
  if (const toml::node* reply = service.get("default")) {
    setup.default_reply = ReadReply(r, *reply, "service.default");
  }
  if (const toml::node* zones = service.get("zones"))
    setup.zones = r.String(*zones, "service.zones");
  if (const toml::node* ack = service.get("acknowledge_fills")) {
    setup.acknowledge_fills = r.Boolean(*ack, "service.acknowledge_fills");
  }
  if (const toml::node* connect = service.get("connect_to")) {
    setup.connect_to = r.String(*connect, "service.connect_to");
    if (!IsHostAndPort(setup.connect_to)) {
      r.Fail(*connect, "service.connect_to",
             "must be HOST:PORT with a port from 1 to 65535, like \"127.0.0.1:8443\"");
    }
  }
  if (const toml::node* ca = service.get("ca_file")) {
    const std::string name = r.String(*ca, "service.ca_file");
    setup.ca_file = r.base() / name;
    std::string reason;
    // The content is thrown away and only the path is kept. Reading it here makes a missing or
    // unreadable file a mistake of the scenario, reported at the ca_file key, before anything
    // runs.
    if (!ReadWholeFile(setup.ca_file, reason)) {
      r.Fail(*ca, "service.ca_file", "cannot read the file '" + name + "': " + reason);
    }
  }
  if (const toml::node* timeout = service.get("timeout")) {
    // Given in seconds and kept in milliseconds: 2.5 becomes 2500. The bounds of this key and of
    // wait are 1 ms and 600 seconds.
    setup.timeout_ms = r.Milliseconds(*timeout, "service.timeout", 1, 600000);
  }
  if (const toml::node* wait = service.get("wait")) {
    setup.wait_ms = r.Milliseconds(*wait, "service.wait", 1, 600000);
  }
}

}  // namespace

// Only the keys present change the setup, so a table can be laid over values read earlier. The
// price_index_given flag works both ways: on entry it tells whether an earlier table set the
// index, and on return it also covers this one.
void ReadChartKeys(const Reader& r, const toml::table& chart, const std::string& prefix,
                   TraderSetup& s, bool& price_index_given) {
  r.CheckKeys(chart, prefix, {"number", "symbol", "bars_file", "bars", "price_index"});
  if (const toml::node* number = chart.get("number")) {
    s.chart_number =
        static_cast<int32_t>(r.Integer(*number, prefix + ".number", 1, kMaxChartNumber));
  }
  if (const toml::node* symbol = chart.get("symbol"))
    s.symbol = r.String(*symbol, prefix + ".symbol");
  // New bars move the index to the last bar, 4 for five bars, unless an index was given
  // explicitly. An explicit one from an earlier table stays and must fit the new bars.
  if (ReadBars(r, chart, prefix, s) && !price_index_given) {
    s.price_index = s.bars.empty() ? 0 : static_cast<int32_t>(s.bars.size() - 1);
  }
  // Read after the bars so that the table's own index wins over the last-bar default. The range
  // check follows both, when the final bars and the final index are known.
  if (const toml::node* index = chart.get("price_index")) {
    s.price_index = r.Int32(*index, prefix + ".price_index");
    price_index_given = true;
  }
  CheckPriceIndex(r, chart, prefix, s, price_index_given);
}

// [chart]: required, with bars, for a scenario of one trader; optional for a crowd, whose
// traders may give their own.

std::vector<OpenChartSetup> ReadCharts(const Reader& r, const toml::node& node,
                                       const std::string& prefix, int32_t chart_number,
                                       const std::string& chart_field) {
  std::vector<OpenChartSetup> list;
  const toml::array& charts = r.Array(node, prefix);
  // Starts with the study's own chart, so one set catches both a repeat of that chart and a repeat
  // within the list.
  std::set<int32_t> seen{chart_number};
  for (size_t i = 0; i < charts.size(); ++i) {
    const std::string field = prefix + "[" + std::to_string(i) + "]";
    const toml::table& chart = r.Table(*charts.get(i), field);
    r.CheckKeys(chart, field, {"number", "symbol"});
    OpenChartSetup open;
    const toml::node* number = chart.get("number");
    if (number == nullptr) r.Fail(Reader::PlaceOfTable(chart), field + ".number", "is missing");
    open.number = static_cast<int32_t>(r.Integer(*number, field + ".number", 1, kMaxChartNumber));
    // insert reports false for a number already present. With study chart 1, a list of 2, 3, 2
    // fails at its third entry as already in the list, while a 1 anywhere fails as the study's
    // chart.
    if (!seen.insert(open.number).second) {
      r.Fail(*number, field + ".number",
             "chart " + std::to_string(open.number) +
                 (open.number == chart_number ? " is the study's chart (" + chart_field + ")"
                                              : " is already in the list"));
    }
    if (const toml::node* symbol = chart.get("symbol")) {
      open.symbol = r.String(*symbol, field + ".symbol");
    }
    list.push_back(std::move(open));
  }
  return list;
}

// Lays one table over the settings collected so far: a key given here replaces the earlier value,
// and the others stay. The list holds at most one value per key that this function has read.
void ReadSettingsKeys(const Reader& r, const toml::table& table, const std::string& prefix,
                      std::vector<SettingValue>& settings) {
  for (auto&& [key, value] : table) {
    const SettingKey* setting = FindSettingKey(key.str());
    const std::string field = prefix + "." + std::string(key.str());
    if (setting == nullptr) {
      const toml::source_position begin = key.source().begin;
      const Place place{static_cast<int>(begin.line), static_cast<int>(begin.column)};
      // These two are keys of a scenario or of a trader, not settings, so the message says where
      // they go instead of suggesting a similar setting. For a nested prefix such as
      // "traders[0].settings", cutting at the last dot leaves "traders[0]" as the place.
      if (key.str() == "password_env" || key.str() == "password_file") {
        r.Fail(place, field,
               "is not a setting: give " + std::string(key.str()) +
                   (prefix == "settings"
                        ? " at the top of the file, before the first table"
                        : " as a key of " + prefix.substr(0, prefix.rfind('.')) + " itself"));
      }
      r.Fail(place, field,
             "unknown setting" + DidYouMean(key.str(), SettingKeyNames()) +
                 " (known: " + SettingKeyList() + ")");
    }
    SettingValue read = r.Setting(*setting, value, field);
    // Settings are matched by the address of their SettingKey, so FindSettingKey must give the
    // same object for the same key each time. The new value is read before the old one is erased,
    // since v.key and setting are all the comparison needs.
    std::erase_if(settings, [&](const SettingValue& v) { return v.key == setting; });
    settings.push_back(std::move(read));
  }
  // Restores the order of the key table, so the result does not depend on the order in which keys
  // were read or replaced.
  std::sort(settings.begin(), settings.end(), [](const SettingValue& a, const SettingValue& b) {
    return a.key->index < b.key->index;
  });
}

// Works on text already in memory. The display path is used for messages and the file name, while
// base_folder is where the files named in the scenario are looked up.
Scenario ParseScenario(std::string_view text, const std::string& display_path,
                       const std::filesystem::path& base_folder) {
  toml::table doc;
  try {
    doc = toml::parse(text, display_path);
  } catch (const toml::parse_error& error) {
    // Syntax errors take the same file:line:column form as the messages of Reader, so callers have
    // one exception type to handle.
    const toml::source_position begin = error.source().begin;
    throw ScenarioError(display_path + ":" + std::to_string(begin.line) + ":" +
                        std::to_string(begin.column) +
                        ": not valid TOML: " + std::string(error.description()));
  }
  const Reader r(display_path, base_folder);
  // Runs before any table is read, so a misspelled [clok] is reported as an unknown key and not as
  // a missing [clock].
  r.CheckKeys(doc, "",
              {"title", "description", "password", "password_env", "password_file", "clock", "host",
               "chart", "charts", "settings", "service", "timeline", "traders"});
  Scenario s;
  // Must be known before ReadChart, which demands bars only when there is no crowd. The presence
  // of the key decides, whatever its content.
  s.crowd = doc.contains("traders");
  s.source = display_path;
  s.file_name = std::filesystem::path(display_path).filename().generic_string();
  if (const toml::node* title = doc.get("title")) s.title = r.String(*title, "title");
  if (const toml::node* description = doc.get("description")) {
    s.description = r.String(*description, "description");
  }
  ReadClock(r, doc, s);
  ReadHost(r, doc, s);
  // ReadChartKeys fills a TraderSetup, so [chart] is read into a temporary one and its values are
  // moved to the Scenario.
  TraderSetup defaults;
  bool price_index_given = false;
  ReadChart(r, doc, s.crowd, defaults, price_index_given);
  s.chart_number = defaults.chart_number;
  s.symbol = defaults.symbol;
  s.bars = std::move(defaults.bars);
  s.bars_source = std::move(defaults.bars_source);
  s.price_index = defaults.price_index;
  // Needs the chart number assigned above. ReadSettings comes before ReadPassword, which gets the
  // same settings list already filled.
  ReadCharts(r, doc, s);
  ReadSettings(r, doc, s);
  ReadPassword(r, doc, "", s.settings);
  ReadService(r, doc, s);
  ReadTimeline(r, doc, s);
  if (s.crowd) {
    ReadTraders(r, doc, s, price_index_given);
  } else {
    // Without a crowd, the scenario's own values become its one trader, so code that walks the
    // traders finds an entry in both cases. They are copied, not moved, because the Scenario keeps
    // them too. This must follow all the reads above; a value read later would be missing from the
    // trader.
    TraderSetup& one = s.traders.emplace_back();
    one.chart_number = s.chart_number;
    one.symbol = s.symbol;
    one.bars = s.bars;
    one.bars_source = s.bars_source;
    one.price_index = s.price_index;
    one.charts = s.charts;
    one.settings = s.settings;
    one.timeline = s.timeline;
  }
  return s;
}

// Relative names inside the scenario are resolved against the folder of the scenario file, not the
// working directory, because parent_path becomes the base folder.
Scenario LoadScenario(const std::filesystem::path& path, const std::string& display_path) {
  std::string reason;
  const std::optional<std::string> text = ReadWholeFile(path, reason);
  if (!text) {
    // Compares with the exact words ReadWholeFile uses for a folder, so the two texts must be
    // changed together.
    throw ScenarioError(display_path + (reason == "is a folder, not a file"
                                            ? ": is a folder, not a scenario file"
                                            : ": cannot read the scenario file: " + reason));
  }
  return ParseScenario(*text, display_path, path.parent_path());
}

}  // namespace corvane::runner
