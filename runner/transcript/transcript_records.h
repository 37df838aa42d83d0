// transcript_records.h - the compact records of transcript lines, which the session's thread puts
// down as the session goes and the transcript's worker formats: a text record is its tag, the
// size of its line and the line; a drawing record is its tag, the note's members with the line's
// moment, call and trader (DrawingFields), then the trader's name and the drawing's masked text.
//
// Part of the session runner's transcript (runner/transcript/), used inside it only; changed by
// whoever maintains the session runner. Inline: they are put down and taken millions of times in
// a long session.
#ifndef CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_RECORDS_H
#define CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "runner/transcript/line_buffer.h"
#include "simhost/chartbook.h"

namespace corvane::runner {

// The tags of the records: a line of text, a drawing line.
inline constexpr char kTextRecord = 'T';
inline constexpr char kDrawingRecord = 'D';

// A drawing line as a record holds it: its moment, call and trader, the drawing's members other
// than its text, and the sizes of the trader's name and the (masked) text that follow it.
struct DrawingFields {
  int64_t t_ms;
  int64_t call;
  uint32_t trader_size;
  uint32_t text_size;
  double start_time;
  double end_time;
  int32_t chart;
  int32_t number;
  int32_t shape_kind;
  int32_t font_size;
  float start_price;
  float end_price;
  uint32_t main_color;
  uint32_t second_color;
  int16_t hidden;
  uint8_t kind;
  uint8_t actor;
  bool has_call;
};

// A drawing record taken off the front of the records; its trader and text point into them.
struct DrawingRecordView {
  DrawingFields fields;
  std::string_view trader;
  std::string_view text;
};

// A text record begun at the end of `records`, with `room` bytes after its head ready to be
// written (to be committed by the caller); `start` is where it begins. EndTextRecord writes its
// size once the line is in.
inline char* BeginTextRecord(LineBuffer& records, size_t room, size_t& start) {
  start = records.size();
  char* p = records.Room(1 + sizeof(uint32_t) + room);
  *p = kTextRecord;
  return p + 1 + sizeof(uint32_t);
}

inline void EndTextRecord(LineBuffer& records, size_t start) {
  const auto size = static_cast<uint32_t>(records.size() - start - 1 - sizeof(uint32_t));
  records.Overwrite(start + 1, &size, sizeof size);
}

// Puts down the record of a drawing note's line; `text` is the note's text, masked already.
inline void AppendDrawingRecord(LineBuffer& records, const sim::DrawingNote& note, int64_t t_ms,
                                std::optional<int64_t> call, std::string_view trader,
                                std::string_view text) {
  DrawingFields fields{};
  fields.t_ms = t_ms;
  fields.call = call.value_or(0);
  fields.has_call = call.has_value();
  fields.trader_size = static_cast<uint32_t>(trader.size());
  fields.text_size = static_cast<uint32_t>(text.size());
  fields.kind = static_cast<uint8_t>(note.kind);
  fields.actor = static_cast<uint8_t>(note.actor);
  fields.chart = note.chart;
  fields.number = note.number;
  fields.shape_kind = note.shape_kind;
  fields.start_price = note.start_price;
  fields.end_price = note.end_price;
  fields.start_time = note.start_time;
  fields.end_time = note.end_time;
  fields.main_color = note.main_color;
  fields.second_color = note.second_color;
  fields.hidden = note.hidden;
  fields.font_size = note.font_size;
  char* p = records.Room(1 + sizeof fields + trader.size() + text.size());
  *p++ = kDrawingRecord;
  std::memcpy(p, &fields, sizeof fields);
  p += sizeof fields;
  p = CopyBytes(p, trader);
  records.Commit(CopyBytes(p, text));
}

// The tag of the record at the front of `records`, taken off.
inline char TakeRecordTag(std::string_view& records) {
  const char tag = records.front();
  records.remove_prefix(1);
  return tag;
}

// The line of a text record, after its tag, taken off.
inline std::string_view TakeTextRecord(std::string_view& records) {
  uint32_t size = 0;
  std::memcpy(&size, records.data(), sizeof size);
  records.remove_prefix(sizeof size);
  const std::string_view line = records.substr(0, size);
  records.remove_prefix(size);
  return line;
}

// A drawing record, after its tag, taken off.
inline DrawingRecordView TakeDrawingRecord(std::string_view& records) {
  DrawingRecordView record;
  std::memcpy(&record.fields, records.data(), sizeof record.fields);
  records.remove_prefix(sizeof record.fields);
  record.trader = records.substr(0, record.fields.trader_size);
  records.remove_prefix(record.fields.trader_size);
  record.text = records.substr(0, record.fields.text_size);
  records.remove_prefix(record.fields.text_size);
  return record;
}

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_RECORDS_H
