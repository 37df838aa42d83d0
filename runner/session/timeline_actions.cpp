// timeline_actions.cpp - what the user does between the study's calls, as the scenario's timeline
// gives it: each action is written to the transcript right before it is carried out, and an
// action that cannot be carried out stops the session with the place of the action in the file.
//
// Part of the session runner; changed by whoever maintains it.
#include <exception>
#include <string>

#include "runner/session/session_parts.h"

namespace corvane::runner::detail {

namespace {

// The transcript's "line" field and the error texts both take the name from here, so they read
// alike: (true, 2) gives "buy 2".
std::string LineName(bool buy, int32_t index) {
  return std::string(buy ? "buy " : "sell ") + std::to_string(index);
}

}  // namespace

// A change the user makes in the settings dialog.
void ChangeSetting(sim::SimHost& host, const SettingValue& value) {
  // `value.key` must be set. The one `number` field serves three kinds: as it is for a whole
  // number, as unsigned bits for a colour, and as "not zero" for a yes/no.
  switch (value.key->kind) {
    case SettingKind::Integer:
      host.ChangeSettingInteger(value.key->index, value.number);
      break;
    case SettingKind::Color:
      host.ChangeSettingColor(value.key->index, static_cast<uint32_t>(value.number));
      break;
    case SettingKind::YesNo:
      host.ChangeSettingYesNo(value.key->index, value.number != 0);
      break;
    case SettingKind::Text:
      host.ChangeSettingText(value.key->index, value.text);
      break;
  }
}

// Follows the same kinds as ChangeSetting, but a text passes through the redactor, since this
// value goes into the transcript.
Json SettingJson(const SettingValue& value, const Redactor& redactor) {
  switch (value.key->kind) {
    case SettingKind::Integer:
      return Json(value.number);
    case SettingKind::Color:
      return ColorJson(static_cast<uint32_t>(value.number));
    case SettingKind::YesNo:
      return Json(value.number != 0);
    case SettingKind::Text:
      return Json(redactor.Text(value.text));
  }
  // Reached only by a kind outside the four above; the switch has no default.
  return Json(nullptr);
}

std::string Session::ActionPlace(const Action& action) const {
  // Adding 1000 and dropping the first digit keeps the leading zeros of the milliseconds: at_ms
  // 12045 gives "12", then 1045 cut to "045", so "12.045 s".
  return scenario_.source + ":" + std::to_string(action.place.line) + ":" +
         std::to_string(action.place.column) + ": " + action.name + " (" + ActionName(action.kind) +
         " at " + std::to_string(action.at_ms / 1000) + "." +
         std::to_string(1000 + action.at_ms % 1000).substr(1) + " s): ";
}

// Fills `event` as it goes and throws when there is no drawing to act on. The callers emit only
// after it returns, so an action that fails here leaves no user line in the transcript.
int32_t Session::ResolveDrawing(Trader& trader, const Action& action, Json& event) {
  const sim::SimHost& host = *trader.host;
  const DrawingTarget& target = action.target;
  event["chart"] = target.chart;
  int32_t number = target.number;
  if (target.is_line) {
    const auto& slots = host.persistent_ints();
    // The study's persistent whole numbers hold the drawing number of each line: buy 2 is read
    // from slot 32, sell 2 from slot 38. A buy index of 6 would reach slot 36, which is sell 0. A
    // missing slot and a stored 0 both mean that there is no line yet.
    const auto slot = slots.find((target.buy ? 30 : 36) + target.index);
    number = slot != slots.end() ? slot->second : 0;
    if (number == 0) {
      throw SessionError(ActionPlace(action) + LineName(target.buy, target.index) +
                         " is not on the chart yet (the study creates its lines on its first "
                         "processed tick)");
    }
    event["line"] = LineName(target.buy, target.index);
  }
  event["number"] = number;
  // A number from a slot or from the scenario proves nothing about the chart: the drawing may have
  // been deleted since, or be on another chart.
  if (host.FindDrawing(target.chart, number) == nullptr) {
    throw SessionError(ActionPlace(action) + "chart " + std::to_string(target.chart) +
                       " holds no drawing " + std::to_string(number) +
                       (target.is_line ? " (" + LineName(target.buy, target.index) + ")" : ""));
  }
  return number;
}

// Each case completes `event`, emits it and only then changes the host. What the event tells of
// the state before (an index, a count) must therefore be read before the change.
void Session::Perform(Trader& trader, const Action& action, Json& event) {
  sim::SimHost& host = *trader.host;
  // The action's moment on the calendar, used for fills and orders that give no time of their own.
  const CivilTime now = CivilTime::FromEpochMilliseconds(start_ms_ + action.at_ms);
  switch (action.kind) {
    case ActionKind::Drag: {
      const int32_t number = ResolveDrawing(trader, action, event);
      event["price"] = PriceJson(action.price);
      Emit(event);
      host.UserMoveDrawing(action.target.chart, number, action.price);
      break;
    }
    case ActionKind::Recolor: {
      const int32_t number = ResolveDrawing(trader, action, event);
      event["color"] = ColorJson(action.color);
      Emit(event);
      host.UserRecolorDrawing(action.target.chart, number, action.color);
      break;
    }
    case ActionKind::Delete: {
      const int32_t number = ResolveDrawing(trader, action, event);
      Emit(event);
      host.UserDeleteDrawing(action.target.chart, number);
      break;
    }
    case ActionKind::Set: {
      const SettingValue& value = action.setting;
      event["setting"] = value.key->key;
      event["name"] = host.SettingName(value.key->index);
      // Only the event gets the masked text; ChangeSetting below takes the real value.
      event["value"] = SettingJson(value, redactor_);
      Emit(event);
      ChangeSetting(host, value);
      break;
    }
    case ActionKind::OpenChart:
      event["chart"] = action.chart;
      event["symbol"] = action.symbol;
      Emit(event);
      host.OpenChart(action.chart, action.symbol);
      // Noted only once OpenChart has returned without throwing. The CloseChart case does not take
      // the chart out again.
      trader.charts.insert(action.chart);
      break;
    case ActionKind::CloseChart:
      event["chart"] = action.chart;
      // Checked before Emit, so closing a chart that is not open gives an error and no user line.
      if (!host.chartbook().IsOpen(action.chart)) {
        throw SessionError(ActionPlace(action) + "chart " + std::to_string(action.chart) +
                           " is not open");
      }
      Emit(event);
      host.CloseChart(action.chart);
      break;
    case ActionKind::AddFill: {
      const FillAction& given = action.fill;
      const CivilTime first = given.date_time.value_or(now);
      // The second time falls back to the first, not to `now`: a fill given only 10:00 as its
      // first time gets 10:00 for both.
      const CivilTime second = given.second_date_time.value_or(first);
      FillRecord fill{};
      fill.DateTime = first.ToValue();
      fill.SecondDateTime = second.ToValue();
      fill.Integer1 = given.integer1;
      fill.Integer2 = given.integer2;
      fill.Integer3 = given.integer3;
      fill.Number1 = given.number1;
      fill.Number2 = given.number2;
      fill.Number3 = given.number3;
      // Taken before AddFill: with two fills held, the event says index 2.
      event["index"] = host.fills().size();
      event["date_time"] = first.ToText();
      event["second_date_time"] = second.ToText();
      event["integers"] = Json::array({fill.Integer1, fill.Integer2, fill.Integer3});
      event["numbers"] = Json::array({fill.Number1, fill.Number2, fill.Number3});
      Emit(event);
      host.AddFill(fill);
      break;
    }
    case ActionKind::AddOrder: {
      // A copy, because the action is const and the order's time is filled in here.
      sim::Order order = action.order.order;
      const CivilTime time = action.order.date_time.value_or(now);
      order.date_time = time.ToValue();
      event["index"] = host.orders().size();
      event["date_time"] = time.ToText();
      event["texts"] = Json::array(
          {redactor_.Text(order.text1), redactor_.Text(order.text2), redactor_.Text(order.text3)});
      event["integers"] =
          Json::array({order.integer1, order.integer2, order.integer3, order.integer4});
      event["number1"] = order.number1;
      Emit(event);
      // The move comes last: the event's texts and numbers above are read from `order`.
      host.AddOrder(std::move(order));
      break;
    }
    case ActionKind::ClearFills:
      event["count"] = host.fills().size();
      Emit(event);
      host.ClearFills();
      break;
    case ActionKind::ClearOrders:
      event["count"] = host.orders().size();
      Emit(event);
      host.ClearOrders();
      break;
    case ActionKind::DefaultsCall: {
      // Two lines come from this action: the user's, then that of the study call it sets off.
      Emit(event);
      Json call = Event(trader, "call");
      // The count does not yet include this call: after 7 calls the line says 8.
      call["call"] = host.call_count() + 1;
      call["kind"] = "defaults";
      Emit(std::move(call));
      StudyCall(trader, &sim::SimHost::DefaultsCall);
      // Must run before Apply resets the settings record, which would otherwise take in the
      // study's changes unnoticed.
      NoteSettingChanges(trader);
      break;
    }
  }
}

// The session's clock and the host's are both set to the action's time before the event is made
// and carried out. If Perform throws, neither the reset of the settings record nor Collect is
// reached.
void Session::Apply(Trader& trader, const Action& action) {
  PaceTo(action.at_ms);
  now_ms_ = action.at_ms;
  trader.host->SetNow(ValueAt(action.at_ms));
  Json event = Event(trader, "user");
  event["action"] = ActionName(action.kind);
  try {
    // A SessionError passes on unchanged, as those thrown in this file already begin with the
    // action's place; other exceptions get the place put in front below.
    Perform(trader, action, event);
  } catch (const SessionError&) {
    calling_ = &trader;  // the error line names this trader
    throw;
  } catch (const std::exception& error) {
    calling_ = &trader;
    throw SessionError(ActionPlace(action) + error.what());
  }
  trader.settings.Reset(*trader.host);  // the user's change is not the study's
  Collect(trader);
}

// Every trader's actions due by `t_ms`, in time order, traders in the scenario's order where
// times are equal; none after a signal asked the session to stop.
void Session::ApplyDue(int64_t t_ms) {
  // Looks through all traders again after each action. With A due at 500 and 900, B at 500 and
  // 700, and `t_ms` 800, the order is A 500, B 500, B 700; A's 900 stays for later.
  while (!Interrupted()) {
    Trader* next = nullptr;
    for (const auto& trader : traders_) {
      const std::vector<Action>& timeline = trader->setup.timeline;
      if (trader->next_action >= timeline.size()) continue;
      const int64_t at = timeline[trader->next_action].at_ms;
      // Only a trader's next action is looked at, so each timeline must be sorted by time.
      if (at > t_ms) continue;
      // Strictly earlier, so on equal times the trader found first keeps its turn.
      if (next == nullptr || at < next->setup.timeline[next->next_action].at_ms) {
        next = trader.get();
      }
    }
    if (next == nullptr) return;
    // The index moves on before Apply runs, so an action that throws is not picked again.
    Apply(*next, next->setup.timeline[next->next_action++]);
  }
}

}  // namespace corvane::runner::detail
