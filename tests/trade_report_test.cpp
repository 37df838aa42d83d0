// Tests of the trade data report: the T record of a fill joined with its order, the start indexes
// and the restart when the host's lists empty, which fills are reportable, how a fill finds its
// order, the Central-time date-times, acknowledged fills, and the bounds of the data text, of
// one piece of a record and of the fill tables.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/exchange_session.h"
#include "support/system_zone.h"

namespace corvane::testing {
namespace {

// Fifteen fields parted by ^: the letter, the slot 2, the fill index 59, three integers, three
// numbers, two Central date-times, then the order's index 31, its number 7 and its two texts. The
// colon ends the record.
constexpr const char* kExampleRecord =
    "T^2^59^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^31^7^abc^def:";
// The record of the default fill in slot s with fill index i and order part `order`.
std::string DefaultRecord(int32_t slot, int32_t index, const std::string& order = "") {
  // With an empty `order` the record ends in "^:", so splitting it at ^ still gives twelve fields,
  // the last one empty. With an order part such as "0^7^abc^def" it gives fifteen. The digits
  // 98.50 and 14:05:09 repeat the defaults of FillValues as they print in Central time, so a
  // change of those defaults must be made here too.
  return "T^" + std::to_string(slot) + "^" + std::to_string(index) +
         "^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^" + order + ":";
}

// Orders in these tests are placed relative to this time, because an order is found by its
// distance in time from the fill's first date-time.
DateTimeValue FillTime() {
  return FillValues{}.date_time;
}
int32_t* AckFlagsOf(ExchangeSession& study) {
  return study.AckFlags();
}

TEST(TradeRecord, TheExampleOfTheHeaderByteForByte) {
  // All four cases name one instant: 20:05:09 UTC is 14:05:09 Central and 15:05:09 Eastern on 8
  // March 2024, two days before daylight time begins. The record must therefore come out the same
  // whatever zone the host runs in and whichever entry starts the study.
  struct Case {
    const char* why;
    StudyEntry entry;
    const char* host_zone;
    DateTimeValue first;  // the fill's two date-times in the host's zone
    DateTimeValue second;
  } cases[] = {
      {"a host on UTC", StudyEntry::Linked, "UTC0", sim::MakeDateTime(2024, 3, 8, 20, 5, 9),
       sim::MakeDateTime(2024, 3, 8, 20, 5, 10)},
      {"a host on Central time", StudyEntry::Linked, kCentralTime,
       sim::MakeDateTime(2024, 3, 8, 14, 5, 9), sim::MakeDateTime(2024, 3, 8, 14, 5, 10)},
      {"a host on Eastern time", StudyEntry::Linked, "EST-05EDT+01,M3.2.0/02:00,M11.1.0/02:00",
       sim::MakeDateTime(2024, 3, 8, 15, 5, 9), sim::MakeDateTime(2024, 3, 8, 15, 5, 10)},
      {"loaded from the library file", StudyEntry::Library, "UTC0",
       sim::MakeDateTime(2024, 3, 8, 20, 5, 9), sim::MakeDateTime(2024, 3, 8, 20, 5, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sim::SimHostOptions options;
    options.host_time_zone = c.host_zone;
    ExchangeSession study(c.entry, options);
    for (int i = 0; i < 57; ++i) study.host().AddFill(FillRecord{});
    study.Start();  // the study starts with 57 fills: fill 59 is slot 2
    // These two fills take indexes 57 and 58 and so use up slots 0 and 1 without giving a record.
    // A fill that is not reportable still counts, which is why the next one is slot 59 - 57 = 2.
    study.host().AddFill(UnreportableFill());
    study.host().AddFill(UnreportableFill());
    FillValues fill;
    fill.date_time = c.first;
    fill.second_date_time = c.second;
    study.host().AddFill(fill.Record());
    // The 31 orders lie an hour before the fill, far outside the matching window, so the search
    // has to pass them and the match is order index 31.
    for (int j = 0; j < 31; ++j) study.host().AddOrder(OrderAt(c.first - 3600.0 * kSecond, 1));
    study.host().AddOrder(OrderAt(c.first, 7, "abc", "def"));
    const std::string data = study.TradeReport();
    EXPECT_EQ(data, std::string(":") + kExampleRecord);
    // The whole address is compared, which also pins the request type 2, the order of the
    // parameters and that ^ and : are sent as they are.
    EXPECT_EQ(study.service().requests()[study.RequestCount() - 1].url,
              std::string(kServiceBaseUrl) + "&type=2&pass=Unset&data=:" + kExampleRecord);
  }
}

TEST(TradeRecord, SlotsCountFromTheFillsTheHostHeldWhenTheStudyStarted) {
  ExchangeSession study;
  for (int i = 0; i < 10; ++i) study.host().AddFill(FillValues{}.Record());
  // These orders have exactly the time of the later fill. If the search began at index 0 instead
  // of at the count held on start, order 0 with number 50 would match before order 5 with number
  // 7.
  for (int j = 0; j < 5; ++j) study.host().AddOrder(OrderAt(FillTime(), 50 + j));
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  study.host().AddOrder(OrderAt(FillTime(), 7));
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 10, "5^7^abc^def"))
      << "the earlier fills are never reported and the earlier orders never searched";
}

TEST(TradeRecord, AnEmptiedListCountsAfreshFromIndexZero) {
  ExchangeSession study;
  for (int i = 0; i < 10; ++i) study.host().AddFill(FillValues{}.Record());
  for (int j = 0; j < 5; ++j) study.host().AddOrder(OrderAt(FillTime(), 50 + j));
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  study.Exchange(Reply::Answer("T^0^1:"), 1);  // slot 0 (fill 10) is acknowledged
  ASSERT_EQ(study.AcknowledgedSlots(), std::vector<int32_t>{0});

  study.host().ClearFills();
  study.host().ClearOrders();
  // The tick runs while both lists are still empty, so that the study meets the empty lists before
  // new entries arrive. The start indexes then drop from 10 and 5 to 0.
  study.Tick();
  EXPECT_EQ(study.Slot(kFillStartIndexSlot), 0);
  EXPECT_EQ(study.Slot(kOrderStartIndexSlot), 0);
  EXPECT_TRUE(study.AcknowledgedSlots().empty()) << "the flags start afresh with the slots";
  // The new fill gets slot 0, the slot that was acknowledged before the lists were emptied. Had
  // the old flag survived, this fill would be held back and the report would be a bare colon.
  study.host().AddFill(FillValues{}.Record());
  study.host().AddOrder(OrderAt(FillTime(), 7));
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0, "0^7^abc^def"));
}

