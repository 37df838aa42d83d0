// trade_report.cpp - building the T records of the trade data report.
#include "exchange/trade_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "host/date_time.h"
#include "host/fill_bytes.h"
#include "host/records.h"
#include "host/text_buffer.h"
#include "host/text_format.h"

namespace corvane {
namespace {

void ClearTable(int32_t* table) {
  if (table != nullptr) FillWords<kTableBytes>(table, 0);
}

constexpr const char* kNumbersTooLong =
    "Trade report: fill %d can never be sent, its numbers are too long for a trade record.";
constexpr const char* kTextsCut =
    "Trade report: fill %d is sent with its order texts cut to fit a trade record.";
constexpr const char* kBeyondTable =
    "Trade report: fill %d and the fills after it can never be sent, the study keeps track of "
    "128 fills.";

// A record assembled piece by piece before it goes into the data text as a whole. Four pieces
// of at most kMaxRecordPiece characters always fit an empty data text. The pieces are formatted
// straight into the record, on the stack.
class RecordBuilder {
 public:
  RecordBuilder() { chars_[0] = '\0'; }

  // Appends a formatted piece. Gives false for a piece longer than a piece may be, which then
  // leaves the record as it was.
  bool Add(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    va_list args;
    va_start(args, format);
    const int32_t k = FormatV(chars_ + length_, kMaxRecordPiece + 1, format, args);
    va_end(args);
    if (k < 0 || k > kMaxRecordPiece) {
      chars_[length_] = '\0';
      return false;
    }
    length_ += static_cast<size_t>(k);
    return true;
  }
  const char* text() const {
    return chars_;
  }

 private:
  char chars_[4 * kMaxRecordPiece + 1];
  size_t length_ = 0;
};

// A copy of at most `count` (at most kMaxRecordPiece) characters of an order text with the
// record separators replaced.
struct CleanText {
  CleanText(const char* source, size_t count) {
    size_t n = 0;
    while (n < count && n < static_cast<size_t>(kMaxRecordPiece) && source[n] != '\0') {
      chars[n] = source[n];
      ++n;
    }
    chars[n] = '\0';
    ReplaceSeparators(chars);
  }
  char chars[kMaxRecordPiece + 1];
};

size_t BoundedLength(const char* text, size_t bound) {
  size_t n = 0;
  while (n <= bound && text[n] != '\0') ++n;
  return n;
}

// Logs `format` with the fill's index; false when the line could not be made.
bool LogFill(const StudyCall& call, const char* format, int32_t index) {
  ScopedText line;
  FormatText(line.buffer(), format, index);
  if (line.buffer().Changed == 0) return false;
  call.Log(line.text(), 0);
  return true;
}

// The order part of a T record: "%d^%d^%s^%s:" with both texts cut, when they must be, so that
// the piece fits kMaxRecordPiece. Gives false when the piece does not fit the record; `cut` says
// whether a text was cut.
bool AddOrderPiece(RecordBuilder& record, int32_t order_index, const OrderRecord& order,
                   bool& cut) {
  char frame[64];
  const int32_t frame_length = Format(frame, sizeof frame, "%d^%d^^:", order_index, order.Integer1);
  if (frame_length < 0 || frame_length > kMaxRecordPiece) return false;
  const size_t room = static_cast<size_t>(kMaxRecordPiece - frame_length);
  const char* text1 = TextOf(order.Text1);
  const char* text2 = TextOf(order.Text2);
  const size_t length1 = BoundedLength(text1, room);
  const size_t length2 = BoundedLength(text2, room);
  // Each text keeps at least half the room, and the share the other leaves unused on top.
  const size_t share1 = std::max(room / 2, room - std::min(length2, room));
  const size_t keep1 = std::min(length1, share1);
  const size_t keep2 = std::min(length2, room - keep1);
  cut = keep1 < length1 || keep2 < length2;
  const CleanText clean1(text1, keep1);
  const CleanText clean2(text2, keep2);
  return record.Add("%d^%d^%s^%s:", order_index, order.Integer1, clean2.chars, clean1.chars);
}

// The date-time piece of a T record.
bool AddDateTime(RecordBuilder& record, DateTimeValue value) {
  SplitFields f;
  int32_t millisecond = -1;
  SplitDateTime(value, f, millisecond);
  return record.Add("%04d%02d%02d%02d%02d%02d^", f.year, f.month, f.day, f.hour, f.minute,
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
  for (int64_t i = start; i < sc.FillCount(&sc); ++i) {
    const int64_t slot_number = i - start;
    const auto index = static_cast<int32_t>(i);
    // A fill beyond the tables' entries has no acknowledgement flag and is never reported; the
    // user is told once, until the host's list is back within the tables.
    if (slot_number >= kTableEntries) {
      int32_t& logged = *sc.PersistentInt(&sc, slot::kFillsBeyondTableLogged);
      if (logged == 0 && LogFill(call, kBeyondTable, index)) logged = 1;
      break;
    }
    const auto s = static_cast<int32_t>(slot_number);
    int32_t& flag = state.fill_ack_flags[s];
    if (flag == kFillAcknowledged || flag == kFillNeverSent) continue;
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

    // A piece too long for a record makes the fill one that can never be sent.
    RecordBuilder record;
    // Every piece is made (and the host asked for what it needs) even after one did not fit.
    bool fits = record.Add("T^%d^%d^%d^%d^%d^%.2f^%.2f^%.2f^", s, index, fill.Integer1,
                           fill.Integer2, fill.Integer3, fill.Number1, fill.Number2, fill.Number3);
    fits = AddDateTime(record, sc.ConvertTimeZone(&sc, fill.DateTime, kCentralTimeRule)) && fits;
    fits =
        AddDateTime(record, sc.ConvertTimeZone(&sc, fill.SecondDateTime, kCentralTimeRule)) && fits;
    // A fill that matched no order in this report is sent without an order, never with the order
    // of an earlier match.
    const int32_t order_index = state.fill_order_map[s];
    ReleaseOrderRecord(order);
    order = MakeOrderRecord();
    bool cut = false;
    if (matched && sc.ReadOrder(&sc, order_index, &order) != 0) {
      fits = AddOrderPiece(record, order_index, order, cut) && fits;
    } else {
      fits = record.Add(":") && fits;
    }
    ReleaseOrderRecord(order);
    if (!fits) {
      if (LogFill(call, kNumbersTooLong, index)) flag = kFillNeverSent;
      continue;
    }
    if (cut && flag != kFillSentCut && LogFill(call, kTextsCut, index)) flag = kFillSentCut;
    // A record that does not fit the rest of the data text stops the report; the remaining fills
    // wait for a later one.
    if (!data.Append(record.text())) return;
  }
  // Every fill the host holds is within the tables again: a later overflow is told anew.
  if (sc.FillCount(&sc) - start <= kTableEntries) {
    int32_t& logged = *sc.PersistentInt(&sc, slot::kFillsBeyondTableLogged);
    if (logged != 0) logged = 0;
  }
}

}  // namespace corvane
