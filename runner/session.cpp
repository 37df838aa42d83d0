// session.cpp - running a scenario on the stand-in host.
//
// Part of the session runner; changed by whoever maintains it.
//
// How the events get their order: the study is called through a watch routine that, for the
// length of each call, puts itself in front of the host's LogMessage, SubmitDrawing,
// DeleteDrawing, DeleteAllDrawings and StartHttpRequest. After each of them it collects what
// is new on the host (log lines, drawing history, requests), so the transcript shows the events
// of one call in the order the study caused them. Between calls it collects after every action
// of the timeline.
#include "runner/session.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "simhost/query_text.h"
#include "simhost/scripted_transport.h"

namespace corvane::runner {

namespace {

// ---- the transport every request goes through ----

struct TransportNote {
  bool is_answer = false;
  std::string text;  // the URL, or the answer
  bool started = false;
  std::string reply;  // scripted: what the script gives this request
  int32_t late_calls = 0;
};

// Records every request and the moment its answer becomes visible. A scripted service decides
// the reply of each request when it starts and hands it to a ScriptedTransport, whose timing
// rules (answers visible from the next update call on) it keeps.
class RecordingTransport final : public sim::HttpTransport {
 public:
  using Chooser = std::function<Reply(const std::string& url)>;

  RecordingTransport(std::shared_ptr<sim::HttpTransport> network, Chooser chooser)
      : network_(std::move(network)), chooser_(std::move(chooser)) {
    if (network_ == nullptr) script_ = std::make_shared<sim::ScriptedTransport>();
  }

  bool Start(const std::string& url) override {
    TransportNote note;
    note.text = url;
    if (script_ != nullptr) {
      const Reply reply = chooser_(url);
      note.reply = reply.kind == Reply::Kind::Answer    ? "answer"
                   : reply.kind == Reply::Kind::Refusal ? "refusal"
                                                        : "no answer";
      note.late_calls = reply.late_calls;
      script_->Queue(ToScripted(reply));
    }
    note.started = inner().Start(url);
    answer_seen_ = false;
    notes_.push_back(std::move(note));
    return notes_.back().started;
  }

  const std::string* Answer() const override { return inner().Answer(); }

  void BeforeUpdateCall() override {
    inner().BeforeUpdateCall();
    const std::string* answer = inner().Answer();
    if (!answer_seen_ && answer != nullptr) {
      answer_seen_ = true;
      TransportNote note;
      note.is_answer = true;
      note.text = *answer;
      notes_.push_back(std::move(note));
    }
  }

  std::vector<TransportNote> TakeNotes() { return std::exchange(notes_, {}); }

 private:
  static sim::ScriptedTransport::Reply ToScripted(const Reply& reply) {
    switch (reply.kind) {
      case Reply::Kind::Answer:
        return sim::ScriptedTransport::Reply::LateAnswer(reply.text, reply.late_calls);
      case Reply::Kind::Refusal:
        return sim::ScriptedTransport::Reply::Refusal();
      case Reply::Kind::NoAnswer:
        break;
    }
    return sim::ScriptedTransport::Reply::NoAnswer();
  }

  sim::HttpTransport& inner() const {
    return script_ != nullptr ? static_cast<sim::HttpTransport&>(*script_) : *network_;
  }

  std::shared_ptr<sim::HttpTransport> network_;
  std::shared_ptr<sim::ScriptedTransport> script_;
  Chooser chooser_;
  std::vector<TransportNote> notes_;
  bool answer_seen_ = false;
};

// The records of a data text: split at ":", then at "^", empty pieces skipped (as the service
// and the study split them).
std::vector<std::vector<std::string>> SplitRecords(const std::string& data) {
  std::vector<std::vector<std::string>> records;
  size_t start = 0;
  while (start <= data.size()) {
    size_t stop = data.find(':', start);
    if (stop == std::string::npos) stop = data.size();
    std::vector<std::string> fields;
    size_t field_start = start;
    while (field_start <= stop) {
      size_t field_stop = data.find('^', field_start);
      if (field_stop == std::string::npos || field_stop > stop) field_stop = stop;
      if (field_stop > field_start)
        fields.push_back(data.substr(field_start, field_stop - field_start));
      field_start = field_stop + 1;
    }
    if (!fields.empty()) records.push_back(std::move(fields));
    start = stop + 1;
  }
  return records;
}

// The scripted service's choice for one request.
class ScriptedService {
 public:
  explicit ScriptedService(const ServiceSetup& setup) : setup_(setup) {}