// The time of day is judged in the host's zone after rounding to the nearest second. Midnight UTC
// is refused although it is 18:00:00 in Central time, while 00:00:01 UTC on 8 March passes and is
// sent as 18:00:01 on 7 March.
TEST(TradeRecord, OnlyAFillWhoseSecondDateTimeCarriesATimeOfDayIsReported) {
  struct Case {
    const char* why;
    DateTimeValue second_date_time;
    const char* sent;  // position 10 of the record, or null for no record
  } cases[] = {
      {"a second date-time of 0", 0.0, nullptr},
      {"exactly midnight", sim::MakeDateTime(2024, 3, 8), nullptr},
      {"0.4 s past midnight rounds to midnight", sim::MakeDateTime(2024, 3, 8, 0, 0, 0.4), nullptr},
      {"23:59:59.6 rounds to the next midnight", sim::MakeDateTime(2024, 3, 8, 23, 59, 59.6),
       nullptr},
      {"one second past midnight", sim::MakeDateTime(2024, 3, 8, 0, 0, 1), "20240307180001"},
      {"0.6 s past midnight rounds to 00:00:01", sim::MakeDateTime(2024, 3, 8, 0, 0, 0.6),
       "20240307180001"},
      {"23:59:59.4 rounds to 23:59:59", sim::MakeDateTime(2024, 3, 8, 23, 59, 59.4),
       "20240308175959"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    FillValues fill;
    // Only the second date-time varies. The first keeps its ordinary value, so it has no part in
    // whether the fill is reported.
    fill.second_date_time = c.second_date_time;
    study.host().AddFill(fill.Record());
    const std::string data = study.TradeReport();
    if (c.sent == nullptr) {
      // A lone colon means that no record was made; the leading colon is there even then.
      EXPECT_EQ(data, ":");
      EXPECT_EQ(study.LastSentType(), "1") << "the zone data request went instead";
    } else {
      const std::vector<std::string> fields = SplitAll(RecordsOf(data).at(0), '^');
      ASSERT_EQ(fields.size(), 12u) << data;
      EXPECT_EQ(fields[10], c.sent);
      EXPECT_EQ(study.LastSentType(), "2");
    }
  }
}

TEST(TradeRecord, AFillNotReadableNowIsTriedAgainLater) {
  ExchangeSession study;
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  study.host().AddFill(FillValues{}.Record());
  // The failed read leaves slot 0 unacknowledged and does not shift the others: fill 1 is still
  // sent as slot 1. When the read works again, slot 0 returns to its place ahead of slot 1.
  study.host().SetFillReadFails(0);
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(1, 1));
  study.host().SetFillReadFails(0, false);
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0) + DefaultRecord(1, 1));
}

