// transcript_values.cpp - the values of transcript lines, and a drawing event's line as a JSON
// value.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#include "runner/transcript/transcript_values.h"

#include <bit>
#include <charconv>
#include <string>

namespace corvane::runner {

namespace {

// A value outside the three enumerators falls out of the switch and gives "?".
const char* KindName(sim::DrawingEventKind kind) {
  switch (kind) {
    case sim::DrawingEventKind::Added:
      return "added";
    case sim::DrawingEventKind::Changed:
      return "changed";
    case sim::DrawingEventKind::Deleted:
      return "deleted";
  }
  return "?";
}

}  // namespace

Json SessionSeconds(int64_t ms) {
  return Json(static_cast<double>(ms) / 1000.0);
}

// Goes through text because widening directly would keep the float's rounding error: 98.3f prints
// as "98.3", which reads back as the double 98.3 rather than 98.30000305.
double PriceValue(float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0.0;
  const auto read = std::from_chars(buffer, written.ptr, widened);
  return read.ec != std::errc() ? static_cast<double>(value) : widened;  // inf or nan as it is
}

Json PriceJson(float value) {
  return Json(PriceValue(value));  // inf or nan: null
}

Json ColorJson(uint32_t color) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Has to come before the high-byte test, which this value would also meet and so be written as
  // hex text.
  if (color == kNoColor) return Json(nullptr);
  if ((color & 0xFF000000u) != 0) {
    std::string text = "0x";
    // Takes the highest four bits first and keeps leading zeros, so 0x01000000 becomes
    // "0x01000000".
    for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(color >> shift) & 0xF];
    return Json(text);
  }
  // Red is the lowest byte: 0x64C800 splits into red 00, green C8 and blue 64, giving "#00C864".
  const uint32_t red = color & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = (color >> 16) & 0xFF;
  std::string text = "#";
  for (const uint32_t part : {red, green, blue}) {
    text += kHex[part >> 4];
    text += kHex[part & 0xF];
  }
  return Json(text);
}

Json ShapeJson(int32_t shape_kind) {
  switch (shape_kind) {
    case ShapeKindHorizontalLine:
      return Json("line");
    case ShapeKindText:
      return Json("text");
    case ShapeKindRectangle:
      return Json("rectangle");
    default:
      return Json(shape_kind);
  }
}

Json DrawingEventJson(const sim::DrawingEvent& event, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader) {
  return DrawingEventJson(sim::NoteOf(event), t_ms, call, redactor, trader);
}

// Keys come out in the order they are set here, and the tests hold the lines of
// Transcript::AddDrawing to the same bytes, so a change to a key, its place or its condition must
// be made there too.
Json DrawingEventJson(const sim::DrawingNote& event, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader) {
  Json line;
  line["t"] = SessionSeconds(t_ms);
  line["type"] = "drawing";
  if (!trader.empty()) line["trader"] = std::string(trader);
  if (call.has_value()) line["call"] = *call;
  line["kind"] = KindName(event.kind);
  line["actor"] = event.actor == sim::Actor::Study ? "study" : "user";
  line["chart"] = event.chart;
  line["number"] = event.number;
  line["shape"] = ShapeJson(event.shape_kind);
  line["start_price"] = PriceJson(event.start_price);
  // Compares bits, so only the exact reset value is left out; an end price of 0 is still written.
  // The start price has no such test and appears even when reset.
  if (std::bit_cast<uint32_t>(event.end_price) != kResetPriceBits) {
    line["end_price"] = PriceJson(event.end_price);
  }
  if (event.start_time != 0.0) line["start_time"] = event.start_time;
  if (event.end_time != 0.0) line["end_time"] = event.end_time;
  line["main_color"] = ColorJson(event.main_color);
  if (event.second_color != kNoColor) line["second_color"] = ColorJson(event.second_color);
  // Only 1 counts as hidden; both 0 and the reset value -1 give false.
  line["hidden"] = event.hidden == 1;
  // The text is masked here, so the note must bring it unmasked, unlike AppendDrawingRecord, which
  // is given masked text.
  if (!event.text.empty()) line["text"] = redactor.Text(event.text);
  if (event.font_size != -1) line["font_size"] = event.font_size;
  return line;
}

}  // namespace corvane::runner