  Reply Choose(const std::string& url) {
    if (next_ < setup_.replies.size()) return setup_.replies[next_++];
    const std::string type = sim::QueryValue(url, "type").value_or("");
    if (type == "1" && setup_.zones.has_value())
      return Reply{Reply::Kind::Answer, *setup_.zones, 0};
    if (type == "2" && setup_.acknowledge_fills) {
      std::string answer;
      for (const auto& record : SplitRecords(sim::QueryValue(url, "data").value_or(""))) {
        if (record.size() >= 2 && record[0] == "T") answer += "T^" + record[1] + "^1:";
      }
      if (!answer.empty()) return Reply{Reply::Kind::Answer, answer, 0};
    }
    return setup_.default_reply;
  }

 private:
  const ServiceSetup& setup_;
  size_t next_ = 0;
};

// A change the user makes in the settings dialog.
void ChangeSetting(sim::SimHost& host, const SettingValue& value) {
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

std::string LineName(bool buy, int32_t index) {
  return std::string(buy ? "buy " : "sell ") + std::to_string(index);
}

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
  return Json(nullptr);
}

// A setting as the host holds it, to notice the study's own changes (a refused copy chart, the
// defaults call).
struct SettingState {
  uint8_t type = 0;
  int32_t integer = 0;
  std::optional<std::string> text;
  bool operator==(const SettingState&) const = default;
};

class Session;

// The watch routine's state: one session at a time.
struct Watch {
  Session* session = nullptr;
  StudyRoutine study = nullptr;
  StudyContext saved{};
};
Watch g_watch;

class Session {
 public:
  Session(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
          Transcript& transcript, const SessionOptions& options);
  ~Session() {
    g_watch.session = nullptr;
    g_watch.study = nullptr;
  }

  SessionResult Run();
  void Collect();

 private:
  sim::SimHostOptions HostOptions();
  void Header();
  void Apply(const Action& action);
  void Perform(const Action& action, Json& event);
  int32_t ResolveDrawing(const Action& action, Json& event);
  void Call(int64_t t_ms, bool last);
  void PaceTo(int64_t t_ms);
  void NoteTransfer();
  std::vector<SettingState> Settings() const;
  void NoteSettingChanges(const std::vector<SettingState>& before);
  ChartSnapshot Snapshot(int32_t chart, std::vector<sim::Bar> bars) const;
  void Emit(Json event) { transcript_.Add(event); }
  Json Event(const char* type, bool with_call = true) const;
  DateTimeValue ValueAt(int64_t t_ms) const {
    return CivilTime::FromEpochMilliseconds(start_ms_ + t_ms).ToValue();
  }
  std::string ActionPlace(const Action& action) const {
    return scenario_.source + ":" + std::to_string(action.place.line) + ":" +
           std::to_string(action.place.column) + ": " + action.name + " (" +
           ActionName(action.kind) + " at " + std::to_string(action.at_ms / 1000) + "." +
           std::to_string(1000 + action.at_ms % 1000).substr(1) + " s): ";
  }

  const Scenario& scenario_;
  const StudyInfo& info_;
  Transcript& transcript_;
  const SessionOptions& options_;
  Redactor redactor_;
  ScriptedService scripted_;
  std::shared_ptr<RecordingTransport> transport_;
  int64_t start_ms_;
  std::optional<sim::SimHost> host_;