// The search goes up the order indexes and stops at the first readable order less than half a
// second from the fill, on either side. Nearness beyond that does not count.
TEST(TradeRecord, TheFirstOrderWithinHalfASecondOfTheFillIsItsOrder) {
  struct Order {
    double seconds;  // from the fill's date-time
    bool readable;
  };
  struct Case {
    const char* why;
    std::vector<Order> orders;
    std::string order_part;
  };
  // Builds the order part expected for order j, for example "2^72^two2^one2" for part(2). Number
  // and texts differ for each order, so a match with the wrong order shows in the record.
  const auto part = [](int32_t j) {
    return std::to_string(j) + "^" + std::to_string(70 + j) + "^two" + std::to_string(j) + "^one" +
           std::to_string(j);
  };
  const Case cases[] = {
      {"no order", {}, ""},
      {"the same time", {{0.0, true}}, part(0)},
      {"two within half a second: the lower index, not the nearer",
       {{-0.3, true}, {0.1, true}},
       part(0)},
      {"0.499 s after", {{0.499, true}}, part(0)},
      {"0.499 s before", {{-0.499, true}}, part(0)},
      {"0.501 s after", {{0.501, true}}, ""},
      {"0.501 s before", {{-0.501, true}}, ""},
      {"orders far away are passed over", {{-60.0, true}, {3600.0, true}, {0.2, true}}, part(2)},
      {"an order that cannot be read is passed over", {{0.0, false}, {0.1, true}}, part(1)},
      {"an order that cannot be read is no match", {{0.0, false}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    study.host().AddFill(FillValues{}.Record());
    for (size_t j = 0; j < c.orders.size(); ++j) {
      // The study starts with no orders, so the position in the case's list is also the host's
      // order index, which SetOrderReadFails needs.
      const auto n = static_cast<int32_t>(j);
      study.host().AddOrder(OrderAt(FillTime() + c.orders[j].seconds * kSecond, 70 + n,
                                    "two" + std::to_string(j), "one" + std::to_string(j)));
      if (!c.orders[j].readable) study.host().SetOrderReadFails(n);
    }
    EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0, c.order_part));
  }
}

