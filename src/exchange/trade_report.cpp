// trade_report.cpp - building the T records of the trade data report.
#include "exchange/trade_report.h"

#include <cmath>
#include <cstring>

#include "host/date_time.h"
#include "host/records.h"
#include "host/text_buffer.h"

namespace corvane {
namespace {

void ClearTable(int32_t* table) {
  if (table != nullptr) std::memset(table, 0, kTableBytes);
}

// A record assembled piece by piece before it goes into the data text as a whole. Four pieces
// of at most kMaxRecordPiece characters always fit an empty data text.
class RecordBuilder {
 public:
  // Appends a formatted piece; a piece longer than a piece may be marks the record unsendable.
  void Add(const TextBuffer& piece) {
    const char* text = TextOf(piece);
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kMaxRecordPiece)) {
      sendable_ = false;
      return;
    }
    std::memcpy(chars_ + length_, text, n);
    length_ += n;
    chars_[length_] = '\0';
  }
  bool sendable() const { return sendable_; }
  const char* text() const { return chars_; }

 private:
  char chars_[4 * kMaxRecordPiece + 1] = {};
  size_t length_ = 0;
  bool sendable_ = true;
};

// A copy of an order text with the record separators replaced.
void CleanText(const TextBuffer& source, TextBuffer& out) {
  AssignText(out, TextOf(source));
  if (out.Owned != 0) ReplaceSeparators(const_cast<char*>(out.Chars));
}

void FormatDateTime(TextBuffer& piece, DateTimeValue value) {
  SplitFields f;
  int32_t millisecond = -1;
  SplitDateTime(value, f, millisecond);
  FormatText(piece, "%04d%02d%02d%02d%02d%02d^", f.year, f.month, f.day, f.hour, f.minute,
             f.second);
}

bool WithinHalfSecond(DateTimeValue a, DateTimeValue b) {
  return std::fabs(a - b) < kHalfSecond;
}

}  // namespace

void ResetFillTracking(const StudyCall& call) {
  StudyContext& sc = call.sc;
  if (sc.FillCount(&sc) == 0) {
    *call.state.fill_start_index = 0;
    ClearTable(call.state.fill_ack_flags);
  }
  if (sc.OrderCount(&sc) == 0) {
    *call.state.order_start_index = 0;
    ClearTable(call.state.fill_order_map);
  }
}

void AppendTradeRecords(const StudyCall& call, DataBuffer& data) {
  StudyContext& sc = call.sc;
  PersistentState& state = call.state;
  if (state.fill_ack_flags == nullptr || state.fill_order_map == nullptr) return;
  FillRecord fill{};
  const int64_t start = *state.fill_start_index;
  // No order has a negative index: a start index below 0 (a slot value the host handed back out
  // of range) searches from order 0 instead of through the whole negative range.
  const int64_t first_order = *state.order_start_index > 0 ? *state.order_start_index : 0;
  ScopedText piece;
  for (int64_t i = start; i < sc.FillCount(&sc); ++i) {
    const int64_t slot_number = i - start;
    // A fill beyond the tables' entries has no acknowledgement flag and is not reported.
    if (slot_number >= kTableEntries) break;
    const auto s = static_cast<int32_t>(slot_number);
    const auto index = static_cast<int32_t>(i);
    if (state.fill_ack_flags[s] == 1) continue;
    if (sc.ReadFill(&sc, index, &fill) == 0) continue;

    OrderRecord order = MakeOrderRecord();
    bool matched = false;
    for (int64_t j = first_order; j < sc.OrderCount(&sc); ++j) {
      ReleaseOrderRecord(order);
      order = MakeOrderRecord();
      if (sc.ReadOrder(&sc, static_cast<int32_t>(j), &order) != 0 &&
          WithinHalfSecond(order.DateTime, fill.DateTime)) {
        state.fill_order_map[s] = static_cast<int32_t>(j);
        matched = true;
        break;
      }
    }

    SplitFields local;
    int32_t millisecond = -1;
    SplitDateTime(fill.SecondDateTime, local, millisecond);
    if (local.hour == 0 && local.minute == 0 && local.second == 0) {
      ReleaseOrderRecord(order);
      continue;
    }

    RecordBuilder record;
    FormatText(piece.buffer(), "T^%d^%d^%d^%d^%d^%.2f^%.2f^%.2f^", s, index, fill.Integer1,
               fill.Integer2, fill.Integer3, fill.Number1, fill.Number2, fill.Number3);
    record.Add(piece.buffer());
    FormatDateTime(piece.buffer(), sc.ConvertTimeZone(&sc, fill.DateTime, kCentralTimeRule));
    record.Add(piece.buffer());
    FormatDateTime(piece.buffer(), sc.ConvertTimeZone(&sc, fill.SecondDateTime, kCentralTimeRule));
    record.Add(piece.buffer());
    // A fill that matched no order in this report is sent without an order, never with the order
    // of an earlier match.
    const int32_t order_index = state.fill_order_map[s];
    ReleaseOrderRecord(order);
    order = MakeOrderRecord();
    if (matched && sc.ReadOrder(&sc, order_index, &order) != 0) {
      ScopedText text1;
      ScopedText text2;
      CleanText(order.Text1, text1.buffer());
      CleanText(order.Text2, text2.buffer());
      FormatText(piece.buffer(), "%d^%d^%s^%s:", order_index, order.Integer1, text2.text(),
                 text1.text());
    } else {
      FormatText(piece.buffer(), ":");
    }
    record.Add(piece.buffer());
    ReleaseOrderRecord(order);
    // A record with a piece too long to send can never be sent: it is passed over so that the
    // fills behind it are not held back for good. A record that does not fit the rest of the data
    // text stops the report; the remaining fills wait for a later one.
    if (!record.sendable()) continue;
    if (!data.Append(record.text())) break;
  }
}

}  // namespace corvane
