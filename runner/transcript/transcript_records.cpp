// transcript_records.cpp - the records of transcript lines, put down and taken again.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#include "runner/transcript/transcript_records.h"

#include <cstring>

namespace corvane::runner {

// Records where the record begins, then writes only the tag; the size after it stays unset. The
// caller writes the line at the returned pointer, commits the head along with the line, and passes
// the same `start` to EndTextRecord.
char* BeginTextRecord(LineBuffer& records, size_t room, size_t& start) {
  start = records.size();
  char* p = records.Room(1 + sizeof(uint32_t) + room);
  *p = kTextRecord;
  return p + 1 + sizeof(uint32_t);
}

// Works the line's size back from what has been committed, so it must run before anything else is
// appended. With `start` 100 and 20 bytes of line, the buffer ends at 125, and 125 - 100 - 5 = 20
// goes in at offset 101.
void EndTextRecord(LineBuffer& records, size_t start) {
  const auto size = static_cast<uint32_t>(records.size() - start - 1 - sizeof(uint32_t));
  records.Overwrite(start + 1, &size, sizeof size);
}

void AppendDrawingRecord(LineBuffer& records, const sim::DrawingNote& note, int64_t t_ms,
                         std::optional<int64_t> call, std::string_view trader,
                         std::string_view text) {
  DrawingFields fields{};
  fields.t_ms = t_ms;
  // A missing call is stored as 0, so only `has_call` tells it from a real call 0.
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
  // Room for the whole record is asked for once, as `p` runs on through all the copies below.
  char* p = records.Room(1 + sizeof fields + trader.size() + text.size());
  *p++ = kDrawingRecord;
  std::memcpy(p, &fields, sizeof fields);
  p += sizeof fields;
  p = CopyBytes(p, trader);
  records.Commit(CopyBytes(p, text));
}

// `records` must not be empty. The tag decides which of the two functions below has to take the
// rest.
char TakeRecordTag(std::string_view& records) {
  const char tag = records.front();
  records.remove_prefix(1);
  return tag;
}

std::string_view TakeTextRecord(std::string_view& records) {
  uint32_t size = 0;
  // Copied rather than read through a pointer, since after a one-byte tag the size may be
  // unaligned.
  std::memcpy(&size, records.data(), sizeof size);
  records.remove_prefix(sizeof size);
  const std::string_view line = records.substr(0, size);
  records.remove_prefix(size);
  return line;
}

// Takes the parts in the order AppendDrawingRecord put them down. The sizes are not checked
// against what is left, so the record must be complete, and its bytes must outlive the views.
DrawingRecordView TakeDrawingRecord(std::string_view& records) {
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
