// exchange_session.h - a study session for the tests of the exchange with the zone service: the
// study fixture with helpers to reach the next due tick, read what was sent and logged, and build
// the user's fills.
//
// Test support; changed by whoever maintains the study's tests of the exchange.
#ifndef CORVANE_TESTS_SUPPORT_EXCHANGE_SESSION_H
#define CORVANE_TESTS_SUPPORT_EXCHANGE_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/service_url.h"
#include "simhost/time_zone.h"
#include "support/study_fixture.h"

namespace corvane::testing {

using Reply = sim::ScriptedTransport::Reply;

// US Central time as the study names it to the host.
inline constexpr const char* kCentralTime = "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00";

// Keys of the persistent slots the exchange reads and writes.
enum SlotKey : int32_t {
  kAppliedLineCountSlot = 2,
  kRequestStateSlot = 4,
  kRequestKindSlot = 5,
  kFillStartIndexSlot = 7,
  kOrderStartIndexSlot = 8,
  kCopyCountSlot = 9,
  kCopyChartSlot = 10,
  kRequestCounterSlot = 11,
};
inline constexpr int32_t kNextRequestTimeSlot = 1;  // the double
inline constexpr int32_t kAckFlagsTable = 1;        // pointer keys
inline constexpr int32_t kOrderMapTable = 2;

inline constexpr DateTimeValue kSecond = 1.0 / 86400.0;
inline constexpr DateTimeValue kHalfSecondValue = 0.5 / 86400.0;

// The data text of the zone data request the session's chart gives before anything is changed:
// one line a side at the creation prices (last price 100), no price index, instrument XYZ.
inline constexpr const char* kDefaultZoneData = ":B^98.00:S^102.00:P^:M^XYZ:V^003:";

// A fill as the host reports it. The default is the fill of the T record example in
// exchange/trade_report.h: its date-times are 8 March 2024 14:05:09 and 14:05:10 Central time
// (standard time, UTC-6), written in the stand-in host's own zone, UTC.
struct FillValues {
  DateTimeValue date_time = sim::MakeDateTime(2024, 3, 8, 20, 5, 9);
  DateTimeValue second_date_time = sim::MakeDateTime(2024, 3, 8, 20, 5, 10);
  int32_t integer1 = 1;
  int32_t integer2 = 5;
  int32_t integer3 = 2;
  double number1 = 98.5;
  double number2 = 1.0;
  double number3 = 0.25;

  FillRecord Record() const {
    FillRecord fill{};
    fill.DateTime = date_time;
    fill.SecondDateTime = second_date_time;
    fill.Integer1 = integer1;
    fill.Integer2 = integer2;
    fill.Integer3 = integer3;
    fill.Number1 = number1;
    fill.Number2 = number2;
    fill.Number3 = number3;
    return fill;
  }
};

// A fill that is not reportable yet: its second date-time carries no time of day.
inline FillRecord UnreportableFill() {
  FillValues values;
  values.second_date_time = 0.0;
  return values.Record();
}

// An order placed at `at`.
inline sim::Order OrderAt(DateTimeValue at, int32_t integer1 = 7, std::string text2 = "abc",
                          std::string text1 = "def") {
  sim::Order order;
  order.text1 = std::move(text1);
  order.text2 = std::move(text2);
  order.integer1 = integer1;
  order.date_time = at;
  return order;
}

// Splits a text at every occurrence of `separator`, keeping empty pieces.
inline std::vector<std::string> SplitAll(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == separator) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// The records of a data text that starts with ":" and ends every record with ":".
inline std::vector<std::string> RecordsOf(const std::string& data) {
  std::vector<std::string> records = SplitAll(data, ':');
  if (!records.empty() && records.front().empty()) records.erase(records.begin());
  if (!records.empty() && records.back().empty()) records.pop_back();
  return records;
}

class ExchangeSession : public StudyFixture {
 public:
  explicit ExchangeSession(StudyEntry entry = StudyEntry::Linked, sim::SimHostOptions options = {})
      : StudyFixture(entry, std::move(options)) {}

  // The first processed tick: the first run at kSessionStart.
  void Start() { host().UpdateCall(); }

