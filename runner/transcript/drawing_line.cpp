// drawing_line.cpp - a drawing line written straight into text.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#include "runner/transcript/drawing_line.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "runner/transcript/json_text.h"
#include "runner/transcript/transcript_values.h"

namespace corvane::runner {

namespace {

// Writes into a room of a line buffer; Done keeps what was written.
class Writer {
 public:
  // Room is asked for once, and the methods below write through `p_` without checking it: `most`
  // must cover everything written before Done.
  Writer(LineBuffer& out, size_t most) : out_(out), p_(out.Room(most)) {}
  void Done() { out_.Commit(p_); }

  template <size_t N>
  void Literal(const char (&text)[N]) {
    // N counts the closing zero byte, which must not reach the line: "null" has N = 5 and copies 4
    // bytes.
    std::memcpy(p_, text, N - 1);
    p_ += N - 1;
  }
  void Text(std::string_view text) { p_ = CopyBytes(p_, text); }
  void Char(char c) { *p_++ = c; }
  // The error code of to_chars is not looked at, so kJsonNumberBytes has to hold the longest
  // int64_t, 20 characters with its sign.
  void Integer(int64_t value) { p_ = std::to_chars(p_, p_ + kJsonNumberBytes, value).ptr; }
  // The value ColorJson gives.
  void Color(uint32_t color) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (color == kNoColor) {
      Literal("null");
      return;
    }
    *p_++ = '"';
    // With a top byte set, all eight digits are written, highest first.
    if ((color & 0xFF000000u) != 0) {
      *p_++ = '0';
      *p_++ = 'x';
      for (int shift = 28; shift >= 0; shift -= 4) *p_++ = kHex[(color >> shift) & 0xF];
    } else {
      *p_++ = '#';
      // Red sits in the lowest byte, so going up by bytes gives RGB order: 0x00FF8000 becomes
      // "#0080FF".
      for (int shift = 0; shift <= 16; shift += 8) {
        *p_++ = kHex[(color >> (shift + 4)) & 0xF];
        *p_++ = kHex[(color >> shift) & 0xF];
      }
    }
    *p_++ = '"';
  }

 private:
  LineBuffer& out_;
  char* p_;
};

// The fields of a drawing line other than its start and its text take fewer bytes than this.
constexpr size_t kFixedFieldBytes = 512;

}  // namespace

// Opens the JSON object and leaves it open for AppendDrawingLine to close. Nothing here depends on
// the drawing, so one prefix serves all lines of the same time, call and trader.
void AppendDrawingPrefix(LineBuffer& out, NumberTexts& numbers, int64_t t_ms,
                         std::optional<int64_t> call, std::string_view trader) {
  out.Append("{\"t\":");
  out.Append(numbers.Double(static_cast<double>(t_ms) / 1000.0));
  out.Append(",\"type\":\"drawing\"");
  if (!trader.empty()) {
    // A session of several traders: the name comes right after the type.
    out.Append(",\"trader\":");
    AppendJsonString(out, trader);
  }
  if (call.has_value()) {
    out.Append(",\"call\":");
    char* p = out.Room(kJsonNumberBytes);
    out.Commit(std::to_chars(p, p + kJsonNumberBytes, *call).ptr);
  }
}

void AppendDrawingLine(LineBuffer& out, std::string_view prefix, NumberTexts& numbers,
                       const DrawingFields& event, std::string_view text) {
  // `text` is not counted in this room, as its length has no bound here; it is appended apart,
  // further down.
  Writer w(out, kFixedFieldBytes + prefix.size());
  w.Text(prefix);
  switch (static_cast<sim::DrawingEventKind>(event.kind)) {
    case sim::DrawingEventKind::Added:
      w.Literal(",\"kind\":\"added\"");
      break;
    case sim::DrawingEventKind::Changed:
      w.Literal(",\"kind\":\"changed\"");
      break;
    case sim::DrawingEventKind::Deleted:
      w.Literal(",\"kind\":\"deleted\"");
      break;
  }
  // Every actor but the study is written as the user.
  if (static_cast<sim::Actor>(event.actor) == sim::Actor::Study) {
    w.Literal(",\"actor\":\"study\",\"chart\":");
  } else {
    w.Literal(",\"actor\":\"user\",\"chart\":");
  }
  w.Integer(event.chart);
  w.Literal(",\"number\":");
  w.Integer(event.number);
  switch (event.shape_kind) {
    case ShapeKindHorizontalLine:
      w.Literal(",\"shape\":\"line\"");
      break;
    case ShapeKindText:
      w.Literal(",\"shape\":\"text\"");
      break;
    case ShapeKindRectangle:
      w.Literal(",\"shape\":\"rectangle\"");
      break;
    default:
      w.Literal(",\"shape\":");
      w.Integer(event.shape_kind);
  }
  w.Literal(",\"start_price\":");
  w.Text(numbers.Price(event.start_price));
  // Compared as bits, so that just the one reset pattern leaves the field out; a float comparison
  // would never match a NaN.
  if (std::bit_cast<uint32_t>(event.end_price) != kResetPriceBits) {
    w.Literal(",\"end_price\":");
    w.Text(numbers.Price(event.end_price));
  }
  // A time of 0.0 counts as not given, and its field is left out.
  if (event.start_time != 0.0) {
    w.Literal(",\"start_time\":");
    w.Text(numbers.Double(event.start_time));
  }
  if (event.end_time != 0.0) {
    w.Literal(",\"end_time\":");
    w.Text(numbers.Double(event.end_time));
  }
  w.Literal(",\"main_color\":");
  w.Color(event.main_color);
  // Unlike the main colour, which is written as null when there is none, a missing second colour
  // drops its field.
  if (event.second_color != kNoColor) {
    w.Literal(",\"second_color\":");
    w.Color(event.second_color);
  }
  // Only exactly 1 is hidden; other values are written as false.
  if (event.hidden == 1) {
    w.Literal(",\"hidden\":true");
  } else {
    w.Literal(",\"hidden\":false");
  }
  if (!text.empty()) w.Literal(",\"text\":");
  // What is written so far must be committed before AppendJsonString adds to the same buffer.
  w.Done();
  if (!text.empty()) AppendJsonString(out, text);
  // A new Writer, since the old pointer ends before the text. The 16 bytes cover the key (13) and
  // the closing brace with its newline (2).
  Writer end(out, kJsonNumberBytes + 16);
  if (event.font_size != -1) {
    end.Literal(",\"font_size\":");
    end.Integer(event.font_size);
  }
  end.Literal("}\n");
  end.Done();
}

}  // namespace corvane::runner
