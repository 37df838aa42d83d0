// scenario.h - a session of the study as a scenario file describes it (TOML, the schema is in
// runner/README.md): the chart, the settings, the open charts, the host's time zone, the clock,
// the zone service and the timeline of what the user does.
//
// Part of the session runner; changed by whoever maintains it. The model is here and in
// scenario.cpp; reading a file is in scenario_load.cpp (the top-level tables),
// scenario_timeline.cpp and scenario_traders.cpp, on the values of
// scenario_reader.h. Parsing checks everything a session needs before one starts: every mistake is
// a ScenarioError whose message names the file, the line and column, and the field's dotted name;
// unknown keys are mistakes too, with the nearest known key suggested.
#ifndef CORVANE_RUNNER_SCENARIO_SCENARIO_H
#define CORVANE_RUNNER_SCENARIO_SCENARIO_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/study_context.h"
#include "runner/bars/civil_time.h"
#include "simhost/sim_host.h"

namespace corvane::runner {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where something stands in the scenario file.
struct Place {
  int line = 0;
  int column = 0;
};

// ---- settings ----

enum class SettingKind { Integer, Color, YesNo, Text };

// A setting as a scenario names it; `index` is its place in the host's settings array.
struct SettingKey {
  const char* key;
  int32_t index;
  SettingKind kind;
};
// The fifteen settings a scenario may give, in host order ("Study Version" is the study's own).
std::span<const SettingKey> SettingKeys();
const SettingKey* FindSettingKey(std::string_view key);
const SettingKey* FindSettingKey(int32_t index);

struct SettingValue {
  const SettingKey* key = nullptr;
  int32_t number = 0;  // whole number, yes/no (0, 1) or colour (0x00BBGGRR, as the host keeps it)
  std::string text;    // a text setting's value
  Place place;         // where the scenario gives it, and its dotted name, for messages
  std::string field;
};

// ---- the service ----

struct Reply {
  enum class Kind { Answer, NoAnswer, Refusal };
  Kind kind = Kind::NoAnswer;
  std::string text;
  int32_t late_calls = 0;  // update calls after the first one that the answer stays hidden
};

struct ServiceSetup {
  enum class Kind { Scripted, Https };
  Kind kind = Kind::Scripted;
  // Scripted: replies taken in request order; then `zones` for zone data requests and the
  // acknowledgement of every reported fill for trade data reports, when asked for; then the
  // default reply.
  std::vector<Reply> replies;
  Reply default_reply;
  std::optional<std::string> zones;
  bool acknowledge_fills = false;
  // Https: the study's requests go out with libcurl.
  std::string connect_to;         // "HOST:PORT" or ""
  std::filesystem::path ca_file;  // resolved against the scenario's folder; "" none
  int64_t timeout_ms = 10000;     // a transfer not done by then gives no answer
  int64_t wait_ms = 10000;        // virtual clock: how long to wait for an open transfer
};

// ---- the timeline ----

struct FillAction {
  std::optional<CivilTime> date_time;         // nullopt: the session time of the event
  std::optional<CivilTime> second_date_time;  // nullopt: the fill's date_time
  int32_t integer1 = 0;
  int32_t integer2 = 0;
  int32_t integer3 = 0;
  double number1 = 0.0;
  double number2 = 0.0;
  double number3 = 0.0;
};

struct OrderAction {
  sim::Order order;                    // date_time is set when the action is carried out
  std::optional<CivilTime> date_time;  // nullopt: the session time of the event
};

enum class ActionKind {
  Drag,
  Recolor,
  Delete,
  Set,
  OpenChart,
  CloseChart,
  AddFill,
  AddOrder,
  ClearFills,
  ClearOrders,
  DefaultsCall,
};
// The scenario's name of the action, e.g. "drag", "open_chart".
const char* ActionName(ActionKind kind);
// Every action's name, in the order of ActionKind; the action of a name, if any.
std::span<const std::string_view> ActionNames();
std::optional<ActionKind> FindActionKind(std::string_view name);

// A drawing an action works on: a level line of the study, or a chart and drawing number.
struct DrawingTarget {
  bool is_line = false;
  bool buy = true;     // a level line's side
  int32_t index = 0;   // a level line's index, 0 to 5
  int32_t chart = 0;   // 0: the study's chart
  int32_t number = 0;  // a drawing number, when not a level line
};

struct Action {
  ActionKind kind = ActionKind::DefaultsCall;
  int64_t at_ms = 0;
  Place place;
  std::string name;      // e.g. "timeline[3]", for messages
  DrawingTarget target;  // drag, recolor, delete
  float price = 0.0f;    // drag
  uint32_t color = 0;    // recolor
  SettingValue setting;  // set
  int32_t chart = 0;     // open_chart, close_chart
  std::string symbol;    // open_chart
  FillAction fill;       // add_fill
  OrderAction order;     // add_order
};

// ---- the scenario ----

struct OpenChartSetup {
  int32_t number = 0;
  std::string symbol;
};

// One trader of a session: a study instance on a chart of its own, in a stand-in host of its own
// (its own persistent slots, drawings, fills, orders and message log), with its own settings,
// password and timeline, and a transport of its own to the one service.
struct TraderSetup {
  std::string name;   // "" for the one trader of a scenario without [[traders]]
  std::string field;  // "traders[2]", "" without [[traders]]: for messages

