// transcript_records.h - the compact records of transcript lines, which the session's thread puts
// down as the session goes and the transcript's worker formats: a text record is its tag, the
// size of its line and the line; a drawing record is its tag, the note's members with the line's
// moment, call and trader (DrawingFields), then the trader's name and the drawing's masked text.
//
// Part of the session runner's transcript (runner/transcript/), used inside it only; changed by
// whoever maintains the session runner.
#ifndef CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_RECORDS_H
#define CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_RECORDS_H

#include <cstddef>
#include <cstdint>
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

// A text record begun at the end of `records`, with `room` bytes after its head ready to be
// written (to be committed by the caller); `start` is where it begins. EndTextRecord writes its
// size once the line is in.
char* BeginTextRecord(LineBuffer& records, size_t room, size_t& start);
void EndTextRecord(LineBuffer& records, size_t start);

// Puts down the record of a drawing note's line; `text` is the note's text, masked already.
void AppendDrawingRecord(LineBuffer& records, const sim::DrawingNote& note, int64_t t_ms,
                         std::optional<int64_t> call, std::string_view trader,
                         std::string_view text);

// The tag of the record at the front of `records`, taken off.
char TakeRecordTag(std::string_view& records);
// The line of a text record, after its tag, taken off.
std::string_view TakeTextRecord(std::string_view& records);
// A drawing record, after its tag, taken off; its trader and text point into `records`.
struct DrawingRecordView {
  DrawingFields fields;
  std::string_view trader;
  std::string_view text;
};
DrawingRecordView TakeDrawingRecord(std::string_view& records);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_RECORDS_H
