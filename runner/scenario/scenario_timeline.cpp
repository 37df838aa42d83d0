// scenario_timeline.cpp - reading a timeline of a scenario: what the user does and when, each
// action with the keys of its kind.
//
// Part of the session runner; changed by whoever maintains it. The schema is documented in
// runner/README.md; keep the two in step.
#include "runner/scenario/scenario_tables.h"

namespace corvane::runner {

namespace {

// Joins the names from ActionNames() for the two messages of ReadAction that list the known
// actions. The separator goes in front of a name, and is left out while the list is still empty,
// so two names a and b give "a, b".
std::string ActionList() {
  std::string list;
  for (std::string_view name : ActionNames())
    list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

// Fills action.target for the drag, recolor and delete actions. A level line is kept as its side
// and index, because its drawing number is known only once the study has drawn it;
// Session::ResolveDrawing looks it up then. The code after an r.Fail uses the pointer that was
// just tested, so it relies on Fail not returning.
void ReadTarget(const Reader& r, const toml::table& event, const std::string& field,
                int32_t chart_number, Action& action) {
  const toml::node* line = event.get("line");
  const toml::node* number = event.get("number");
  const toml::node* chart = event.get("chart");
  // The two null tests are equal both when neither key is given and when both are. With both, the
  // message points at "line"; with neither there is no key to point at, so it points at the
  // event's table.
  if ((line == nullptr) == (number == nullptr)) {
    r.Fail(line != nullptr ? Reader::PlaceOf(*line) : Reader::PlaceOfTable(event), field,
           "name the drawing with line = \"buy 0\" (a level line) or with number = N (and chart "
           "= N for another chart than the study's), one of the two");
  }
  if (line != nullptr) {
    if (chart != nullptr)
      r.Fail(*chart, field + ".chart", "a level line is always in the study's chart");
    const std::string text = r.String(*line, field + ".line");
    // The exact sizes leave room for one digit: "buy 0" has 5 characters and "sell 5" has 6. "buy
    // 10" also has 6, but fails the "sell " comparison, so it is refused. The test for an empty
    // text comes before back(), which is undefined on an empty string.
    const bool buy = text.size() == 5 && text.compare(0, 4, "buy ") == 0;
    const bool sell = text.size() == 6 && text.compare(0, 5, "sell ") == 0;
    const char digit = text.empty() ? '\0' : text.back();
    // An index runs from 0 to 5. The session finds a line's drawing number in slot 30 + index for
    // buy and 36 + index for sell, so a "buy 6" would land on the slot of "sell 0".
    if (!(buy || sell) || digit < '0' || digit > '5') {
      r.Fail(*line, field + ".line",
             "\"" + text + "\" is not a level line like \"buy 0\" or \"sell 5\"");
    }
    action.target.is_line = true;
    action.target.buy = buy;
    action.target.index = digit - '0';
    action.target.chart = chart_number;
    return;
  }
  // The upper bound makes the narrowing cast lossless, and the lower bound of 1 keeps out 0, which
  // the session takes to mean that a line has not been drawn.
  action.target.number = static_cast<int32_t>(
      r.Integer(*number, field + ".number", 1, std::numeric_limits<int32_t>::max()));
  // The study's chart is the default, replaced when the event names a chart of its own.
  action.target.chart = chart_number;
  if (chart != nullptr) {
    action.target.chart =
        static_cast<int32_t>(r.Integer(*chart, field + ".chart", 1, kMaxChartNumber));
  }
}

// Every key is optional, and one left out keeps the default of its field. The two times stay unset
// in that case: Session::Perform then takes the moment of the action for the first and the first
// time for the second.
void ReadFill(const Reader& r, const toml::table& event, const std::string& field, Action& action) {
  FillAction& fill = action.fill;
  if (const toml::node* n = event.get("date_time"))
    fill.date_time = r.DateTime(*n, field + ".date_time");
  if (const toml::node* n = event.get("second_date_time")) {
    fill.second_date_time = r.DateTime(*n, field + ".second_date_time");
  }
  if (const toml::node* n = event.get("integer1")) fill.integer1 = r.Int32(*n, field + ".integer1");
  if (const toml::node* n = event.get("integer2")) fill.integer2 = r.Int32(*n, field + ".integer2");
  if (const toml::node* n = event.get("integer3")) fill.integer3 = r.Int32(*n, field + ".integer3");
  if (const toml::node* n = event.get("number1")) fill.number1 = r.Number(*n, field + ".number1");
  if (const toml::node* n = event.get("number2")) fill.number2 = r.Number(*n, field + ".number2");
  if (const toml::node* n = event.get("number3")) fill.number3 = r.Number(*n, field + ".number3");
}

// Works like ReadFill, with one difference in where the time goes: it is kept beside the order, in
// action.order.date_time, so that a missing time can be told from a given one. Session::Perform
// writes the final time into the order.
void ReadOrder(const Reader& r, const toml::table& event, const std::string& field,
               Action& action) {
  sim::Order& order = action.order.order;
  if (const toml::node* n = event.get("text1")) order.text1 = r.String(*n, field + ".text1");
  if (const toml::node* n = event.get("text2")) order.text2 = r.String(*n, field + ".text2");
  if (const toml::node* n = event.get("text3")) order.text3 = r.String(*n, field + ".text3");
  if (const toml::node* n = event.get("integer1"))
    order.integer1 = r.Int32(*n, field + ".integer1");
  if (const toml::node* n = event.get("integer2"))
    order.integer2 = r.Int32(*n, field + ".integer2");
  if (const toml::node* n = event.get("integer3"))
    order.integer3 = r.Int32(*n, field + ".integer3");
  if (const toml::node* n = event.get("integer4"))
    order.integer4 = r.Int32(*n, field + ".integer4");
  if (const toml::node* n = event.get("number1")) order.number1 = r.Number(*n, field + ".number1");
  if (const toml::node* n = event.get("date_time"))
    action.order.date_time = r.DateTime(*n, field + ".date_time");
  // A TOML string may carry an escaped zero character and std::string keeps it, so the texts are
  // searched for one. The loop sees the texts without their keys, which is why the message names
  // the whole event.
  for (const std::string* text : {&order.text1, &order.text2, &order.text3}) {
    if (text->find('\0') != std::string::npos)
      r.Fail(event, field, "an order text cannot hold a zero character");
  }
}

// Reads one event in a fixed order: time, action name, then the keys of that kind. The place and
// the field name, such as "timeline[2]", are stored in the action because errors found while the
// session runs still have to point into the scenario.
Action ReadAction(const Reader& r, const toml::node& node, const std::string& field,
                  int64_t duration_ms, int32_t chart_number) {
  const toml::table& event = r.Table(node, field);
  Action action;
  action.place = Reader::PlaceOfTable(event);
  action.name = field;
  // Without a time or an action, a key no action takes is named first: a mistyped "action" is
  // unknown, not missing. The keys of the action's kind are checked once the kind is known.
  if (!event.contains("at") || !event.contains("action")) {
    // This list is the union of the key lists in the switch below. A key added to one of those
    // belongs here too, or an event without "at" would have that key reported as unknown.
    r.CheckKeys(event, field,
                {"at",       "action",   "line",     "chart",    "number",    "price",
                 "color",    "setting",  "value",    "symbol",   "date_time", "second_date_time",
                 "integer1", "integer2", "integer3", "integer4", "number1",   "number2",
                 "number3",  "text1",    "text2",    "text3"});
  }
  const toml::node* at = event.get("at");
  if (at == nullptr) r.Fail(action.place, field + ".at", "is missing (seconds from the start)");
  // The range includes both ends. An action at exactly duration_ms is carried out by the ApplyDue
  // that follows the session's loop of update calls.
  action.at_ms = r.Milliseconds(*at, field + ".at", 0, duration_ms);
  const toml::node* name_node = event.get("action");
  if (name_node == nullptr) {
    r.Fail(action.place, field + ".action", "is missing (one of " + ActionList() + ")");
  }
  const std::string name = r.String(*name_node, field + ".action");
  const std::optional<ActionKind> kind = FindActionKind(name);
  if (!kind.has_value()) {
    r.Fail(*name_node, field + ".action",
           "\"" + name + "\" is not an action" + DidYouMean(name, ActionNames(), true) +
               " (one of " + ActionList() + ")");
  }
  action.kind = *kind;
  // A case checks the event's keys against its own list before it reads them, so a key of another
  // kind, such as "price" on a recolor, is reported instead of being silently ignored.
  switch (action.kind) {
    case ActionKind::Drag: {
      r.CheckKeys(event, field, {"at", "action", "line", "chart", "number", "price"});
      ReadTarget(r, event, field, chart_number, action);
      const toml::node* price = event.get("price");
      if (price == nullptr)
        r.Fail(action.place, field + ".price", "is missing (where the drawing goes)");
      action.price = r.Price(*price, field + ".price");
      break;
    }
    case ActionKind::Recolor: {
      r.CheckKeys(event, field, {"at", "action", "line", "chart", "number", "color"});
      ReadTarget(r, event, field, chart_number, action);
      const toml::node* color = event.get("color");
      if (color == nullptr) r.Fail(action.place, field + ".color", "is missing");
      action.color = r.Color(*color, field + ".color");
      break;
    }
    case ActionKind::Delete:
      r.CheckKeys(event, field, {"at", "action", "line", "chart", "number"});
      ReadTarget(r, event, field, chart_number, action);
      break;
    case ActionKind::Set: {
      r.CheckKeys(event, field, {"at", "action", "setting", "value"});
      const toml::node* setting = event.get("setting");
      if (setting == nullptr) r.Fail(action.place, field + ".setting", "is missing");
      const std::string key = r.String(*setting, field + ".setting");
      // The setting is looked up before its value is read, because r.Setting needs the key to know
      // what kind of value to expect.
      const SettingKey* found_key = FindSettingKey(key);
      if (found_key == nullptr) {
        r.Fail(*setting, field + ".setting",
               "\"" + key + "\" is not a setting" + DidYouMean(key, SettingKeyNames(), true) +
                   " (known: " + SettingKeyList() + ")");
      }
      const toml::node* value = event.get("value");
      if (value == nullptr) r.Fail(action.place, field + ".value", "is missing");
      action.setting = r.Setting(*found_key, *value, field + ".value");
      break;
    }
    case ActionKind::OpenChart:
    case ActionKind::CloseChart: {
      // The two kinds differ just in "symbol". As it is not in the list for closing a chart, the
      // shared code below meets a symbol only when a chart is opened.
      if (action.kind == ActionKind::OpenChart) {
        r.CheckKeys(event, field, {"at", "action", "chart", "symbol"});
      } else {
        r.CheckKeys(event, field, {"at", "action", "chart"});
      }
      const toml::node* chart = event.get("chart");
      if (chart == nullptr) r.Fail(action.place, field + ".chart", "is missing");
      action.chart = static_cast<int32_t>(r.Integer(*chart, field + ".chart", 1, kMaxChartNumber));
      // The study's chart is set up by the session itself and stays open throughout, so a timeline
      // may neither open it again nor close it.
      if (action.chart == chart_number) {
        r.Fail(*chart, field + ".chart",
               "chart " + std::to_string(action.chart) + " is the study's chart, open all session");
      }
      if (const toml::node* symbol = event.get("symbol")) {
        action.symbol = r.String(*symbol, field + ".symbol");
      }
      break;
    }
    case ActionKind::AddFill:
      r.CheckKeys(event, field,
                  {"at", "action", "date_time", "second_date_time", "integer1", "integer2",
                   "integer3", "number1", "number2", "number3"});
      ReadFill(r, event, field, action);
      break;
    case ActionKind::AddOrder:
      r.CheckKeys(event, field,
                  {"at", "action", "text1", "text2", "text3", "integer1", "integer2", "integer3",
                   "integer4", "number1", "date_time"});
      ReadOrder(r, event, field, action);
      break;
    // These actions are complete with their kind and time, so any other key is refused.
    case ActionKind::ClearFills:
    case ActionKind::ClearOrders:
    case ActionKind::DefaultsCall:
      r.CheckKeys(event, field, {"at", "action"});
      break;
  }
  return action;
}

}  // namespace

// Reads the timeline of one trader or of the whole scenario; the prefix makes the difference in
// messages, as in "traders[1].timeline[0]". The index in an action's name is its position in the
// file, also after the sort.
std::vector<Action> ReadTimeline(const Reader& r, const toml::node& node, const std::string& prefix,
                                 int64_t duration_ms, int32_t chart_number) {
  std::vector<Action> list;
  const toml::array& timeline = r.Array(node, prefix);
  for (size_t i = 0; i < timeline.size(); ++i) {
    list.push_back(ReadAction(r, *timeline.get(i), prefix + "[" + std::to_string(i) + "]",
                              duration_ms, chart_number));
  }
  // Session::ApplyDue walks the list forward with one index and needs ascending times. The sort is
  // stable so that actions of the same moment keep their written order: times 2 s, 1 s, 2 s run as
  // the second, the first, then the third.
  std::stable_sort(list.begin(), list.end(),
                   [](const Action& a, const Action& b) { return a.at_ms < b.at_ms; });
  return list;
}

// Reads the top-level timeline. s.crowd, s.duration_ms and s.chart_number must be filled in before
// this call; without a timeline, s.timeline is left as it was.
void ReadTimeline(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("timeline");
  if (node == nullptr) return;
  if (s.crowd) {
    r.Fail(*node, "timeline",
           "a scenario with [[traders]] gives each trader's timeline as [[traders.timeline]]");
  }
  s.timeline = ReadTimeline(r, *node, "timeline", s.duration_ms, s.chart_number);
}

}  // namespace corvane::runner