  int64_t now_ms_ = 0;
  bool started_ = false;  // nothing is collected before the header
  bool in_call_ = false;
  size_t log_cursor_ = 0;
  size_t fault_cursor_ = 0;
  std::set<int32_t> charts_;  // every chart opened in the session
  std::map<int32_t, size_t> history_cursor_;
  bool transfer_noted_ = true;
  std::chrono::steady_clock::time_point real_start_;
  int64_t requests_ = 0;
  int64_t answers_ = 0;
};

// ---- the watch routine ----

void CZ_CALL WatchedLog(StudyContext* sc, const char* text, int32_t show_log) {
  g_watch.saved.LogMessage(sc, text, show_log);
  g_watch.session->Collect();
}

int32_t CZ_CALL WatchedSubmit(StudyContext* sc, DrawingRecord* record) {
  const int32_t result = g_watch.saved.SubmitDrawing(sc, record);
  g_watch.session->Collect();
  return result;
}

int32_t CZ_CALL WatchedDelete(StudyContext* sc, int32_t chart, int32_t number) {
  const int32_t result = g_watch.saved.DeleteDrawing(sc, chart, number);
  g_watch.session->Collect();
  return result;
}

int32_t CZ_CALL WatchedDeleteAll(StudyContext* sc, int32_t chart, int32_t shape_kind,
                                 int32_t include_movable) {
  const int32_t result = g_watch.saved.DeleteAllDrawings(sc, chart, shape_kind, include_movable);
  g_watch.session->Collect();
  return result;
}

int32_t CZ_CALL WatchedStart(StudyContext* sc, const TextBuffer* url) {
  const int32_t result = g_watch.saved.StartHttpRequest(sc, url);
  g_watch.session->Collect();
  return result;
}

void CZ_CALL WatchedStudy(StudyContext* sc) {
  if (sc == nullptr || g_watch.session == nullptr) return;
  g_watch.session->Collect();  // an answer made visible right before the call
  g_watch.saved = *sc;
  sc->LogMessage = &WatchedLog;
  sc->SubmitDrawing = &WatchedSubmit;
  sc->DeleteDrawing = &WatchedDelete;
  sc->DeleteAllDrawings = &WatchedDeleteAll;
  sc->StartHttpRequest = &WatchedStart;
  g_watch.study(sc);
  sc->LogMessage = g_watch.saved.LogMessage;
  sc->SubmitDrawing = g_watch.saved.SubmitDrawing;
  sc->DeleteDrawing = g_watch.saved.DeleteDrawing;
  sc->DeleteAllDrawings = g_watch.saved.DeleteAllDrawings;
  sc->StartHttpRequest = g_watch.saved.StartHttpRequest;
  g_watch.session->Collect();
}

// ---- the session ----

Session::Session(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                 Transcript& transcript, const SessionOptions& options)
    : scenario_(scenario),
      info_(info),
      transcript_(transcript),
      options_(options),
      redactor_(scenario.Secrets()),
      scripted_(scenario.service),
      start_ms_(scenario.start.ToEpochMilliseconds()) {
  if (study == nullptr) throw std::invalid_argument("the session needs the study's routine");
  if (g_watch.session != nullptr) throw std::logic_error("one session at a time");
  const bool https = scenario.service.kind == ServiceSetup::Kind::Https;
  if (https && options.network == nullptr) {
    throw std::invalid_argument("the scenario's service is https, and no HTTPS transport is given");
  }
  transport_ = std::make_shared<RecordingTransport>(
      https ? options.network->transport() : nullptr,
      [this](const std::string& url) { return scripted_.Choose(url); });
  host_.emplace(&WatchedStudy, HostOptions());
  g_watch.session = this;
  g_watch.study = study;
}

sim::SimHostOptions Session::HostOptions() {
  sim::SimHostOptions options;
  options.chart_number = scenario_.chart_number;
  options.symbol = scenario_.symbol;
  options.chartbook_text = scenario_.chartbook;
  options.now = ValueAt(0);
  options.host_time_zone = scenario_.time_zone;
  options.transport = transport_;
  return options;
}

Json Session::Event(const char* type, bool with_call) const {
  Json event;
  event["t"] = SessionSeconds(now_ms_);
  event["type"] = type;
  if (with_call && in_call_) event["call"] = host_->call_count();
  return event;
}

void Session::Collect() {
  if (!started_) return;
  sim::SimHost& host = *host_;
  for (TransportNote& note : transport_->TakeNotes()) {
    if (note.is_answer) {
      ++answers_;
      Json event = Event("answer");
      event["text"] = redactor_.Text(note.text);
      Emit(std::move(event));
      continue;
    }
    ++requests_;
    transfer_noted_ = false;
    Json event = Event("request");
    const std::string type = sim::QueryValue(note.text, "type").value_or("");
    event["request"] = type == "1"   ? Json("zone data")
                       : type == "2" ? Json("trade data")
                                     : Json(type);
    event["started"] = note.started;
    if (!note.reply.empty()) event["reply"] = note.reply;
    if (note.late_calls > 0) event["late_calls"] = note.late_calls;
    event["data"] = redactor_.Text(sim::QueryValue(note.text, "data").value_or(""));
    event["url"] = redactor_.Url(note.text);
    Emit(std::move(event));
  }
  NoteTransfer();
  for (; log_cursor_ < host.log().size(); ++log_cursor_) {
    const sim::LogLine& line = host.log()[log_cursor_];
    const std::string text = redactor_.Text(line.text);
    Json event = Event("log", false);
    event["call"] = line.call;
    event["show_log"] = line.show_log;
    event["text"] = text;
    Emit(std::move(event));
    if (options_.on_log) options_.on_log(now_ms_, text, line.show_log);
  }
  std::vector<const sim::DrawingEvent*> drawings;
  for (const int32_t chart : charts_) {
    const std::vector<sim::DrawingEvent>& history = host.DrawingHistory(chart);
    for (size_t& cursor = history_cursor_[chart]; cursor < history.size(); ++cursor) {
      drawings.push_back(&history[cursor]);
    }
  }
  std::sort(drawings.begin(), drawings.end(),
            [](const sim::DrawingEvent* a, const sim::DrawingEvent* b) {
              return a->sequence < b->sequence;
            });
  for (const sim::DrawingEvent* drawing : drawings) {
    Emit(DrawingEventJson(*drawing, now_ms_,
                          in_call_ ? std::optional<int64_t>(host.call_count()) : std::nullopt,
                          redactor_));
  }
  for (; fault_cursor_ < host.routine_faults().size(); ++fault_cursor_) {
    Json event = Event("host_fault");
    event["text"] = redactor_.Text(host.routine_faults()[fault_cursor_]);
    Emit(std::move(event));
  }
}

void Session::NoteTransfer() {
  if (options_.network == nullptr || transfer_noted_) return;
  const TransferNote note = options_.network->LastTransfer();
  if (!note.finished) return;
  transfer_noted_ = true;
  Json event = Event("transfer");
  event["status"] = note.status;
  event["error"] = redactor_.Text(note.error);
  Emit(std::move(event));
}

void Session::Header() {
  const sim::SimHost& host = *host_;
  Json header;
  header["type"] = "session";
  header["scenario"] = scenario_.file_name;
  if (!scenario_.title.empty()) header["title"] = scenario_.title;
  header["study"] = Json{{"library_name", info_.library_name},
                         {"version", info_.version},
                         {"name", host.StudyName()},
                         {"description", host.StudyDescription()}};
  header["clock"] = Json{{"start", scenario_.start.ToText()},
                         {"calls_per_second", scenario_.calls_per_second},
                         {"duration", SessionSeconds(scenario_.duration_ms)},
                         {"update_calls", scenario_.UpdateCallCount()}};
  Json host_json{{"time_zone", scenario_.time_zone}};
  host_json["chartbook"] =
      scenario_.chartbook.has_value() ? Json(*scenario_.chartbook) : Json(nullptr);
  header["host"] = host_json;
  Json chart{{"number", scenario_.chart_number},
             {"symbol", scenario_.symbol},
             {"bars", scenario_.bars.size()},
             {"bars_source", scenario_.bars_source},
             {"price_index", scenario_.price_index}};
  if (!scenario_.bars.empty()) chart["last_price"] = PriceJson(scenario_.bars.back().price);
  header["chart"] = chart;
  Json charts = Json::array();
  for (const OpenChartSetup& open : scenario_.charts) {
    charts.push_back(Json{{"number", open.number}, {"symbol", open.symbol}});
  }
  header["charts"] = charts;
  Json settings = Json::object();
  for (const SettingValue& value : scenario_.settings) {
    settings[value.key->key] = SettingJson(value, redactor_);
  }
  header["settings"] = settings;
  const ServiceSetup& service = scenario_.service;
  Json service_json;
  if (service.kind == ServiceSetup::Kind::Https) {
    service_json["kind"] = "https";
  } else {
    service_json["kind"] = "scripted";
    service_json["replies"] = service.replies.size();
    service_json["zones"] =
        service.zones.has_value() ? Json(redactor_.Text(*service.zones)) : Json(nullptr);
    service_json["acknowledge_fills"] = service.acknowledge_fills;
  }
  header["service"] = service_json;
  header["timeline"] = scenario_.timeline.size();
  Emit(std::move(header));
}

std::vector<SettingState> Session::Settings() const {
  std::vector<SettingState> states;
  for (int32_t i = 0; i < host_->setting_count(); ++i) {
    const StudyInput& input = host_->Setting(i);
    SettingState state;
    state.type = input.InputType;
    state.text = host_->SettingText(i);
    const bool text_kind = input.InputType >= 26 && input.InputType <= 28;
    if (!text_kind) state.integer = input.InputValue.Integer;
    states.push_back(std::move(state));
  }
  return states;
}

// Emits a "setting" line for every setting the call changed, as the host now holds it.
void Session::NoteSettingChanges(const std::vector<SettingState>& before) {
  const std::vector<SettingState> after = Settings();
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    if (after[i] == before[i]) continue;
    const auto index = static_cast<int32_t>(i);
    const SettingState& state = after[i];
    Json event = Event("setting", false);
    event["call"] = host_->call_count();
    const SettingKey* key = FindSettingKey(index);
    event["setting"] = key != nullptr ? Json(key->key) : Json(index);
    event["name"] = host_->SettingName(index);
    if (state.text.has_value()) {
      event["value"] = redactor_.Text(*state.text);
    } else if (state.type == InputTypeYesNo) {
      event["value"] = state.integer != 0;
    } else if (state.type == InputTypeColor) {
      event["value"] = ColorJson(static_cast<uint32_t>(state.integer));
    } else if (state.type >= 26 && state.type <= 28) {
      event["value"] = nullptr;  // a text setting without text
    } else {
      event["value"] = state.integer;
    }
    Emit(std::move(event));
  }
}

ChartSnapshot Session::Snapshot(int32_t chart, std::vector<sim::Bar> bars) const {
  ChartSnapshot snapshot;
  snapshot.number = chart;
  snapshot.symbol = host_->chartbook().Symbol(chart);
  snapshot.bars = std::move(bars);
  snapshot.drawings = host_->Drawings(chart);
  for (auto& [number, drawing] : snapshot.drawings) drawing.text = redactor_.Text(drawing.text);
  return snapshot;
}

void Session::PaceTo(int64_t t_ms) {
  if (options_.clock != ClockKind::Real) return;
  const auto target = real_start_ + std::chrono::milliseconds(t_ms);
  if (options_.network != nullptr) {
    const auto now = std::chrono::steady_clock::now();
    if (now < target) {
      options_.network->WaitIdle(
          std::chrono::duration_cast<std::chrono::milliseconds>(target - now));
    }
  }
  std::this_thread::sleep_until(target);
}

void Session::Call(int64_t t_ms, bool last) {
  PaceTo(t_ms);
  now_ms_ = t_ms;
  if (options_.clock == ClockKind::Virtual && options_.network != nullptr) {
    const auto bound = std::chrono::milliseconds(scenario_.service.wait_ms);
    if (!options_.network->WaitIdle(bound)) {
      Json event = Event("wait_timeout");
      event["bound"] = SessionSeconds(scenario_.service.wait_ms);
      Emit(std::move(event));
    }
    NoteTransfer();
  }
  host_->SetNow(ValueAt(t_ms));
  if (last) {
    Json event = Event("call");
    event["call"] = host_->call_count() + 1;
    event["kind"] = "last";
    Emit(std::move(event));
  }
  const std::vector<SettingState> before = Settings();
  in_call_ = true;
  if (last) {
    host_->LastCall();
  } else {
    host_->UpdateCall();
  }
  in_call_ = false;
  Collect();
  NoteSettingChanges(before);
}

int32_t Session::ResolveDrawing(const Action& action, Json& event) {
  const DrawingTarget& target = action.target;
  event["chart"] = target.chart;
  int32_t number = target.number;
  if (target.is_line) {
    const auto& slots = host_->persistent_ints();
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
  if (host_->FindDrawing(target.chart, number) == nullptr) {
    throw SessionError(ActionPlace(action) + "chart " + std::to_string(target.chart) +
                       " holds no drawing " + std::to_string(number) +
                       (target.is_line ? " (" + LineName(target.buy, target.index) + ")" : ""));
  }
  return number;
}

void Session::Perform(const Action& action, Json& event) {
  sim::SimHost& host = *host_;
  const CivilTime now = CivilTime::FromEpochMilliseconds(start_ms_ + action.at_ms);
  switch (action.kind) {
    case ActionKind::Drag: {
      const int32_t number = ResolveDrawing(action, event);
      event["price"] = PriceJson(action.price);
      Emit(event);
      host.UserMoveDrawing(action.target.chart, number, action.price);
      break;
    }
    case ActionKind::Recolor: {
      const int32_t number = ResolveDrawing(action, event);
      event["color"] = ColorJson(action.color);
      Emit(event);
      host.UserRecolorDrawing(action.target.chart, number, action.color);
      break;
    }
    case ActionKind::Delete: {
      const int32_t number = ResolveDrawing(action, event);
      Emit(event);
      host.UserDeleteDrawing(action.target.chart, number);
      break;
    }
    case ActionKind::Set: {
      const SettingValue& value = action.setting;
      event["setting"] = value.key->key;
      event["name"] = host.SettingName(value.key->index);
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
      charts_.insert(action.chart);
      break;
    case ActionKind::CloseChart:
      event["chart"] = action.chart;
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
      Emit(event);
      Json call = Event("call");
      call["call"] = host.call_count() + 1;
      call["kind"] = "defaults";
      Emit(std::move(call));
      const std::vector<SettingState> before = Settings();
      in_call_ = true;
      host.DefaultsCall();
      in_call_ = false;
      Collect();
      NoteSettingChanges(before);
      break;
    }
  }
}

void Session::Apply(const Action& action) {
  PaceTo(action.at_ms);
  now_ms_ = action.at_ms;
  host_->SetNow(ValueAt(action.at_ms));
  Json event = Event("user");
  event["action"] = ActionName(action.kind);
  try {
    Perform(action, event);
  } catch (const SessionError&) {
    throw;
  } catch (const std::exception& error) {
    throw SessionError(ActionPlace(action) + error.what());
  }
  Collect();
}

SessionResult Session::Run() {
  sim::SimHost& host = *host_;
  charts_.insert(scenario_.chart_number);
  host.SetBars(scenario_.bars);
  std::vector<float> prices;
  for (const sim::Bar& bar : scenario_.bars) prices.push_back(bar.price);
  host.SetPriceSeries(std::move(prices));
  host.SetPriceIndex(scenario_.price_index);
  for (const OpenChartSetup& open : scenario_.charts) {
    host.OpenChart(open.number, open.symbol);
    charts_.insert(open.number);
  }
  real_start_ = std::chrono::steady_clock::now();

  // The user adds the study to the chart (the defaults call) and sets it up.
  in_call_ = true;
  host.DefaultsCall();
  in_call_ = false;
  Header();
  started_ = true;
  {
    Json call = Event("call");
    call["call"] = host.call_count();
    call["kind"] = "defaults";
    Emit(std::move(call));
  }
  Collect();
  for (const SettingValue& value : scenario_.settings) ChangeSetting(host, value);

  const int64_t calls = scenario_.UpdateCallCount();
  size_t next = 0;
  const std::vector<Action>& timeline = scenario_.timeline;
  try {
    for (int64_t k = 0; k < calls; ++k) {
      const int64_t t = scenario_.CallTimeMs(k);
      for (; next < timeline.size() && timeline[next].at_ms <= t; ++next) Apply(timeline[next]);
      Call(t, false);
      if (options_.on_progress) options_.on_progress(k + 1, calls);
    }
    for (; next < timeline.size(); ++next) Apply(timeline[next]);
  } catch (const SessionError& error) {
    in_call_ = false;
    Json event = Event("error");
    event["text"] = redactor_.Text(error.what());
    Emit(std::move(event));
    Call(now_ms_, true);
    throw;
  }

  SessionResult result;
  result.charts.push_back(Snapshot(scenario_.chart_number, scenario_.bars));
  const StudyInput& copy_setting = host.Setting(FindSettingKey("copy_to_chart")->index);
  const int32_t copy_chart = copy_setting.InputValue.Integer;
  if (copy_setting.InputType != InputTypeText && copy_chart > 0 &&
      copy_chart != scenario_.chart_number && host.chartbook().IsOpen(copy_chart)) {
    result.charts.push_back(Snapshot(copy_chart, {}));
  }

  Call(scenario_.duration_ms, true);

  Json end = Event("end");
  end["calls"] = host.call_count();
  end["requests"] = requests_;
  end["answers"] = answers_;
  end["log_lines"] = host.log().size();
  Json left = Json::object();
  for (const int32_t chart : charts_) left[std::to_string(chart)] = host.Drawings(chart).size();
  end["drawings_left"] = left;
  Emit(std::move(end));

  for (const sim::LogLine& line : host.log()) {
    result.log.push_back(sim::LogLine{redactor_.Text(line.text), line.show_log, line.call});
  }
  return result;
}

}  // namespace

SessionResult RunSession(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                         Transcript& transcript, const SessionOptions& options) {
  Session session(scenario, study, info, transcript, options);
  return session.Run();
}

}  // namespace corvane::runner