// The window is open at its edge: a distance equal to half a second is already too far. The cases
// around 0.499 and 0.501 s cannot tell "less than" from "not more than", so this test goes to the
// edge itself.
TEST(TradeRecord, AnOrderExactlyHalfASecondAwayIsNoMatch) {
  const DateTimeValue fill = FillTime();
  // Gives nextafter its direction: towards `up` it yields the next larger double, towards `-up`
  // the next smaller. The first loop of each pair moves away from the fill until the distance is
  // at least half a second; the second moves back as long as that still holds. `after` ends as the
  // smallest such value.
  const double up = std::numeric_limits<double>::infinity();
  // Near 2024 no two date-times lie exactly half a second apart: the nearest order times that
  // are not less than half a second away, after and before.
  DateTimeValue after = fill + kHalfSecondValue;
  while (after - fill < kHalfSecondValue) after = std::nextafter(after, up);
  while (std::nextafter(after, -up) - fill >= kHalfSecondValue) after = std::nextafter(after, -up);
  // The mirror image of the search above: `before` ends as the largest date-time that is still at
  // least half a second ahead of the fill.
  DateTimeValue before = fill - kHalfSecondValue;
  while (fill - before < kHalfSecondValue) before = std::nextafter(before, -up);
  while (fill - std::nextafter(before, up) >= kHalfSecondValue) before = std::nextafter(before, up);
  struct Case {
    const char* why;
    DateTimeValue fill_time;
    DateTimeValue order_time;
  } cases[] = {
      {"the nearest after, in 2024", fill, after},
      {"the nearest before, in 2024", fill, before},
      // At the start of the host's calendar the values hold half a second exactly.
      {"exactly half a second after", 0.0, kHalfSecondValue},
      {"exactly half a second before", 0.0, -kHalfSecondValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    FillValues values;
    // The second date-time is left at its default, so even the fill at time 0 has a time of day
    // there and is reported. Without that the test would find no record to look at.
    values.date_time = c.fill_time;
    study.host().AddFill(values.Record());
    study.host().AddOrder(OrderAt(c.order_time));
    const std::vector<std::string> records = RecordsOf(study.TradeReport());
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string> fields = SplitAll(records[0], '^');
    ASSERT_EQ(fields.size(), 12u) << records[0];
    // The order field is checked alone rather than the whole record, since the fill's own
    // date-time differs between the cases.
    EXPECT_EQ(fields[11], "") << "no order part";
  }
}

// The order is searched anew for each report and no earlier match is remembered. An order whose
// time moves away between two reports is dropped from the record.
TEST(TradeRecord, AFillThatMatchesNoOrderInThisReportIsSentWithoutOrder) {
  ExchangeSession study;
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  study.host().AddOrder(OrderAt(FillTime(), 7));
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0, "0^7^abc^def"));
  study.host().orders()[0].date_time = FillTime() + 10.0 * kSecond;  // the order was changed
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0))
      << "not joined with the order of the earlier match";
}

// A ^ or : inside a text would be read as the end of a field or record, so each becomes an
// underscore: "a^b:c" is sent as "a_b_c". Empty texts keep their places, giving "0^7^^".
TEST(TradeRecord, OrderTextsAreSentWithTheirSeparatorsReplaced) {
  struct Case {
    const char* text1;
    const char* text2;
    const char* order_part;
  } cases[] = {
      {"def", "abc", "0^7^abc^def"},
      {"d:e^f", "a^b:c", "0^7^a_b_c^d_e_f"},
      {"", "", "0^7^^"},
      {"S&P 500 #1+", "100% buy", "0^7^100% buy^S&P 500 #1+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_part);
    ExchangeSession study;
    study.Start();
    study.host().AddFill(FillValues{}.Record());
    study.host().AddOrder(OrderAt(FillTime(), 7, c.text2, c.text1));
    EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0, c.order_part));
    EXPECT_EQ(study.LastSentData(), ":" + DefaultRecord(0, 0, c.order_part));
    // The three parameters are type, pass and data. An & sent raw from "S&P" would begin a fourth,
    // and a raw # would end the query early.
    EXPECT_EQ(sim::DecodeQuery(study.LastUrl()).size(), 3u) << "the texts add no parameter";
  }
}