  // Whether a tick one second from now is due.
  bool NextTickIsDue() {
    const DateTimeValue next_now = host().now() + 1.0 / 86400.0;
    return next_now - host().PersistentDouble(kNextRequestTimeSlot) > kHalfSecondValue;
  }
  // Ticks a second at a time up to the tick before the next due tick; the next Tick() is due.
  void TickUpToDue() {
    for (int i = 0; i < 100 && !NextTickIsDue(); ++i) Tick();
    ASSERT_TRUE(NextTickIsDue());
  }

  // One whole exchange on the schedule: up to the due tick, the due tick with the request counter
  // planted at `counter` first (when given) and `reply` queued for its request, the answer tick
  // and the tick back to idle. Gives the index of the first log line of the answer tick. (The
  // counter before the due tick chooses the request: 0 or an even value a zone data request, an
  // odd value a trade data report when a fill is reportable.)
  size_t Exchange(Reply reply, std::optional<int32_t> counter = std::nullopt) {
    const size_t answer_lines = AnswerTick(std::move(reply), counter);
    Tick();
    return answer_lines;
  }
  // The same up to and including the answer tick.
  size_t AnswerTick(Reply reply, std::optional<int32_t> counter = std::nullopt) {
    TickUpToDue();
    if (counter.has_value()) host().PersistentInt(kRequestCounterSlot) = *counter;
    service().Queue(std::move(reply));
    Tick();
    const size_t answer_lines = host().log().size();
    Tick();
    return answer_lines;
  }

  // A due tick that builds a trade data report (the counter planted at 1 before it) with nothing
  // answered: gives the data text the report logged, ":" when it held no fill.
  std::string TradeReport() {
    TickUpToDue();
    host().PersistentInt(kRequestCounterSlot) = 1;
    const size_t from = host().log().size();
    service().Queue(Reply::NoAnswer());
    Tick();
    const std::string data = LoggedAfter("TRADE DATA REQUEST:", from);
    Ticks(2);
    return data;
  }

  // The log line that follows the first line `heading` from line `from` on, or "(none)".
  std::string LoggedAfter(const std::string& heading, size_t from = 0) {
    const std::vector<std::string> texts = host().LogTexts();
    for (size_t i = from; i + 1 < texts.size(); ++i) {
      if (texts[i] == heading) return texts[i + 1];
    }
    return "(none)";
  }
  size_t CountLogged(const std::string& text, size_t from = 0) {
    size_t count = 0;
    const std::vector<std::string> texts = host().LogTexts();
    for (size_t i = from; i < texts.size(); ++i) count += texts[i] == text ? 1 : 0;
    return count;
  }

  size_t RequestCount() { return service().requests().size(); }
  std::string LastUrl() {
    return service().requests().empty() ? std::string() : service().requests().back().url;
  }
  std::string LastSentData() { return sim::QueryValue(LastUrl(), "data").value_or("(none)"); }
  std::string LastSentType() { return sim::QueryValue(LastUrl(), "type").value_or("(none)"); }

  int32_t* AckFlags() { return static_cast<int32_t*>(host().PersistentPointer(kAckFlagsTable)); }
  int32_t* OrderMap() { return static_cast<int32_t*>(host().PersistentPointer(kOrderMapTable)); }
  // The slots whose acknowledgement flag is not 0.
  std::vector<int32_t> AcknowledgedSlots() {
    std::vector<int32_t> slots;
    const int32_t* flags = AckFlags();
    if (flags == nullptr) return slots;
    for (int32_t s = 0; s < 128; ++s) {
      if (flags[s] != 0) slots.push_back(s);
    }
    return slots;
  }

  // The drawing numbers of the zone rectangles in the study's chart.
  std::vector<int32_t> ZoneRectangles(int32_t chart = 0) {
    std::vector<int32_t> numbers;
    for (const sim::StoredDrawing* d : DrawingsOfShape(ShapeKindRectangle, chart)) {
      numbers.push_back(d->record.DrawingNumber);
    }
    return numbers;
  }
  std::vector<std::string> ZoneLabels(int32_t chart = 0) {
    std::vector<std::string> labels;
    for (const sim::StoredDrawing* d : DrawingsOfShape(ShapeKindText, chart)) {
      labels.push_back(d->text);
    }
    return labels;
  }
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_EXCHANGE_SESSION_H