  int32_t chart_number = 1;
  std::string symbol = "XYZ";
  std::vector<sim::Bar> bars;
  std::string bars_source;  // the bar file as the scenario names it, or "inline"
  int32_t price_index = 0;  // PriceIndex; the last bar's index unless the scenario gives one

  std::vector<OpenChartSetup> charts;
  std::vector<SettingValue> settings;  // in host order, the password among them
  std::vector<Action> timeline;        // in time order; equal times in file order
};

// The longest trader name, and the most traders of one session.
inline constexpr size_t kMaxTraderNameLength = 32;
inline constexpr size_t kMaxTraders = 100;

struct Scenario {
  std::string source;     // the file as messages name it
  std::string file_name;  // the file's name without its folder, for the transcript
  std::string title;
  std::string description;

  CivilTime start{2024, 3, 8, 12, 0, 1};
  int32_t calls_per_second = 1;
  int64_t duration_ms = 60000;

  std::string time_zone = "UTC0";
  std::optional<std::string> chartbook = "Chartbook 1";

  // [chart], [[charts]], [settings] and [[timeline]]: without [[traders]] those of the one
  // trader; with [[traders]] what every trader starts from (there is no top-level timeline then).
  int32_t chart_number = 1;
  std::string symbol = "XYZ";
  std::vector<sim::Bar> bars;
  std::string bars_source;  // the bar file as the scenario names it, or "inline"
  int32_t price_index = 0;  // PriceIndex; the last bar's index unless the scenario gives one

  std::vector<OpenChartSetup> charts;
  std::vector<SettingValue> settings;  // in host order
  ServiceSetup service;
  std::vector<Action> timeline;  // in time order; equal times in file order

  // Every trader of the session, in the file's order: the one trader made of the fields above,
  // or those of [[traders]]. All share the clock, the host's time zone and the service.
  std::vector<TraderSetup> traders;
  // The file has [[traders]]: transcript lines, log lines and pictures carry the trader's name.
  bool crowd = false;

  // The passwords the scenario gives (settings, timelines, every trader's), which no output may
  // show.
  std::vector<std::string> Secrets() const;
  // The session time of update call `k` (0-based), in milliseconds from the start.
  int64_t CallTimeMs(int64_t k) const { return k * 1000 / calls_per_second; }
  // The update calls before the last call (which comes at the end, duration_ms).
  int64_t UpdateCallCount() const;
};

// Reads and checks the scenario file; bar files are resolved against the file's folder.
// `display_path` names the file in messages. Throws ScenarioError.
Scenario LoadScenario(const std::filesystem::path& path, const std::string& display_path);
// The same for a scenario held in memory.
Scenario ParseScenario(std::string_view text, const std::string& display_path,
                       const std::filesystem::path& base_folder);

// The limits the study gives a whole-number setting (the host's InputMinimum and InputMaximum,
// which `corvane-host describe` prints), by the setting's index.
struct SettingLimit {
  int32_t index = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
};
// Every whole-number setting of the scenario (its traders' settings and their timelines' `set`
// actions) within its limits; else throws ScenarioError naming where the value stands.
void CheckSettingLimits(const Scenario& scenario, std::span<const SettingLimit> limits);

// The whole file at `path` (a scenario, or a file one names); empty, with `reason` ("is a
// folder, not a file", or the system's "No such file or directory"), when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string& reason);

// "HOST:PORT" with a port from 1 to 65535, as service.connect_to and --connect-to take it.
bool IsHostAndPort(const std::string& text);

// The shortest password the scenario accepts: every text of the outputs is masked where a
// password appears, and a shorter one would mask ordinary words.
inline constexpr size_t kMinimumPasswordLength = 4;

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_SCENARIO_SCENARIO_H