TEST(TradeRecord, NumbersAsTheHostGivesThem) {
  FillValues fill;
  // Written as a difference because 2147483648 does not fit a 32-bit int, so its negation would
  // not be an int constant.
  fill.integer1 = -2147483647 - 1;
  fill.integer2 = 2147483647;
  fill.integer3 = -1;
  fill.number1 = -0.125;  // a tie: the exact binary value rounds to the even digit
  fill.number2 = 1234567.891;
  // Rounds to zero at two decimals but keeps its sign, so "-0.00" is expected.
  fill.number3 = -0.004;
  ExchangeSession study;
  study.Start();
  study.host().AddFill(fill.Record());
  EXPECT_EQ(study.TradeReport(),
            ":T^0^0^-2147483648^2147483647^-1^-0.12^1234567.89^-0.00^20240308140509^"
            "20240308140510^:");
}

// ---------------------------------------------------------------------------------------------
// US Central time, checked against the system's America/Chicago zone.

TEST(TradeRecord, DateTimesAreInCentralTimeAcrossTheDaylightChanges) {
  // Without the zone file there is no reference to compare with, so the test is skipped instead of
  // failing.
  if (std::FILE* zone_file = std::fopen("/usr/share/zoneinfo/America/Chicago", "rb")) {
    std::fclose(zone_file);
  } else {
    GTEST_SKIP() << "no tzdata for America/Chicago";
  }
  // Only this object names the zone. The static calls IsDaylight and Digits take none, so it has
  // to stay in scope while they are used.
  SystemZone chicago("America/Chicago");
  // Seconds around each change, with -1 and 0 on its two sides. In spring these give 01:59:59 and
  // 03:00:00. In autumn the hour from 01:00 repeats, so -3600 and 0 both print 01:00:00, and the
  // expected digits come from the instant, not from a running clock.
  const int offsets[] = {-3600, -1, 0, 1, 3599, 3600};
  for (int year : {2007, 2024, 2025, 2031}) {
    // The changes of the year: the hours at which the system zone changes its daylight flag.
    std::vector<time_t> changes;
    // Midnight UTC on 1 January as unix time. The day difference is a double, so the product is
    // rounded; plain truncation could land one second early.
    const auto first = static_cast<time_t>(
        std::llround((sim::MakeDateTime(year, 1, 1) - sim::DateTimeFromUnixSeconds(0)) * 86400.0));
    // 366 days cover a leap year. In other years the loop runs one day into the next January,
    // where no change falls, so the count of two still holds. Hourly steps suffice because the
    // changes fall on whole hours.
    for (time_t t = first; t < first + 366 * 86400; t += 3600) {
      if (SystemZone::IsDaylight(t) != SystemZone::IsDaylight(t + 3600))
        changes.push_back(t + 3600);
    }
    ASSERT_EQ(changes.size(), 2u) << year;
    ExchangeSession study;  // the host's own zone is UTC
    study.Start();
    std::vector<time_t> instants;
    for (time_t change : changes) {
      for (int offset : offsets) {
        const time_t t = change + offset;
        instants.push_back(t);
        FillValues fill;
        fill.date_time = sim::DateTimeFromUnixSeconds(static_cast<double>(t));
        // The changes fall at 07:00 or 08:00 UTC, so none of the instants within an hour of them
        // is midnight on this UTC host, and each fill is reportable.
        fill.second_date_time = fill.date_time;
        study.host().AddFill(fill.Record());
      }
    }
    const std::vector<std::string> records = RecordsOf(study.TradeReport());
    // Twelve records of about 60 characters fit one report, and they come in slot order, so record
    // i belongs to instants[i].
    ASSERT_EQ(records.size(), instants.size()) << year;
    for (size_t i = 0; i < records.size(); ++i) {
      const std::vector<std::string> fields = SplitAll(records[i], '^');
      ASSERT_EQ(fields.size(), 12u) << records[i];
      EXPECT_EQ(fields[9], SystemZone::Digits(instants[i])) << "unix time " << instants[i];
      EXPECT_EQ(fields[10], SystemZone::Digits(instants[i])) << "unix time " << instants[i];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Acknowledgements and bounds.

TEST(TradeReport, AnAcknowledgedFillIsNeverSentAgain) {
  ExchangeSession study;
  study.Start();
  study.host().AddFill(FillValues{}.Record());
  study.host().AddFill(FillValues{}.Record());
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(0, 0) + DefaultRecord(1, 1))
      << "sent again and again until acknowledged";
  // The last field is the verdict: 1 settles slot 0, while 0 leaves slot 1 open to be sent again.
  // The later answer "T^1^1" shows that the closing colon may be absent.
  study.Exchange(Reply::Answer("T^0^1:T^1^0:"), 1);
  study.host().fills()[0].Integer1 = 99;  // changed on the host after the acknowledgement
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(1, 1));
  study.Exchange(Reply::Answer("T^1^1"), 1);
  EXPECT_EQ(study.TradeReport(), ":");
  EXPECT_EQ(study.LastSentType(), "1") << "with nothing to report the zone data request goes";
}

// A default record takes 59 characters for slots 0 to 9 and 61 from slot 10 on. The first report
// holds 33 records, 1 + 590 + 23 * 61 = 1994 characters, as one more would make 2055. The other
// seven go in the second.
TEST(TradeReport, RecordsThatDoNotFitTheDataTextWaitForALaterReport) {
  ExchangeSession study;
  study.Start();
  for (int i = 0; i < 40; ++i) study.host().AddFill(FillValues{}.Record());
  std::vector<int32_t> sent;  // slots in the order they were first acknowledged
  // The limit of five reports ends the loop if acknowledgements ever stop taking effect; the size
  // check after it then fails.
  for (int report = 0; report < 5 && sent.size() < 40; ++report) {
    SCOPED_TRACE("report " + std::to_string(report));
    const std::string data = study.TradeReport();
    ASSERT_LE(data.size(), 2047u);
    const std::vector<std::string> records = RecordsOf(data);
    ASSERT_FALSE(records.empty());
    std::string acknowledgement;
    std::string rebuilt = ":";
    // Everything before this slot has been acknowledged, so the next report must begin exactly
    // here.
    const auto first = static_cast<int32_t>(sent.size());
    for (size_t k = 0; k < records.size(); ++k) {
      const int32_t slot = first + static_cast<int32_t>(k);
      EXPECT_EQ(records[k] + ":", DefaultRecord(slot, slot)) << "whole records, in slot order";
      rebuilt += DefaultRecord(slot, slot);
      acknowledgement += "T^" + std::to_string(slot) + "^1:";
    }
    EXPECT_EQ(data, rebuilt);
    const int32_t next = first + static_cast<int32_t>(records.size());
    if (next < 40) {
      EXPECT_GT(data.size() + DefaultRecord(next, next).size(), 2047u)
          << "the report stops only before a record that does not fit";
    }
    study.Exchange(Reply::Answer(acknowledgement), 1);
    for (size_t k = 0; k < records.size(); ++k) sent.push_back(first + static_cast<int32_t>(k));
  }
  ASSERT_EQ(sent.size(), 40u);
  EXPECT_EQ(study.AcknowledgedSlots(), sent);
  EXPECT_EQ(study.TradeReport(), ":");
}

TEST(TradeReport, ARecordThatFillsTheDataTextExactlyIsSent) {
  // 30 records without an order take 1810 characters after the ":"; the 31st, whose fill is
  // 10 s later and matches an order, takes the rest exactly with an order text of `length`.
  std::string head = ":";
  for (int32_t i = 0; i < 30; ++i) head += DefaultRecord(i, i);
  const std::string last_without_text =
      "T^30^30^1^5^2^98.50^1.00^0.25^20240308140519^20240308140510^0^7^abc^:";
  // Guards the unsigned subtraction below, which would wrap to a huge length if the fixed parts
  // alone were too long. Here they take 1811 + 69 characters, which leaves 167 for the text.
  ASSERT_LT(head.size() + last_without_text.size(), 2047u);
  const size_t exact = 2047 - head.size() - last_without_text.size();
  for (size_t length : {exact, exact + 1}) {
    SCOPED_TRACE(length == exact ? "2047 characters" : "one character more");
    ExchangeSession study;
    study.Start();
    for (int i = 0; i < 30; ++i) study.host().AddFill(FillValues{}.Record());
    FillValues later;
    // Ten seconds keep the first 30 fills clear of the order. Were they to match it as well, their
    // records would grow and the sums above would no longer hold.
    later.date_time += 10.0 * kSecond;
    study.host().AddFill(later.Record());
    study.host().AddOrder(OrderAt(later.date_time, 7, "abc", std::string(length, 'x')));
    const std::string data = study.TradeReport();
    if (length == exact) {
      EXPECT_EQ(data.size(), 2047u);
      EXPECT_EQ(data, head +
                          "T^30^30^1^5^2^98.50^1.00^0.25^20240308140519^20240308140510^0^7^abc^" +
                          std::string(length, 'x') + ":");
    } else {
      // With a text of 168 characters the whole record is left out. Its text is not shortened to
      // use the space that remains.
      EXPECT_EQ(data, head) << "the record waits for a later report";
    }
  }
}

TEST(TradeReport, FillsBeyondTheTablesAreNotReportedAndTheUserIsToldOnce) {
  ExchangeSession study;
  study.Start();
  for (int i = 0; i < 131; ++i) study.host().AddFill(FillValues{}.Record());
  int32_t* flags = study.AckFlags();
  ASSERT_NE(flags, nullptr);
  // Flags are set directly instead of through answers. Slots 0 to 126 are settled, which leaves
  // slot 127, the last with a table entry, as the only one to be sent.
  for (int s = 0; s < 127; ++s) flags[s] = 1;
  const std::string told =
      "Trade report: fill 128 and the fills after it can never be sent, the study keeps track of "
      "128 fills.";
  EXPECT_EQ(study.TradeReport(), ":" + DefaultRecord(127, 127));
  flags[127] = 1;
  EXPECT_EQ(study.TradeReport(), ":") << "slots 128 to 130 have no table entry";
  EXPECT_EQ(study.CountLogged(told), 1u);
  EXPECT_EQ(study.TradeReport(), ":");
  EXPECT_EQ(study.CountLogged(told), 1u) << "told once, not on every report";
  // Once the host's list is back within the tables, a later overflow is told again.
  study.host().ClearFills();
  // Lets the study see the empty list, which restarts the slots, clears the flags and makes the
  // message due again. The single fill added next is then reported from slot 0.
  study.Tick();
  study.host().AddFill(FillValues{}.Record());
  EXPECT_EQ(RecordsOf(study.TradeReport()).size(), 1u);
  for (int i = 0; i < 130; ++i) study.host().AddFill(FillValues{}.Record());
  // The flags are asked for again rather than reached through `flags`, which was taken before the
  // restart. There are 131 fills once more, so slots 128 to 130 overflow a second time.
  for (int s = 0; s < 128; ++s) AckFlagsOf(study)[s] = 1;
  EXPECT_EQ(study.TradeReport(), ":");
  EXPECT_EQ(study.CountLogged(told), 2u);
}

// A record is built in pieces of at most 255 characters. Numbers cannot be shortened without
// changing their value, so a fill whose number piece is too long is not sent at all, whereas order
// texts are cut and the fill still goes.
TEST(TradeReport, OverlongOrderTextsAreCutAndNumbersTooLongNeverSent) {
  // The first piece of a record: "T^0^0^1^5^2^" + Number1 + "^1.00^0.25^"; 1e229 gives 255
  // characters, 2e229 256. The last: "0^7^" + Text2 + "^" + Text1 + ":".
  char digits[400];
  // The double nearest 1e229 lies just below it and prints 229 digits before the point, 232
  // characters in all; with the 23 fixed ones that makes 255. 2e229 has one digit more and passes
  // the limit.
  std::snprintf(digits, sizeof digits, "%.2f", 1e229);
  ASSERT_EQ(std::string(digits).size() + 23, 255u);
  std::snprintf(digits, sizeof digits, "%.2f", 2e229);
  ASSERT_EQ(std::string(digits).size() + 23, 256u);
  const std::string never =
      "Trade report: fill 0 can never be sent, its numbers are too long for a trade record.";
  const std::string cut =
      "Trade report: fill 0 is sent with its order texts cut to fit a trade record.";
  // In the order piece, "0^7^", the middle ^ and the colon take 6 characters, which leaves 249 for
  // both texts. Two texts of 130 get 125 and 124, the odd character going to the first. A text of
  // 10 stays whole beside one of 2000, which is cut to 239.
  struct Case {
    const char* why;
    double number1;
    size_t text2_length;
    size_t text1_length;
    bool sent;
    std::string order_part;  // positions 11 to 14 as sent, when sent
    std::string told;        // the line logged once over two reports, or ""
  } cases[] = {
      {"a number piece of 255 characters", 1e229, 3, 3, true, "0^7^ccc^ddd", ""},
      {"a number piece of 256 characters", 2e229, 3, 3, false, "", never},
      {"a number far too long", 1e300, 3, 3, false, "", never},
      {"an order piece of 255 characters", 98.5, 3, 246, true, "0^7^ccc^" + std::string(246, 'd'),
       ""},
      {"an order piece of 256 characters: the long text is cut", 98.5, 3, 247, true,
       "0^7^ccc^" + std::string(246, 'd'), cut},
      {"two texts of 120 characters fit", 98.5, 120, 120, true,
       "0^7^" + std::string(120, 'c') + "^" + std::string(120, 'd'), ""},
      {"two texts of 130 characters share the room", 98.5, 130, 130, true,
       "0^7^" + std::string(125, 'c') + "^" + std::string(124, 'd'), cut},
      {"a short text keeps its room", 98.5, 2000, 10, true,
       "0^7^" + std::string(239, 'c') + "^" + std::string(10, 'd'), cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    FillValues fill;
    fill.number1 = c.number1;
    study.host().AddFill(fill.Record());
    FillValues later;  // a minute later: matches no order and is sent with ":" alone
    later.date_time += 60.0 / 86400.0;
    later.second_date_time += 60.0 / 86400.0;
    study.host().AddFill(later.Record());
    study.host().AddOrder(
        OrderAt(FillTime(), 7, std::string(c.text2_length, 'c'), std::string(c.text1_length, 'd')));
    // No answer acknowledges the fill in between, so the second report meets it again. That shows
    // the cut is repeated alike while the message is not.
    for (int report = 0; report < 2; ++report) {
      SCOPED_TRACE("report " + std::to_string(report + 1));
      const std::vector<std::string> records = RecordsOf(study.TradeReport());
      if (c.sent) {
        ASSERT_EQ(records.size(), 2u);
        const std::vector<std::string> fields = SplitAll(records[0], '^');
        ASSERT_EQ(fields.size(), 15u) << records[0];
        EXPECT_EQ(fields[1] + "^" + fields[2], "0^0");
        EXPECT_EQ(fields[11] + "^" + fields[12] + "^" + fields[13] + "^" + fields[14],
                  c.order_part);
      } else {
        ASSERT_EQ(records.size(), 1u) << "the record can never be sent; the fill behind it is";
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // record begins with slot 1 and fill 1.
        EXPECT_EQ(records[0].rfind("T^1^1^", 0), 0u);
      }
      for (const std::string& line : {never, cut}) {
        // Both messages are counted after each report: the expected one must stand at 1 from the
        // first report on, the other at 0. An empty `told` equals neither, so both must be absent.
        EXPECT_EQ(study.CountLogged(line), line == c.told ? 1u : 0u) << line;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::testing
