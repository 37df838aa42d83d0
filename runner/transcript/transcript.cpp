// transcript.cpp - the transcript's writer: each line put down as a record as the session goes,
// the records handed to the worker a batch at a time, formatted and written to the sink.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#include "runner/transcript/transcript.h"

#include <charconv>

#include "runner/transcript/drawing_line.h"
#include "runner/transcript/transcript_records.h"

namespace corvane::runner {

std::string Transcript::Line(const Json& event) {
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Transcript::~Transcript() {
  try {
    Flush();
  } catch (...) {
    // The owner flushes before it ends the transcript and hears of a failure then.
  }
  worker_.reset();
}

void Transcript::TextRecordDone(size_t start) {
  EndTextRecord(records_, start);
  ++line_count_;
  RecordsAdded();
}

void Transcript::Add(const Json& event) {
  size_t start = 0;
  records_.Commit(BeginTextRecord(records_, 0, start));
  AppendJson(records_, event);
  records_.Append('\n');
  TextRecordDone(start);
}

void Transcript::AddLog(int64_t t_ms, std::string_view trader, int64_t call, bool show_log,
                        std::string_view text) {
  size_t start = 0;
  char* p = BeginTextRecord(records_, 32 + kJsonNumberBytes, start);
  p = CopyBytes(p, "{\"t\":");
  p = WriteJsonDouble(p, static_cast<double>(t_ms) / 1000.0);
  p = CopyBytes(p, ",\"type\":\"log\"");
  records_.Commit(p);
  if (!trader.empty()) {
    records_.Append(",\"trader\":");
    AppendJsonString(records_, trader);
  }
  p = records_.Room(32 + kJsonNumberBytes);
  p = CopyBytes(p, ",\"call\":");
  p = std::to_chars(p, p + kJsonNumberBytes, call).ptr;
  p = CopyBytes(p, show_log ? std::string_view(",\"show_log\":true,\"text\":")
                            : std::string_view(",\"show_log\":false,\"text\":"));
  records_.Commit(p);
  AppendJsonString(records_, text);
  records_.Append("}\n");
  TextRecordDone(start);
}

void Transcript::AddDrawing(const sim::DrawingNote& note, int64_t t_ms, std::optional<int64_t> call,
                            const Redactor& redactor, std::string_view trader) {
  AddDrawings(std::span<const sim::DrawingNote>(&note, 1), t_ms, call, redactor, trader);
}

void Transcript::AddDrawings(std::span<const sim::DrawingNote> notes, int64_t t_ms,
                             std::optional<int64_t> call, const Redactor& redactor,
                             std::string_view trader) {
  if (notes.empty()) return;
  std::string masked;
  for (const sim::DrawingNote& note : notes) {
    std::string_view text = note.text;
    if (!text.empty() && redactor.Masks(text)) {
      masked = redactor.Text(text);
      text = masked;
    }
    AppendDrawingRecord(records_, note, t_ms, call, trader, text);
    ++line_count_;
  }
  RecordsAdded();
}

void Transcript::RecordsAdded() {
  if (sink_ == nullptr) {
    Format(records_.view());
    records_.Clear();
    return;
  }
  if (records_.size() >= kBatchBytes) {
    if (worker_ == nullptr) {
      worker_ =
          std::make_unique<BufferWorker>([this](std::string_view records) { Format(records); });
    }
    worker_->Hand(records_.storage(), records_.size());
    records_.Clear();
    // The storage handed back (none the first time) holds a full batch and a record or two more.
    records_.Reserve(kBatchBytes + kBatchBytes / 8);
  }
}

void Transcript::FormatDrawing(std::string_view& records) {
  const DrawingRecordView record = TakeDrawingRecord(records);
  const DrawingFields& fields = record.fields;
  const std::string_view trader = record.trader;
  const std::optional<int64_t> call =
      fields.has_call ? std::optional<int64_t>(fields.call) : std::nullopt;
  // The lines of one host routine share their moment, call and trader: their start is written
  // once.
  if (!prefix_known_ || fields.t_ms != prefix_t_ms_ || call != prefix_call_ ||
      trader != prefix_trader_) {
    prefix_.Clear();
    AppendDrawingPrefix(prefix_, numbers_, fields.t_ms, call, trader);
    prefix_t_ms_ = fields.t_ms;
    prefix_call_ = call;
    prefix_trader_.assign(trader);
    prefix_known_ = true;
  }
  AppendDrawingLine(out_, prefix_.view(), numbers_, fields, record.text);
}

void Transcript::Format(std::string_view records) {
  while (!records.empty()) {
    if (TakeRecordTag(records) == kTextRecord) {
      out_.Append(TakeTextRecord(records));
    } else {
      FormatDrawing(records);
    }
    if (sink_ == nullptr) {
      // Kept without its line end.
      lines_.emplace_back(out_.view().substr(0, out_.size() - 1));
      out_.Clear();
    } else if (out_.size() >= kBufferBytes) {
      sink_->write(out_.view().data(), static_cast<std::streamsize>(out_.size()));
      out_.Clear();
    }
  }
}

void Transcript::Flush() {
  if (sink_ == nullptr) return;
  if (worker_ != nullptr) worker_->Wait();
  Format(records_.view());
  records_.Clear();
  if (!out_.empty()) {
    sink_->write(out_.view().data(), static_cast<std::streamsize>(out_.size()));
    out_.Clear();
  }
  sink_->flush();
}

}  // namespace corvane::runner
