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
  // Tells the two kinds of note apart. For an answer just the text is filled in; the three fields
  // after it describe a request.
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

  // A null network selects the script: a ScriptedTransport is made and the chooser is asked for
  // replies. With a network, the chooser is not used.
  RecordingTransport(std::shared_ptr<sim::HttpTransport> network, Chooser chooser)
      : network_(std::move(network)), chooser_(std::move(chooser)) {
    if (network_ == nullptr) script_ = std::make_shared<sim::ScriptedTransport>();
  }

  // Passes the request on and notes it whether or not it could be started; the note's started flag
  // carries the result, which the study gets as well.
  bool Start(const std::string& url) override {
    TransportNote note;
    note.text = url;
    if (script_ != nullptr) {
      const Reply reply = chooser_(url);
      note.reply = reply.kind == Reply::Kind::Answer    ? "answer"
                   : reply.kind == Reply::Kind::Refusal ? "refusal"
                                                        : "no answer";
      note.late_calls = reply.late_calls;
      // The reply has to be in the queue before the request starts below, because the scripted
      // transport takes the reply for a request from there.
      script_->Queue(ToScripted(reply));
    }
    note.started = inner().Start(url);
    // A new request makes the next visible answer a new one, so BeforeUpdateCall will note it
    // again.
    answer_seen_ = false;
    notes_.push_back(std::move(note));
    return notes_.back().started;
  }

  const std::string* Answer() const override { return inner().Answer(); }

  // The inner transport goes first, as this is the moment at which it may make an answer visible.
  // An answer can stay visible over several calls, and answer_seen_ keeps it to one note.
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

  // Hands over the notes and leaves an empty list behind, so a note reaches the transcript once
  // however often Collect runs.
  std::vector<TransportNote> TakeNotes() { return std::exchange(notes_, {}); }

 private:
  // "No answer" leaves the switch for the return at the end, which also gives the function a
  // result for a value outside the enumeration.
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

  // Exactly one of the two is used: the constructor makes a script when there is no network, so
  // network_ is not null where it is dereferenced here.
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
  // For "T^12:^5" the first record ends at position 4 and gives "T" and "12"; the second starts at
  // 5, skips the empty piece before '^' and gives "5". The loop ends because start moves past the
  // end of the data after the last record.
  size_t start = 0;
  while (start <= data.size()) {
    size_t stop = data.find(':', start);
    if (stop == std::string::npos) stop = data.size();
    std::vector<std::string> fields;
    size_t field_start = start;
    while (field_start <= stop) {
      size_t field_stop = data.find('^', field_start);
      // A '^' found beyond this record's end belongs to a later record, so the field is cut at the
      // ':' instead.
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
  // Keeps a reference to the setup, so the scenario has to outlive the service.
  explicit ScriptedService(const ServiceSetup& setup) : setup_(setup) {}

  // The scripted replies are used up first, one per request and whatever the request's type. After
  // that the type decides, and a request that nothing else covers gets the default reply.
  Reply Choose(const std::string& url) {
    if (next_ < setup_.replies.size()) return setup_.replies[next_++];
    const std::string type = sim::QueryValue(url, "type").value_or("");
    if (type == "1" && setup_.zones.has_value())
      return Reply{Reply::Kind::Answer, *setup_.zones, 0};
    // Acknowledges the records that start with "T" and have a second field: data "T^17^x:T^18^y"
    // is answered with "T^17^1:T^18^1:". If no record qualifies, the answer stays empty and the
    // request falls through to the default reply.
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
  // value.number carries whole numbers, colors and yes/no alike; value.text is used for text
  // settings alone.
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

// Gives the same form that a timeline uses to name a line, such as "buy 0", so messages and
// transcript can be matched with the scenario.
std::string LineName(bool buy, int32_t index) {
  return std::string(buy ? "buy " : "sell ") + std::to_string(index);
}

// Text goes through the redactor because a setting may hold the password. The other kinds are
// written as they are.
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
  // The comparison covers all three members. Session::Settings leaves integer at 0 for text
  // settings, so these differ by type and text alone.
  uint8_t type = 0;
  int32_t integer = 0;
  std::optional<std::string> text;
  bool operator==(const SettingState&) const = default;
};

class Session;

// One trader: a study instance in a stand-in host of its own, with its own transport, service
// script and cursors over what its host has shown so far.
struct Trader {
  // Holds references into the scenario, which therefore has to stay alive as long as the trader.
  Trader(const TraderSetup& setup_in, const ServiceSetup& service)
      : setup(setup_in), scripted(service) {}

  const TraderSetup& setup;
  ScriptedService scripted;
  // Stays null with a scripted service; NoteTransfer uses that to tell that there are no transfers
  // to report.
  NetworkService* network = nullptr;
  std::shared_ptr<RecordingTransport> transport;
  // Optional because the host is made last: its options include the transport, which has to exist
  // first.
  std::optional<sim::SimHost> host;

  // The cursors count what has been written to the transcript already. Collect continues from
  // them, so it can run at any moment without repeating a line.
  size_t log_cursor = 0;
  size_t fault_cursor = 0;
  // Closing a chart does not remove it here, so drawing events of a closed chart are still
  // collected and its drawings are counted at the end.
  std::set<int32_t> charts;  // every chart opened in the session
  std::map<int32_t, size_t> history_cursor;
  // True means that nothing is waiting to be reported. Collecting a request sets it to false, and
  // the finished transfer sets it back.
  bool transfer_noted = true;
  int64_t requests = 0;
  int64_t answers = 0;
  size_t next_action = 0;  // the first action of the timeline not carried out yet
};

// The watch routine's state: one session at a time, one call at a time.
struct Watch {
  Session* session = nullptr;
  Trader* trader = nullptr;  // the trader whose host is calling the study
  StudyRoutine study = nullptr;
  // The host's context as it was before the study's call. The watched routines reach the host's
  // own routines through it.
  StudyContext saved{};
};
// Global because the study routine and the host's routines are plain function pointers without an
// argument for extra state. This is why a second session cannot start while one is alive.
Watch g_watch;

class Session {
 public:
  Session(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
          Transcript& transcript, const SessionOptions& options);
  // Frees the watch for the next session, since the constructor refuses to start while
  // g_watch.session is set.
  ~Session() {
    g_watch.session = nullptr;
    g_watch.trader = nullptr;
    g_watch.study = nullptr;
  }

  SessionResult Run();
  void Collect(Trader& trader);

 private:
  sim::SimHostOptions HostOptions(const Trader& trader);
  void Header();
  void TraderHeader(const Trader& trader, Json& into) const;
  void Apply(Trader& trader, const Action& action);
  void ApplyDue(int64_t t_ms);
  void Perform(Trader& trader, const Action& action, Json& event);
  int32_t ResolveDrawing(Trader& trader, const Action& action, Json& event);
  void Call(Trader& trader, int64_t t_ms, bool last);
  void StudyCall(Trader& trader, void (sim::SimHost::*call)());
  void PaceTo(int64_t t_ms);
  void WaitForTransfers(Trader& calling);
  void NoteTransfer(Trader& trader);
  std::vector<SettingState> Settings(const Trader& trader) const;
  void NoteSettingChanges(Trader& trader, const std::vector<SettingState>& before);
  ChartSnapshot Snapshot(const Trader& trader, int32_t chart, std::vector<sim::Bar> bars) const;
  void Emit(Json event) { transcript_.Add(event); }
  Json Event(const Trader& trader, const char* type, bool with_call = true) const;
  Json EndOf(const Trader& trader) const;
  // Empty for a scenario without [[traders]], where lines and snapshots carry no trader name.
  std::string_view NameOf(const Trader& trader) const {
    return scenario_.crowd ? std::string_view(trader.setup.name) : std::string_view();
  }
  DateTimeValue ValueAt(int64_t t_ms) const {
    return CivilTime::FromEpochMilliseconds(start_ms_ + t_ms).ToValue();
  }
  // Adding 1000 and dropping the first digit pads the milliseconds to three places: 12045 ms gives
  // "12", then 1045 cut to "045", so the place reads "at 12.045 s".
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
  int64_t start_ms_;
  std::vector<std::unique_ptr<Trader>> traders_;
  // In the same order as traders_, and empty with a scripted service.
  std::vector<NetworkService*> networks_;  // every trader's, when the service is https

  int64_t now_ms_ = 0;
  bool started_ = false;  // nothing is collected before the header
  // Decides whether an event carries a call number: it does between the start and the end of a
  // call of the study, and not for what the user does.
  bool in_call_ = false;
  std::chrono::steady_clock::time_point real_start_;
};

// ---- the watch routine ----

void CZ_CALL WatchedLog(StudyContext* sc, const char* text, int32_t show_log) {
  // The host's routine runs first, so that its effect is on the host when Collect looks. The other
  // watched routines follow the same order and also return the host's result unchanged to the
  // study.
  g_watch.saved.LogMessage(sc, text, show_log);
  g_watch.session->Collect(*g_watch.trader);
}

int32_t CZ_CALL WatchedSubmit(StudyContext* sc, DrawingRecord* record) {
  const int32_t result = g_watch.saved.SubmitDrawing(sc, record);
  g_watch.session->Collect(*g_watch.trader);
  return result;
}

int32_t CZ_CALL WatchedDelete(StudyContext* sc, int32_t chart, int32_t number) {
  const int32_t result = g_watch.saved.DeleteDrawing(sc, chart, number);
  g_watch.session->Collect(*g_watch.trader);
  return result;
}

int32_t CZ_CALL WatchedDeleteAll(StudyContext* sc, int32_t chart, int32_t shape_kind,
                                 int32_t include_movable) {
  const int32_t result = g_watch.saved.DeleteAllDrawings(sc, chart, shape_kind, include_movable);
  g_watch.session->Collect(*g_watch.trader);
  return result;
}

int32_t CZ_CALL WatchedStart(StudyContext* sc, const TextBuffer* url) {
  const int32_t result = g_watch.saved.StartHttpRequest(sc, url);
  g_watch.session->Collect(*g_watch.trader);
  return result;
}

void CZ_CALL WatchedStudy(StudyContext* sc) {
  // Without a running session and a chosen trader there is nobody to collect for, and the call
  // ends without reaching the study.
  if (sc == nullptr || g_watch.session == nullptr || g_watch.trader == nullptr) return;
  g_watch.session->Collect(*g_watch.trader);  // an answer made visible right before the call
  // The copy has to be taken before the pointers are replaced, or the watched routines would find
  // themselves in it and call themselves without end.
  g_watch.saved = *sc;
  sc->LogMessage = &WatchedLog;
  sc->SubmitDrawing = &WatchedSubmit;
  sc->DeleteDrawing = &WatchedDelete;
  sc->DeleteAllDrawings = &WatchedDeleteAll;
  sc->StartHttpRequest = &WatchedStart;
  g_watch.study(sc);
  // Puts back the five pointers and not the whole saved context, because the study may have
  // changed other members during the call and those changes have to survive.
  sc->LogMessage = g_watch.saved.LogMessage;
  sc->SubmitDrawing = g_watch.saved.SubmitDrawing;
  sc->DeleteDrawing = g_watch.saved.DeleteDrawing;
  sc->DeleteAllDrawings = g_watch.saved.DeleteAllDrawings;
  sc->StartHttpRequest = g_watch.saved.StartHttpRequest;
  // Picks up what the study caused without going through one of the five watched routines, while
  // the event still counts as part of the call.
  g_watch.session->Collect(*g_watch.trader);
}

// ---- the session ----

Session::Session(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                 Transcript& transcript, const SessionOptions& options)
    : scenario_(scenario),
      info_(info),
      transcript_(transcript),
      options_(options),
      redactor_(scenario.Secrets()),
      start_ms_(scenario.start.ToEpochMilliseconds()) {
  // The checks stand before g_watch is taken: a constructor that throws gets no destructor call,
  // so a watch taken earlier would stay taken.
  if (study == nullptr) throw std::invalid_argument("the session needs the study's routine");
  if (g_watch.session != nullptr) throw std::logic_error("one session at a time");
  if (scenario.traders.empty()) throw std::invalid_argument("the scenario has no trader");
  const bool https = scenario.service.kind == ServiceSetup::Kind::Https;
  if (https) {
    // Transports come either as one per trader or, for a single trader, through options.network.
    // If neither form fits, networks_ stays empty and the size test below refuses it.
    if (options.networks.size() == scenario.traders.size()) {
      networks_ = options.networks;
    } else if (scenario.traders.size() == 1 && options.networks.empty()) {
      networks_.push_back(options.network);
    }
    // Covers both a wrong number of transports and a null among them, so the loop below can
    // dereference without a test.
    if (networks_.size() != scenario.traders.size() ||
        std::find(networks_.begin(), networks_.end(), nullptr) != networks_.end()) {
      throw std::invalid_argument(
          "the scenario's service is https, and no HTTPS transport is given for each trader");
    }
  }
  for (size_t i = 0; i < scenario.traders.size(); ++i) {
    auto trader = std::make_unique<Trader>(scenario.traders[i], scenario.service);
    // The chooser needs a pointer that stays valid after the unique_ptr is moved into traders_.
    // The Trader itself does not move, so its plain address will do.
    Trader* self = trader.get();
    if (https) trader->network = networks_[i];
    trader->transport = std::make_shared<RecordingTransport>(
        https ? trader->network->transport() : nullptr,
        [self](const std::string& url) { return self->scripted.Choose(url); });
    // Has to follow the transport, because HostOptions hands trader.transport to the host.
    trader->host.emplace(&WatchedStudy, HostOptions(*trader));
    traders_.push_back(std::move(trader));
  }
  // Taken as the last step, when nothing in the constructor can throw any more; from here on the
  // destructor is responsible for releasing it.
  g_watch.session = this;
  g_watch.study = study;
}

sim::SimHostOptions Session::HostOptions(const Trader& trader) {
  sim::SimHostOptions options;
  options.chart_number = trader.setup.chart_number;
  options.symbol = trader.setup.symbol;
  options.chartbook_text = scenario_.chartbook;
  options.now = ValueAt(0);
  options.host_time_zone = scenario_.time_zone;
  options.transport = trader.transport;
  return options;
}

// The head shared by transcript lines: time and type, the trader's name when there are several
// traders, and the call number while a call is running. A caller that knows the number from
// elsewhere passes false and sets it itself.
Json Session::Event(const Trader& trader, const char* type, bool with_call) const {
  Json event;
  event["t"] = SessionSeconds(now_ms_);
  event["type"] = type;
  if (scenario_.crowd) event["trader"] = trader.setup.name;
  if (with_call && in_call_) event["call"] = trader.host->call_count();
  return event;
}

// Writes what is new since the last time in a fixed order: requests and answers, a finished
// transfer, log lines, drawing events, host faults. It runs after each watched routine, so there
// is usually little to order within one pass.
void Session::Collect(Trader& trader) {
  if (!started_) return;
  sim::SimHost& host = *trader.host;
  for (TransportNote& note : trader.transport->TakeNotes()) {
    if (note.is_answer) {
      ++trader.answers;
      Json event = Event(trader, "answer");
      event["text"] = redactor_.Text(note.text);
      Emit(std::move(event));
      continue;
    }
    ++trader.requests;
    // From here on NoteTransfer looks for the end of this request's transfer.
    trader.transfer_noted = false;
    Json event = Event(trader, "request");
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
  // Follows the notes so that a request collected just now is written before the line about its
  // transfer.
  NoteTransfer(trader);
  for (; trader.log_cursor < host.log().size(); ++trader.log_cursor) {
    const sim::LogLine& line = host.log()[trader.log_cursor];
    const std::string text = redactor_.Text(line.text);
    // The call number comes from the log line itself, which is why Event is told to leave its own
    // out.
    Json event = Event(trader, "log", false);
    event["call"] = line.call;
    event["show_log"] = line.show_log;
    event["text"] = text;
    Emit(std::move(event));
    if (options_.on_log) options_.on_log(now_ms_, std::string(NameOf(trader)), text, line.show_log);
  }
  // The host keeps one history per chart, so new events are gathered from all of the trader's
  // charts and then sorted by sequence. Sequences 1 and 4 on one chart and 3 on another come out
  // as 1, 3, 4.
  std::vector<const sim::DrawingEvent*> drawings;
  for (const int32_t chart : trader.charts) {
    const std::vector<sim::DrawingEvent>& history = host.DrawingHistory(chart);
    // The cursor is a reference into the map, so advancing it is remembered for the next pass. A
    // chart seen for the first time gets a new entry that starts at 0.
    for (size_t& cursor = trader.history_cursor[chart]; cursor < history.size(); ++cursor) {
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
                          redactor_, NameOf(trader)));
  }
  for (; trader.fault_cursor < host.routine_faults().size(); ++trader.fault_cursor) {
    Json event = Event(trader, "host_fault");
    event["text"] = redactor_.Text(host.routine_faults()[trader.fault_cursor]);
    Emit(std::move(event));
  }
}

void Session::NoteTransfer(Trader& trader) {
  // One line per request at most: after it is written the flag stops further ones. A transfer
  // still under way is left for a later call of this method.
  if (trader.network == nullptr || trader.transfer_noted) return;
  const TransferNote note = trader.network->LastTransfer();
  if (!note.finished) return;
  trader.transfer_noted = true;
  Json event = Event(trader, "transfer");
  event["status"] = note.status;
  event["error"] = redactor_.Text(note.error);
  Emit(std::move(event));
}

// The chart, open charts and settings of a trader as the header shows them.
void Session::TraderHeader(const Trader& trader, Json& into) const {
  const TraderSetup& setup = trader.setup;
  Json chart{{"number", setup.chart_number},
             {"symbol", setup.symbol},
             {"bars", setup.bars.size()},
             {"bars_source", setup.bars_source},
             {"price_index", setup.price_index}};
  // Guarded because back() is undefined on an empty list.
  if (!setup.bars.empty()) chart["last_price"] = PriceJson(setup.bars.back().price);
  into["chart"] = chart;
  Json charts = Json::array();
  for (const OpenChartSetup& open : setup.charts) {
    charts.push_back(Json{{"number", open.number}, {"symbol", open.symbol}});
  }
  into["charts"] = charts;
  Json settings = Json::object();
  for (const SettingValue& value : setup.settings) {
    settings[value.key->key] = SettingJson(value, redactor_);
  }
  into["settings"] = settings;
}

void Session::Header() {
  // The study's name and description are taken from the first trader's host, which has been
  // through its defaults call by the time Run calls this method.
  const sim::SimHost& host = *traders_.front()->host;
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
  // Null says that no chartbook text was given, which differs from a text that is empty.
  host_json["chartbook"] =
      scenario_.chartbook.has_value() ? Json(*scenario_.chartbook) : Json(nullptr);
  header["host"] = host_json;
  // A scenario without [[traders]] has its chart, charts and settings at the top of the header.
  // Otherwise the same keys appear in the entry of each trader below.
  if (!scenario_.crowd) TraderHeader(*traders_.front(), header);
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
  if (scenario_.crowd) {
    Json traders = Json::array();
    for (const auto& trader : traders_) {
      Json entry{{"name", trader->setup.name}};
      TraderHeader(*trader, entry);
      entry["timeline"] = trader->setup.timeline.size();
      traders.push_back(std::move(entry));
    }
    header["traders"] = std::move(traders);
  } else {
    header["timeline"] = traders_.front()->setup.timeline.size();
  }
  Emit(std::move(header));
}

std::vector<SettingState> Session::Settings(const Trader& trader) const {
  const sim::SimHost& host = *trader.host;
  std::vector<SettingState> states;
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    const StudyInput& input = host.Setting(i);
    SettingState state;
    state.type = input.InputType;
    state.text = host.SettingText(i);
    // For these input types the integer is left at 0, so that a comparison of two states goes by
    // the text.
    const bool text_kind = input.InputType >= 26 && input.InputType <= 28;
    if (!text_kind) state.integer = input.InputValue.Integer;
    states.push_back(std::move(state));
  }
  return states;
}

// Emits a "setting" line for every setting the call changed, as the host now holds it.
void Session::NoteSettingChanges(Trader& trader, const std::vector<SettingState>& before) {
  // The earlier state has to be taken right before the study's call. Changes the user made before
  // that are then part of it, and what differs afterwards is the work of the call.
  const sim::SimHost& host = *trader.host;
  const std::vector<SettingState> after = Settings(trader);
  // Compares the positions that both lists have; a setting that exists on one side alone gives no
  // line.
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    if (after[i] == before[i]) continue;
    const auto index = static_cast<int32_t>(i);
    const SettingState& state = after[i];
    // The call is over by now and in_call_ is false, so the number is set by hand on the next
    // line.
    Json event = Event(trader, "setting", false);
    event["call"] = host.call_count();
    const SettingKey* key = FindSettingKey(index);
    event["setting"] = key != nullptr ? Json(key->key) : Json(index);
    event["name"] = host.SettingName(index);
    // A present text decides first, whatever the type. The test for text types further down is
    // then reached just by those without a text, which are written as null.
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

ChartSnapshot Session::Snapshot(const Trader& trader, int32_t chart,
                                std::vector<sim::Bar> bars) const {
  ChartSnapshot snapshot;
  snapshot.trader = std::string(NameOf(trader));
  snapshot.number = chart;
  snapshot.symbol = trader.host->chartbook().Symbol(chart);
  snapshot.bars = std::move(bars);
  snapshot.drawings = trader.host->Drawings(chart);
  // Masks the drawings' texts in the snapshot's own copy; the drawings on the host stay as they
  // are.
  for (auto& [number, drawing] : snapshot.drawings) drawing.text = redactor_.Text(drawing.text);
  return snapshot;
}

void Session::PaceTo(int64_t t_ms) {
  // On the virtual clock time does not pass for real, so there is nothing to wait for.
  if (options_.clock != ClockKind::Real) return;
  const auto target = real_start_ + std::chrono::milliseconds(t_ms);
  // A single network can be driven for the whole gap in one go.
  if (networks_.size() == 1) {
    const auto now = std::chrono::steady_clock::now();
    if (now < target) {
      networks_.front()->WaitIdle(
          std::chrono::duration_cast<std::chrono::milliseconds>(target - now));
    }
  } else if (!networks_.empty()) {
    // Every trader's transfer moves on only while it is driven: take turns in short slices.
    for (auto now = std::chrono::steady_clock::now(); now < target;
         now = std::chrono::steady_clock::now()) {
      // The slice is capped by what is left: with 4 ms to go, a network gets 4 ms instead of 10.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(target - now);
      const auto slice = std::min(left, std::chrono::milliseconds(10));
      bool idle = true;
      // WaitIdle stands on the left of && so that it runs for each network, also after one was
      // found busy. With the order reversed, the networks behind a busy one would not be driven.
      for (NetworkService* network : networks_) idle = network->WaitIdle(slice) && idle;
      if (idle) break;
    }
  }
  // WaitIdle may return before the target once the transfers are done; this sleeps through the
  // rest. A target already in the past returns at once.
  std::this_thread::sleep_until(target);
}

// The virtual clock: before a trader's call every trader's open transfer ends (within the
// scenario's bound), so that the service sees the requests one by one in the order they were
// started.
void Session::WaitForTransfers(Trader& calling) {
  // Applies to the virtual clock with an https service. On the real clock PaceTo drives the
  // transfers while it waits.
  if (options_.clock != ClockKind::Virtual || networks_.empty()) return;
  const auto bound = std::chrono::milliseconds(scenario_.service.wait_ms);
  for (const auto& trader : traders_) {
    // The wait comes first in the condition, so every trader's network is driven. A timeout is
    // written just for the trader about to be called; otherwise one slow transfer would give a
    // line at each of the other traders' calls too.
    if (!trader->network->WaitIdle(bound) && trader.get() == &calling) {
      Json event = Event(*trader, "wait_timeout");
      event["bound"] = SessionSeconds(scenario_.service.wait_ms);
      Emit(std::move(event));
    }
    NoteTransfer(*trader);
  }
}

void Session::StudyCall(Trader& trader, void (sim::SimHost::*call)()) {
  // The watched routines find the trader through g_watch, so it has to be set before the host
  // calls the study. in_call_ gives the events of this call their number.
  g_watch.trader = &trader;
  in_call_ = true;
  ((*trader.host).*call)();
  in_call_ = false;
  // Takes what the host recorded after the study returned; in_call_ is off by then.
  Collect(trader);
}

void Session::Call(Trader& trader, int64_t t_ms, bool last) {
  // The order matters: wait for the moment, move the session's time so that the lines below carry
  // it, finish open transfers, set the host's clock, and then call the study.
  PaceTo(t_ms);
  now_ms_ = t_ms;
  WaitForTransfers(trader);
  sim::SimHost& host = *trader.host;
  host.SetNow(ValueAt(t_ms));
  if (last) {
    Json event = Event(trader, "call");
    // The line is written before the call is made, so the count is one short of the number this
    // call will get.
    event["call"] = host.call_count() + 1;
    event["kind"] = "last";
    Emit(std::move(event));
  }
  const std::vector<SettingState> before = Settings(trader);
  StudyCall(trader, last ? &sim::SimHost::LastCall : &sim::SimHost::UpdateCall);
  NoteSettingChanges(trader, before);
}

// Turns a target into the number of an existing drawing and adds chart, line and number to the
// event. It throws before the event is written, so an action that fails here leaves no "user"
// line.
int32_t Session::ResolveDrawing(Trader& trader, const Action& action, Json& event) {
  const sim::SimHost& host = *trader.host;
  const DrawingTarget& target = action.target;
  event["chart"] = target.chart;
  int32_t number = target.number;
  if (target.is_line) {
    const auto& slots = host.persistent_ints();
    // The study keeps the drawing numbers of its lines in its persistent integers: "buy 2" is
    // looked up in slot 32 and "sell 0" in slot 36. A missing slot and a 0 both mean that the line
    // is not drawn yet.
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
  // A known number is not enough, as the drawing may have been deleted since, by the study or by
  // an earlier action.
  if (host.FindDrawing(target.chart, number) == nullptr) {
    throw SessionError(ActionPlace(action) + "chart " + std::to_string(target.chart) +
                       " holds no drawing " + std::to_string(number) +
                       (target.is_line ? " (" + LineName(target.buy, target.index) + ")" : ""));
  }
  return number;
}

// Each case completes the event, writes it and then acts on the host, so the transcript shows the
// user's action before anything it causes.
void Session::Perform(Trader& trader, const Action& action, Json& event) {
  sim::SimHost& host = *trader.host;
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
      // From now on Collect reads this chart's drawing history too.
      trader.charts.insert(action.chart);
      break;
    case ActionKind::CloseChart:
      event["chart"] = action.chart;
      // Tested before the event is written, so closing a chart that is not open gives an error
      // without a "user" line.
      if (!host.chartbook().IsOpen(action.chart)) {
        throw SessionError(ActionPlace(action) + "chart " + std::to_string(action.chart) +
                           " is not open");
      }
      Emit(event);
      host.CloseChart(action.chart);
      break;
    case ActionKind::AddFill: {
      const FillAction& given = action.fill;
      // Without times, a fill of an action at 5 s gets the session's start plus 5 s for both. With
      // just the first time given, the second repeats it.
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
      // The size before the fill is added is the index it will get, 0 for the first one. Orders
      // are counted the same way below.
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
      // The user's action and the call it leads to are two lines. Pacing and clock were settled by
      // Apply, so this goes straight to the comparison of settings around StudyCall.
      Emit(event);
      Json call = Event(trader, "call");
      call["call"] = host.call_count() + 1;
      call["kind"] = "defaults";
      Emit(std::move(call));
      const std::vector<SettingState> before = Settings(trader);
      StudyCall(trader, &sim::SimHost::DefaultsCall);
      NoteSettingChanges(trader, before);
      break;
    }
  }
}

void Session::Apply(Trader& trader, const Action& action) {
  // Moves the session and the host to the action's own time, which may lie between two update
  // calls, before anything is written or changed.
  PaceTo(action.at_ms);
  now_ms_ = action.at_ms;
  trader.host->SetNow(ValueAt(action.at_ms));
  Json event = Event(trader, "user");
  event["action"] = ActionName(action.kind);
  try {
    Perform(trader, action, event);
  } catch (const SessionError&) {
    g_watch.trader = &trader;  // the error line names this trader
    throw;
  } catch (const std::exception& error) {
    g_watch.trader = &trader;
    throw SessionError(ActionPlace(action) + error.what());
  }
  // Collects the effects of the action outside a call, so these lines have no call number.
  Collect(trader);
}

// Every trader's actions due by `t_ms`, in time order, traders in the scenario's order where
// times are equal.
void Session::ApplyDue(int64_t t_ms) {
  // Merges the traders' sorted timelines, taking the earliest open action in each round. With
  // actions at 1 s and 3 s for the first trader, 1 s and 2 s for the second, and 2.5 s due, the
  // order is first at 1 s, second at 1 s, second at 2 s; 3 s waits.
  while (true) {
    Trader* next = nullptr;
    for (const auto& trader : traders_) {
      const std::vector<Action>& timeline = trader->setup.timeline;
      if (trader->next_action >= timeline.size()) continue;
      const int64_t at = timeline[trader->next_action].at_ms;
      if (at > t_ms) continue;
      // A strict comparison, so that at equal times the trader listed earlier keeps its turn.
      if (next == nullptr || at < next->setup.timeline[next->next_action].at_ms) {
        next = trader.get();
      }
    }
    if (next == nullptr) return;
    // The index moves on before Apply starts, so an action that throws is not picked up again.
    Apply(*next, next->setup.timeline[next->next_action++]);
  }
}

Json Session::EndOf(const Trader& trader) const {
  const sim::SimHost& host = *trader.host;
  Json end;
  end["calls"] = host.call_count();
  end["requests"] = trader.requests;
  end["answers"] = trader.answers;
  end["log_lines"] = host.log().size();
  Json left = Json::object();
  // Counts over every chart opened in the session, those closed since included.
  for (const int32_t chart : trader.charts) {
    left[std::to_string(chart)] = host.Drawings(chart).size();
  }
  end["drawings_left"] = left;
  return end;
}

// Goes through fixed steps: fill the hosts, make the defaults calls, write the header, apply the
// settings, run the timed loop, take the snapshots, make the last calls and write the end line.
SessionResult Session::Run() {
  for (const auto& trader : traders_) {
    sim::SimHost& host = *trader->host;
    const TraderSetup& setup = trader->setup;
    trader->charts.insert(setup.chart_number);
    host.SetBars(setup.bars);
    std::vector<float> prices;
    // One price per bar in the same order, so both series use the same index.
    for (const sim::Bar& bar : setup.bars) prices.push_back(bar.price);
    host.SetPriceSeries(std::move(prices));
    host.SetPriceIndex(setup.price_index);
    for (const OpenChartSetup& open : setup.charts) {
      host.OpenChart(open.number, open.symbol);
      trader->charts.insert(open.number);
    }
  }
  // Real time counts from before the defaults calls, so the time they take is part of the
  // session's time.
  real_start_ = std::chrono::steady_clock::now();

  // Each user adds the study to the chart (the defaults call) and sets it up.
  for (const auto& trader : traders_) {
    // Collect writes nothing until started_ is set, so what these calls cause stays on the hosts
    // and is collected after the header.
    g_watch.trader = trader.get();
    in_call_ = true;
    trader->host->DefaultsCall();
    in_call_ = false;
  }
  Header();
  // Set after the header, which has to be the first line of the transcript.
  started_ = true;
  for (const auto& trader : traders_) {
    Json call = Event(*trader, "call");
    // The call was made above, so the count is already its number, with no 1 to add.
    call["call"] = trader->host->call_count();
    call["kind"] = "defaults";
    Emit(std::move(call));
    Collect(*trader);
    // The user's values go in after the defaults call has set the study up, and before the first
    // update call sees them.
    for (const SettingValue& value : trader->setup.settings) ChangeSetting(*trader->host, value);
  }

  const int64_t calls = scenario_.UpdateCallCount();
  try {
    for (int64_t k = 0; k < calls; ++k) {
      const int64_t t = scenario_.CallTimeMs(k);
      // Actions due at the very moment of a call are carried out before it, so the study sees
      // their effect in that same call.
      ApplyDue(t);
      for (const auto& trader : traders_) Call(*trader, t, false);
      if (options_.on_progress) options_.on_progress(k + 1, calls);
    }
    // Carries out what is left between the last update call and the end of the session.
    ApplyDue(scenario_.duration_ms);
  } catch (const SessionError& error) {
    // An error thrown during a study call leaves in_call_ set, and the error line would carry a
    // call number.
    in_call_ = false;
    Trader& failed = g_watch.trader != nullptr ? *g_watch.trader : *traders_.front();
    Json event = Event(failed, "error");
    event["text"] = redactor_.Text(error.what());
    Emit(std::move(event));
    // The study still gets its last call for every trader, at the time of the failure, before the
    // error goes on to the caller. No snapshots and no end line follow in this case.
    for (const auto& trader : traders_) Call(*trader, now_ms_, true);
    throw;
  }

  SessionResult result;
  for (const auto& trader : traders_) {
    const sim::SimHost& host = *trader->host;
    const TraderSetup& setup = trader->setup;
    // Taken before the last calls below, so the pictures show the charts as they stood during the
    // session, whatever the study removes on its way out.
    result.charts.push_back(Snapshot(*trader, setup.chart_number, setup.bars));
    const StudyInput& copy_setting = host.Setting(FindSettingKey("copy_to_chart")->index);
    const int32_t copy_chart = copy_setting.InputValue.Integer;
    // The copy chart gets a snapshot when the setting holds a number above 0, names another chart
    // than the study's and that chart is open. It is passed no bars, so it shows its drawings.
    if (copy_setting.InputType != InputTypeText && copy_chart > 0 &&
        copy_chart != setup.chart_number && host.chartbook().IsOpen(copy_chart)) {
      result.charts.push_back(Snapshot(*trader, copy_chart, {}));
    }
  }

  for (const auto& trader : traders_) Call(*trader, scenario_.duration_ms, true);

  Json end;
  end["t"] = SessionSeconds(now_ms_);
  end["type"] = "end";
  if (scenario_.crowd) {
    Json traders = Json::object();
    for (const auto& trader : traders_) traders[trader->setup.name] = EndOf(*trader);
    end["traders"] = std::move(traders);
  } else {
    // For a single trader the counts are merged into the end line itself instead of standing under
    // a name.
    end.update(EndOf(*traders_.front()));
  }
  Emit(std::move(end));

  for (const auto& trader : traders_) {
    // The logs of all traders end up in one list, trader after trader and not by time, so with
    // several traders the name goes in front of the text.
    const std::string prefix = scenario_.crowd ? trader->setup.name + ": " : "";
    for (const sim::LogLine& line : trader->host->log()) {
      result.log.push_back(
          sim::LogLine{prefix + redactor_.Text(line.text), line.show_log, line.call});
    }
  }
  return result;
}

}  // namespace

SessionResult RunSession(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                         Transcript& transcript, const SessionOptions& options) {
  // The session lives for this call alone. Its destructor releases the watch when Run throws as
  // well, so another session can follow a failed one.
  Session session(scenario, study, info, transcript, options);
  return session.Run();
}

}  // namespace corvane::runner
