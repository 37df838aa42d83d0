// Tests of the handling of the zone service's answers: the two status codes, zone data answers
// that replace the zones and renew the line copies, trade data answers that acknowledge fills,
// the splitting of records and fields, answers longer than the data buffer, and the separation
// of the two kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exchange_session.h"

namespace corvane::testing {
namespace {

// Each test starts an ExchangeSession on a simulated host, sets the counter that decides whether
// the next request is for zones or a trade report, and lets the service reply with a chosen text.
// The effects are then read back from the host: zone rectangles and labels, acknowledged slots,
// log lines and the request state. Exchange and AnswerTick return the log position from which the
// answer's own lines are read. Settings are changed before Start, and fills are added after it.
constexpr int32_t kZoneRequestNext = 2;  // a counter before the due tick that gives a zone request
constexpr int32_t kTradeReportNext = 1;  // ... and one that gives a trade data report
constexpr const char* kNotFound = "User not found. Please enter your password.";
constexpr const char* kNotSupported = "Indicator not supported. Please get a new version.";

// A session with one reportable fill in slot 0, one zone drawn and slot 3 acknowledged.
void StartWithAZoneAndAnAcknowledgement(ExchangeSession& study) {
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  // The fields are split at '^': kind, two prices, a further number, then 5, 10 and the percentage
  // 50. The label made from them is "50%[5/10]".
  study.Exchange(Reply::Answer("B^95^96^0^5^10^50:"), kZoneRequestNext);
  study.Exchange(Reply::Answer("T^3^1:"), kTradeReportNext);
  // An ASSERT leaves only the function it stands in, which must return void; the calling test is
  // not ended by it.
  ASSERT_EQ(study.ZoneRectangles().size(), 1u);
  ASSERT_EQ(study.AcknowledgedSlots(), std::vector<int32_t>{3});
}

// The codes are matched exactly, so a space, a ':' or lower case makes the answer ordinary data.
// The difference is visible: data logs a response line without opening the log, while a code logs
// its message and opens it.
TEST(StatusCodes, NfAndNsAsTheWholeAnswerShowTheirMessageAndChangeNothing) {
  struct Case {
    const char* answer;
    int32_t counter;
    const char* message;  // null: the answer is data
  } cases[] = {
      {"NF", kZoneRequestNext, kNotFound},     {"NF", kTradeReportNext, kNotFound},
      {"NS", kZoneRequestNext, kNotSupported}, {"NS", kTradeReportNext, kNotSupported},
      {"NF ", kZoneRequestNext, nullptr},      {"nf", kTradeReportNext, nullptr},
      {"ns", kZoneRequestNext, nullptr},       {" NS", kTradeReportNext, nullptr},
      {"NF:", kZoneRequestNext, nullptr},      {"NSNF", kTradeReportNext, nullptr},
  };
  for (const Case& c : cases) {
    const bool zone_kind = c.counter == kZoneRequestNext;
    SCOPED_TRACE(std::string("\"") + c.answer + "\" to a " +
                 (zone_kind ? "zone data request" : "trade data report"));
    ExchangeSession study;
    StartWithAZoneAndAnAcknowledgement(study);
    const std::vector<int32_t> zones = study.ZoneRectangles();
    const size_t from = study.AnswerTick(Reply::Answer(c.answer), c.counter);
    // The state is 2 on the tick that handles the answer and returns to 0 on the following one,
    // for codes and data alike.
    EXPECT_EQ(study.Slot(kRequestStateSlot), 2);
    ASSERT_EQ(study.host().log().size(), from + 1);
    const sim::LogLine& line = study.host().log().back();
    if (c.message != nullptr) {
      EXPECT_EQ(line.text, c.message);
      EXPECT_TRUE(line.show_log);
      EXPECT_EQ(study.ZoneRectangles(), zones);
    } else {
      EXPECT_EQ(line.text, (zone_kind ? "ZONE DATA RESPONSE: " : "TRADE DATA RESPONSE: ") +
                               std::string(c.answer));
      EXPECT_FALSE(line.show_log);
      // "NF " holds no usable record, yet as zone data it still replaces the zones, which leaves
      // none. As trade data it does not touch the one zone.
      EXPECT_EQ(study.ZoneRectangles().size(), zone_kind ? 0u : 1u);
    }
    EXPECT_EQ(study.AcknowledgedSlots(), std::vector<int32_t>{3});
    study.Tick();
    EXPECT_EQ(study.Slot(kRequestStateSlot), 0);
  }
}

// In "B^1.10^^0^12^20^60:" the empty field vanishes, leaving six fields instead of seven. The
// percentage is then missing and nothing is drawn. The rows also place the filter: 10 and 19
// percent are hidden, 20 is shown.
TEST(ZoneAnswers, ReplaceTheZonesAndRenewTheLineCopies) {
  struct Case {
    const char* why;
    const char* answer;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"only ':' holds no record", ":", {}},
      {"an empty-looking answer of separators", "^^:^^^", {}},
      {"every record below the filter", "B^95^96^0^5^10^10:S^105^106^0^1^10^19:", {}},
      {"a whole buy zone", "B^1.10^1.20^0^12^20^60:", {"60%[12/20]"}},
      {"an empty field moves the later ones forward", "B^1.10^^0^12^20^60:", {}},
      {"separators in a row count as one; the last record needs no ':'",
       "::B^95^96^0^5^10^50::S^^105^^106^0^^5^10^20",
       {"50%[5/10]", "20%[5/10]"}},
      {"fields after the percentage are ignored", "S^105^106^0^3^4^75^9^9:", {"75%[3/4]"}},
      {"three separators in a row count as one", ":::B^^^95^96^0^5^10^50:::", {"50%[5/10]"}},
      {"whole numbers saturate",
       "B^95^96^0^99999999999^-99999999999^60:",
       {"60%[2147483647/-2147483648]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    // The line copies go to this chart, so it must be open and chosen in the settings before the
    // study starts.
    study.host().OpenChart(3);
    study.host().ChangeSettingInteger(kCopyChart, 3);
    study.host().ChangeSettingYesNo(kCopyLines, true);
    study.Start();
    study.Exchange(Reply::Answer("B^90^91^0^1^2^90:"));
    const std::vector<int32_t> old_zones = study.ZoneRectangles();
    ASSERT_EQ(old_zones.size(), 1u);
    // Held by value, so that the old drawing numbers are still there to compare after the next
    // answer has changed the chart.
    const auto old_copies = study.host().Drawings(3);
    ASSERT_EQ(old_copies.size(), 2u) << "one copy of each shown line";

    const size_t from = study.Exchange(Reply::Answer(c.answer), kZoneRequestNext);
    EXPECT_EQ(study.LogFrom(from).at(0), "ZONE DATA RESPONSE: " + std::string(c.answer));
    EXPECT_EQ(study.ZoneLabels(), c.labels);
    EXPECT_EQ(study.ZoneRectangles().size(), c.labels.size());
    for (int32_t number : study.ZoneRectangles()) {
      // A new drawing number shows that the rectangle was deleted and drawn again, not moved.
      EXPECT_NE(number, old_zones[0]) << "the previous zone is removed";
    }
    EXPECT_EQ(study.DrawingsOfShape(ShapeKindHorizontalLine).size(), 12u) << "the lines stay";
    const auto& copies = study.host().Drawings(3);
    EXPECT_EQ(copies.size(), 2u);
    for (const auto& [number, drawing] : copies) {
      EXPECT_EQ(old_copies.count(number), 0u) << "the line copies are made afresh";
      EXPECT_EQ(drawing.record.ShapeKind, ShapeKindHorizontalLine);
    }
  }
}

TEST(Answers, EachKindTouchesOnlyItsOwnState) {
  ExchangeSession study;
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  study.Exchange(Reply::Answer("B^95^96^0^5^10^50:"), kZoneRequestNext);
  const std::vector<int32_t> zones = study.ZoneRectangles();
  ASSERT_EQ(zones.size(), 1u);

  // Both answers in this test mix zone and trade records. The kind of the request, not the letter
  // of the record, decides which are used: here only "T^0^1" counts.
  study.Exchange(Reply::Answer("B^80^81^0^5^10^90:T^0^1:"), kTradeReportNext);
  EXPECT_EQ(study.ZoneRectangles(), zones) << "a trade data answer leaves the zones";
  EXPECT_EQ(study.ZoneLabels(), std::vector<std::string>{"50%[5/10]"});
  EXPECT_EQ(study.AcknowledgedSlots(), std::vector<int32_t>{0});

  // As a zone data answer, only the B record counts. It replaces the 50% zone, while slots 1 and 2
  // stay unacknowledged.
  study.Exchange(Reply::Answer("T^1^1:T^2^1:B^70^71^0^1^1^99:"), kZoneRequestNext);
  EXPECT_EQ(study.AcknowledgedSlots(), std::vector<int32_t>{0})
      << "a zone data answer leaves the acknowledgements";
  EXPECT_EQ(study.ZoneLabels(), std::vector<std::string>{"99%[1/1]"});
}

TEST(Answers, AKindThatIsNeitherHandlesNothing) {
  for (int32_t kind : {0, 3, -1, 2147483647}) {
    SCOPED_TRACE(kind);
    ExchangeSession study;
    study.Start();
    study.TickUpToDue();
    // The reply has to be waiting before the tick that sends the request.
    study.service().Queue(Reply::Answer("B^95^96^0^5^10^50:T^0^1:"));
    study.Tick();
    // The kind is overwritten between the tick that sends the request and the tick that handles
    // the answer. The answer is still taken, as state 2 shows, but it draws, marks and logs
    // nothing.
    study.host().PersistentInt(kRequestKindSlot) = kind;
    const size_t from = study.host().log().size();
    study.Tick();
    EXPECT_EQ(study.Slot(kRequestStateSlot), 2);
    EXPECT_TRUE(study.LogFrom(from).empty());
    EXPECT_TRUE(study.ZoneRectangles().empty());
    EXPECT_TRUE(study.AcknowledgedSlots().empty());
  }
}

// A record counts when its first field is exactly "T", its slot is 0 to 127 and its third field
// reads as the whole number 1. Hence "1.9", "1x" and "1e0" acknowledge, while "0x1" reads as 0 and
// does not. A later 0 takes nothing back: "T^2^1:T^2^0:" leaves slot 2 marked.
TEST(TradeAnswers, MarkTheSlotsTheServiceAcknowledged) {
  struct Case {
    const char* answer;
    std::vector<int32_t> acknowledged;
  } cases[] = {
      {"T^3^1:T^4^0:", {3}},
      {"T^5^1", {5}},
      {"T^5^2:", {}},
      {"X^5^1:", {}},
      {"t^5^1:", {}},
      {"TT^5^1:", {}},
      {" T^5^1:", {}},
      {"T^5^1^9^9:", {5}},
      {"T^^5^^1:", {5}},
      {":::T^^^5^^^1:::", {5}},
      {"T^5:", {}},
      {"T:^^^:", {}},
      {"T^0^1:T^127^1:", {0, 127}},
      {"T^128^1:T^500^1:T^-1^1:T^99999999999^1:T^-99999999999^1:", {}},
      {"T^4294967301^1:T^6^4294967297:", {}},  // they saturate rather than wrap to 5 and 1
      {"T^5^01:T^6^+1:T^7^1.9:T^8^ 1:T^9^1x:T^ 10^1:", {5, 6, 7, 8, 9, 10}},
      {"T^11^-1:T^12^1e0:T^13^0x1:", {12}},
      {"T^2^1:T^2^0:", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ExchangeSession study;
    study.Start();
    // Only one fill is added, yet slots up to 127 are marked, so a slot can be acknowledged
    // without a fill of its own.
    study.host().AddFill(FillValues{}.Record());
    const size_t from = study.Exchange(Reply::Answer(c.answer), kTradeReportNext);
    EXPECT_EQ(study.LogFrom(from).at(0), "TRADE DATA RESPONSE: " + std::string(c.answer));
    EXPECT_EQ(study.AcknowledgedSlots(), c.acknowledged);
  }
}

// A zone record of 24 characters, and the same cut after its percentage's first digit.
const std::string kZoneRecord = "B^95.00^96.00^0^5^10^50:";
// 9 separators and 84 whole records: 2025 characters; the next record is cut at the bound.
std::string ZoneAnswerPrefix() {
  // The 9 separators add no record. They shift the 85th so that the bound falls between the two
  // digits of its percentage, where the cut text still looks like a complete record.
  std::string answer(9, ':');
  for (int i = 0; i < 84; ++i) answer += kZoneRecord;
  return answer;
}
// The 85th record as far as 2047 characters hold it: "B^95.00^96.00^0^5^10^5".
const std::string kCutRecord = kZoneRecord.substr(0, 22);

// Only the first 2047 characters are used. A record that ends right there counts as whole if the
// answer ends too or goes on with ':'. With any other next character it is dropped, because "50"
// cut to "5" would be a valid but wrong number.
TEST(LongAnswers, KeepTheWholeRecordsThatFitAndDropTheOneCutAtTheBound) {
  // The filler after the bound is made of 99% zones, which would raise the count of 84 if reading
  // went too far. The resize sets the exact length, even in the middle of a record.
  std::string ten_thousand = ZoneAnswerPrefix() + kZoneRecord;
  while (ten_thousand.size() < 10000) ten_thousand += "S^1^2^0^1^1^99:";
  ten_thousand.resize(10000);
  std::string trade_head(2036, ':');
  trade_head += "T^3^1:";  // 2042 characters; "T^5^1" then ends at the bound
  // Cut at the bound, "T^5^10" looks like "T^5^1" and would acknowledge slot 5. The filler names
  // slot 7, so reading past the bound would show as well.
  std::string trade_long = trade_head + "T^5^10:";
  while (trade_long.size() < 10000) trade_long += "T^7^1:";
  trade_long.resize(10000);
  struct Case {
    const char* why;
    std::string answer;
    int32_t counter;
    size_t zones;
    bool cut_record_drawn;
    std::vector<int32_t> acknowledged;
    bool fits;     // the whole answer fits the buffer
    bool dropped;  // a record was dropped, and the cut logged
  };
  const Case cases[] = {
      {"2047 characters fit whole",
       ZoneAnswerPrefix() + kCutRecord,
       kZoneRequestNext,
       85,
       true,
       {},
       true,
       false},
      {"2048 characters: the last record is cut",
       ZoneAnswerPrefix() + kCutRecord + "0",
       kZoneRequestNext,
       84,
       false,
       {},
       false,
       true},
      {"2048 characters ending with the last record's ':'",
       ZoneAnswerPrefix() + kCutRecord + ":",
       kZoneRequestNext,
       85,
       true,
       {},
       false,
       false},
      {"2050 characters ending with a run of ':'",
       ZoneAnswerPrefix() + kCutRecord + ":::",
       kZoneRequestNext,
       85,
       true,
       {},
       false,
       false},
      {"10000 characters", ten_thousand, kZoneRequestNext, 84, false, {}, false, true},
      {"a cut T^5^10 does not acknowledge slot 5",
       trade_long,
       kTradeReportNext,
       0,
       false,
       {3},
       false,
       true},
      {"T^5^10 cut before its ':' at 2048 characters",
       trade_head + "T^5^10",
       kTradeReportNext,
       0,
       false,
       {3},
       false,
       true},
      {"T^5^1 whole before the bound",
       trade_head + "T^5^1:",
       kTradeReportNext,
       0,
       false,
       {3, 5},
       false,
       false},
      {"T^5^1 whole at 2047 characters",
       trade_head + "T^5^1",
       kTradeReportNext,
       0,
       false,
       {3, 5},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    // Lowered to 5 so that a record wrongly read as 5% would be drawn and counted. A higher filter
    // would hide the mistake.
    study.host().ChangeSettingInteger(kZoneFilter, 5);
    study.Start();
    study.host().AddFill(FillValues{}.Record());
    const size_t from = study.AnswerTick(Reply::Answer(c.answer), c.counter);
    EXPECT_EQ(study.ZoneRectangles().size(), c.zones);
    size_t cut_labels = 0;
    // This label belongs to the 85th record with its percentage read as 5; the 84 whole records
    // are labelled "50%[5/10]".
    for (const std::string& label : study.ZoneLabels()) cut_labels += label == "5%[5/10]" ? 1 : 0;
    EXPECT_EQ(cut_labels, c.cut_record_drawn ? 1u : 0u);
    EXPECT_EQ(study.AcknowledgedSlots(), c.acknowledged);
    const std::vector<std::string> lines = study.LogFrom(from);
    const std::string heading =
        c.counter == kZoneRequestNext ? "ZONE DATA RESPONSE: " : "TRADE DATA RESPONSE: ";
    ASSERT_EQ(lines.size(), c.dropped ? 2u : 1u) << "one line more when a record was dropped";
    size_t responses = 0;
    for (const std::string& line : lines) {
      // Skips the line that reports the cut, so the loop does not depend on the order of the two
      // lines.
      if (line.rfind(heading, 0) != 0) continue;
      ++responses;
      // The logged answer is limited to the same 2047 characters, even when 10000 arrived.
      EXPECT_LE(line.size(), heading.size() + 2047);
      if (c.fits) {
        EXPECT_EQ(line, heading + c.answer);
      }
    }
    EXPECT_EQ(responses, 1u);
    for (size_t i = from; i < study.host().log().size(); ++i) {
      // Neither the response nor the notice of a cut opens the log for the user.
      EXPECT_FALSE(study.host().log()[i].show_log) << study.host().log()[i].text;
    }
    EXPECT_EQ(study.Slot(kRequestStateSlot), 2);
  }
}

}  // namespace
}  // namespace corvane::testing
