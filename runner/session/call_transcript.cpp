// call_transcript.cpp - the study's calls and the transcript of what each did.
//
// Part of the session runner; changed by whoever maintains it.
//
// How the events get their order: each trader's host has a CallWatch as its observer, which
// collects what is new on the host (log lines, drawing notes, requests) right before each call of
// the study and after each LogMessage, SubmitDrawing, DeleteDrawing, DeleteAllDrawings and
// StartHttpRequest, so the transcript shows the events of one call in the order the study caused
// them. Between calls it collects after every action of the timeline. What is collected leaves
// the host: its drawing notes are taken and its message log emptied, so that a long session keeps
// no more than its current drawings.
#include <optional>
#include <string>

#include "protocol/zone_protocol.h"
#include "runner/session/session_parts.h"
#include "simhost/query_text.h"

namespace corvane::runner::detail {

namespace {

// The study's own text for a processed tick that found no answer to its request.
constexpr const char* kNoAnswerLog = "Server Response NOK";

}  // namespace

// ---- the watch over a trader's host ----

void CallWatch::BeforeStudy(StudyContext&) {
  session_.Collect(trader_);  // an answer made visible right before the call
}

void CallWatch::After(const sim::RoutineCall&) {
  session_.Collect(trader_);  // the host tells the watch of kRoutines only
}

// ---- the transcript of a call ----

Json Session::Event(const Trader& trader, const char* type, bool with_call) const {
  Json event;
  event["t"] = SessionSeconds(now_ms_);
  event["type"] = type;
  if (scenario_.crowd) event["trader"] = trader.setup.name;
  if (with_call && in_call_) event["call"] = trader.host->call_count();
  return event;
}

void Session::Collect(Trader& trader) {
  if (!started_) return;
  sim::SimHost& host = *trader.host;
  for (TransportNote& note : trader.transport->TakeNotes()) {
    if (note.is_answer) {
      ++trader.answers;
      Json event = Event(trader, "answer");
      event["text"] = redactor_.Text(note.text);
      Emit(event);
      continue;
    }
    ++trader.requests;
    trader.transfer_noted = false;
    trader.transfer_failure.clear();
    Json event = Event(trader, "request");
    const std::string type = sim::QueryValue(note.text, protocol::kTypeKey).value_or("");
    const std::optional<protocol::RequestType> kind = protocol::ReadRequestType(type);
    event["request"] = kind == protocol::RequestType::kZoneData    ? Json("zone data")
                       : kind == protocol::RequestType::kTradeData ? Json("trade data")
                                                                   : Json(type);
    event["started"] = note.started;
    if (!note.reply.empty()) event["reply"] = note.reply;
    if (note.late_calls > 0) event["late_calls"] = note.late_calls;
    event["data"] = redactor_.Text(sim::QueryValue(note.text, protocol::kDataKey).value_or(""));
    event["url"] = redactor_.Url(note.text);
    Emit(event);
  }
  NoteTransfer(trader);
  CollectLog(trader);
  sim::Chartbook& chartbook = host.chartbook();
  transcript_.AddDrawings(chartbook.Notes(), now_ms_,
                          in_call_ ? std::optional<int64_t>(host.call_count()) : std::nullopt,
                          redactor_, NameOf(trader));
  chartbook.ClearNotes();
  for (; trader.fault_cursor < host.routine_faults().size(); ++trader.fault_cursor) {
    Json event = Event(trader, "host_fault");
    event["text"] = redactor_.Text(host.routine_faults()[trader.fault_cursor]);
    Emit(event);
  }
}

// The host's new log lines go to the transcript, to the terminal and to the page's log, and leave
// the host. On the terminal the study's "no answer" line of an https service says why there was
// none.
void Session::CollectLog(Trader& trader) {
  sim::SimHost& host = *trader.host;
  if (host.log().empty()) return;
  for (const sim::LogLine& line : host.log()) {
    // A log line of an answer is thousands of characters: copied only where it is kept (or
    // masked).
    std::string masked;
    const bool masks = redactor_.Masks(line.text);
    if (masks) masked = redactor_.Text(line.text);
    const std::string& text = masks ? masked : line.text;
    transcript_.AddLog(now_ms_, NameOf(trader), line.call, line.show_log, text);
    if (options_.on_log) {
      std::string decorated;
      if (trader.network != nullptr && line.text == kNoAnswerLog) {
        if (!trader.transfer_failure.empty()) {
          decorated = text + " (the transfer failed: " + trader.transfer_failure + ")";
          trader.transfer_failure.clear();
        } else if (!trader.transfer_noted) {
          decorated = text + " (the transfer was still open)";
        }
      }
      options_.on_log(now_ms_, std::string(NameOf(trader)), decorated.empty() ? text : decorated,
                      line.show_log);
    }
    ++trader.log_lines;
    if (options_.keep_log) trader.log.push_back(sim::LogLine{text, line.show_log, line.call});
  }
  host.ClearLog();
}

void Session::NoteTransfer(Trader& trader) {
  if (trader.network == nullptr || trader.transfer_noted) return;
  const TransferNote note = trader.network->LastTransfer();
  if (!note.finished) return;
  trader.transfer_noted = true;
  ++trader.transfers;
  const bool answered = note.error.empty() && note.status >= 200 && note.status <= 299;
  if (!answered) {
    ++trader.failed_transfers;
    trader.transfer_failure = !note.error.empty()
                                  ? redactor_.Text(note.error)
                                  : "the service answered HTTP " + std::to_string(note.status);
  }
  Json event = Event(trader, "transfer");
  event["status"] = note.status;
  event["error"] = redactor_.Text(note.error);
  Emit(event);
}

// Emits a "setting" line for every setting the call changed, as the host now holds it.
void Session::NoteSettingChanges(Trader& trader) {
  const sim::SimHost& host = *trader.host;
  std::vector<int32_t>& changed = trader.changed_settings;
  trader.settings.Changed(host, changed);
  for (const int32_t index : changed) {
    const StudyInput& input = host.Setting(index);
    const std::optional<std::string> text = host.SettingText(index);
    Json event = Event(trader, "setting", false);
    event["call"] = host.call_count();
    const SettingKey* key = FindSettingKey(index);
    event["setting"] = key != nullptr ? Json(key->key) : Json(index);
    event["name"] = host.SettingName(index);
    if (text.has_value()) {
      event["value"] = redactor_.Text(*text);
    } else if (input.InputType == InputTypeYesNo) {
      event["value"] = input.InputValue.Integer != 0;
    } else if (input.InputType == InputTypeColor) {
      event["value"] = ColorJson(static_cast<uint32_t>(input.InputValue.Integer));
    } else if (input.InputType >= 26 && input.InputType <= 28) {
      event["value"] = nullptr;  // a text setting without text
    } else {
      event["value"] = input.InputValue.Integer;
    }
    Emit(event);
  }
}

// ---- the calls ----

void Session::StudyCall(Trader& trader, void (sim::SimHost::*call)()) {
  calling_ = &trader;
  in_call_ = true;
  ((*trader.host).*call)();
  Collect(trader);  // what the call's other routines left (a fault of theirs)
  in_call_ = false;
  Collect(trader);
}

void Session::Call(Trader& trader, int64_t t_ms, bool last) {
  PaceTo(t_ms);
  now_ms_ = t_ms;
  WaitForTransfers(trader);
  sim::SimHost& host = *trader.host;
  host.SetNow(ValueAt(t_ms));
  if (last) {
    Json event = Event(trader, "call");
    event["call"] = host.call_count() + 1;
    event["kind"] = "last";
    Emit(event);
  }
  StudyCall(trader, last ? &sim::SimHost::LastCall : &sim::SimHost::UpdateCall);
  NoteSettingChanges(trader);
}

}  // namespace corvane::runner::detail
