// records_test.cpp - reading the zone data text and the trade data text, and the two-decimal
// prices.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/records.h"
#include "support.h"

namespace corvane::zoned {
namespace {

// Runs the price, zone-text and trade-text readers over fixed inputs and compares what comes back
// with values written out by hand. Most tests walk a table of cases, and SCOPED_TRACE puts the
// current row's text into a failure message, so one bad row can be found without stopping the
// others. The zone tests look at a verdict and, where it is kOk, at the report beside it; the
// trade tests look at one record per piece, holding either a fill or a problem. No state is
// shared, so the tests can run in any order.
TEST(ZonedPrices, ReadAndWrittenAsHundredths) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> hundredths;
  };
  // An expected {} is an empty optional, meaning the text is refused. A single decimal counts as
  // tenths, so "98.5" is 98 * 100 + 50 = 9850 and not 9805. Thirteen digits before the point is
  // the longest accepted form.
  const Case cases[] = {
      {"98.50", 9850},
      {"98.5", 9850},
      {"98", 9800},
      {"0.00", 0},
      {"-0.05", -5},
      {"-12.34", -1234},
      {"0.01", 1},
      {"1234567890123.99", 123456789012399},
      {"", {}},
      {"-", {}},
      {".5", {}},
      {"98.", {}},
      {"98.505", {}},
      {"+1.00", {}},
      {"1e3", {}},
      {" 1.00", {}},
      {"1.00 ", {}},
      {"nan", {}},
      {"12345678901234", {}},  // 14 digits before the point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both sides are optionals, so a price of zero and a refusal stay apart: "0.00" must give a
    // held 0, while "" must give nothing.
    EXPECT_EQ(ParseHundredths(c.text), c.hundredths);
  }
  EXPECT_EQ(FormatHundredths(9850), "98.50");
  // The whole part of -5 hundredths is 0, which carries no sign, so the minus has to be written
  // separately from the integer division.
  EXPECT_EQ(FormatHundredths(-5), "-0.05");
  EXPECT_EQ(FormatHundredths(0), "0.00");
  EXPECT_EQ(FormatHundredths(-250), "-2.50");
  EXPECT_EQ(FormatHundredths(123456789012399), "1234567890123.99");
}

TEST(ZonedZoneText, ReadsTheRecords) {
  // B and S records are interleaved here, and each side must still keep its own sending order. V
  // comes last although it decides the verdict first, so its position must not matter.
  const ZoneTextResult result =
      ParseZoneDataText(":B^98.50:S^101.25:B^97.75:S^102.00:P^99.80:M^XYZ:V^003:");
  ASSERT_EQ(result.verdict, ZoneTextVerdict::kOk);
  EXPECT_EQ(result.report.instrument, "XYZ");
  EXPECT_EQ(result.report.buy, (std::vector<std::int64_t>{9850, 9775}));
  EXPECT_EQ(result.report.sell, (std::vector<std::int64_t>{10125, 10200}));
  EXPECT_EQ(result.report.chart_price, 9980);

  // "P^:" carries no price; a deleted line's 0.00 and a repeated price are no lines; the
  // instrument is everything after the M record's first '^'.
  const ZoneTextResult other =
      ParseZoneDataText("B^0.00:S^1.00:B^2.00:S^1.00:B^2.00:P^:M^ES^Z4 \xC3\xA9:V^003");
  // This text has no ':' at either end, so the outer separators are optional.
  ASSERT_EQ(other.verdict, ZoneTextVerdict::kOk);
  // The last two bytes are above 0x7F and must not be taken for control bytes.
  EXPECT_EQ(other.report.instrument, "ES^Z4 \xC3\xA9");
  EXPECT_EQ(other.report.buy, (std::vector<std::int64_t>{200}));
  EXPECT_EQ(other.report.sell, (std::vector<std::int64_t>{100}));
  EXPECT_FALSE(other.report.chart_price.has_value());
}

TEST(ZonedZoneText, VerdictsOfOtherTexts) {
  struct Case {
    std::string text;
    ZoneTextVerdict verdict;
  };
  // Ends without a ':' so that a row can go on with either a seventh price or the M record.
  const std::string six = ":B^1.00:B^2.00:B^3.00:B^4.00:B^5.00:B^6.00";
  // Rows with several faults pin the order of the checks. "V^003:V^002" is an unsupported version
  // because one V differs, whereas "V^003:V^003" passes that step and is then malformed as a
  // repeat. The pairs at 128 and 129 instrument bytes, and at six and seven buy prices, hold both
  // sides of each limit.
  const Case cases[] = {
      // The version decides first.
      {":B^1.00:M^X:V^004:", ZoneTextVerdict::kUnsupportedVersion},
      {":B^1.00:M^X:V^:", ZoneTextVerdict::kUnsupportedVersion},
      {":B^1.00:M^X:", ZoneTextVerdict::kUnsupportedVersion},
      {"", ZoneTextVerdict::kUnsupportedVersion},
      {":V^003 :M^X:", ZoneTextVerdict::kUnsupportedVersion},
      {":V^003:V^002:M^X:", ZoneTextVerdict::kUnsupportedVersion},
      {"garbage", ZoneTextVerdict::kUnsupportedVersion},
      // Then every record must be readable.
      {":V^003:V^003:M^X:", ZoneTextVerdict::kMalformed},
      {":B^abc:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":B^:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":B^1.005:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":B1.00:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":BB^1.00:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":Q^1.00:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":b^1.00:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":P^1:P^2:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":P^x:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":M^X:M^Y:V^003:", ZoneTextVerdict::kMalformed},
      {":B^1.00:V^003:", ZoneTextVerdict::kMalformed},
      {":M^X\x01:V^003:", ZoneTextVerdict::kMalformed},
      {":M^" + std::string(129, 'x') + ":V^003:", ZoneTextVerdict::kMalformed},
      {six + ":B^7.00:M^X:V^003:", ZoneTextVerdict::kMalformed},
      {":^:M^X:V^003:", ZoneTextVerdict::kMalformed},
      // Six lines a side are the most a study shows.
      {six + ":M^X:V^003:", ZoneTextVerdict::kOk},
      {":M^" + std::string(128, 'x') + ":V^003:", ZoneTextVerdict::kOk},
      // A chart without an instrument text: nothing to answer for.
      {":B^1.00:P^:M^:V^003:", ZoneTextVerdict::kNoInstrument},
  };
  for (const Case& c : cases) {
    // Cut short because the instrument rows run past 128 characters.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(ParseZoneDataText(c.text).verdict, c.verdict);
  }
}

TEST(ZonedTradeText, ReadsTheStudysRecords) {
  // The three records cover a full order part, no order part, and an order part whose two texts
  // are empty. The second also carries a negative number, the largest 32-bit integer, a leap day
  // and a midnight time.
  const std::vector<TradeRecord> records = ParseTradeDataText(
      ":T^2^59^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^31^7^abc^def:"
      "T^3^60^-1^0^2147483647^-0.50^0.00^1.25^20240229235959^20240301000000^:"
      "T^4^61^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^32^7^^:");
  // Stops the test on a wrong count, since the records are indexed below.
  ASSERT_EQ(records.size(), 3u);
  for (const TradeRecord& record : records) {
    SCOPED_TRACE(record.raw);
    // Must be an ASSERT: the next check dereferences fill, which is undefined when it is empty.
    ASSERT_TRUE(record.fill.has_value()) << record.problem;
    EXPECT_EQ(record.ack_slot, record.fill->slot);
  }
  const Fill& first = *records[0].fill;
  EXPECT_EQ(records[0].raw,
            "T^2^59^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^31^7^abc^def");
  EXPECT_EQ(first.slot, 2);
  EXPECT_EQ(first.fill_index, 59);
  EXPECT_EQ(first.integer1, 1);
  EXPECT_EQ(first.integer2, 5);
  EXPECT_EQ(first.integer3, 2);
  EXPECT_EQ(first.number1, "98.50");
  EXPECT_EQ(first.number3, "0.25");
  EXPECT_EQ(first.fill_time, "20240308140509");
  EXPECT_EQ(first.second_time, "20240308140510");
  ASSERT_TRUE(first.order.has_value());
  EXPECT_EQ(first.order->index, 31);
  EXPECT_EQ(first.order->integer, 7);
  // text2 comes before text1 in the record, so "abc" belongs to text2 and "def" to text1.
  EXPECT_EQ(first.order->text2, "abc");
  EXPECT_EQ(first.order->text1, "def");
  // The identity is the fill's own fields: not the slot, not the order part.
  EXPECT_EQ(first.identity, "59^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510");

  EXPECT_FALSE(records[1].fill->order.has_value());
  EXPECT_EQ(records[1].fill->integer3, 2147483647);
  // "^32^7^^" still makes 15 fields, the last two empty, so the order part is present. The second
  // record's single trailing '^' makes only an empty 12th field, which is no order part.
  ASSERT_TRUE(records[2].fill->order.has_value());
  EXPECT_EQ(records[2].fill->order->text2, "");
  EXPECT_EQ(records[2].fill->order->text1, "");
}

TEST(ZonedTradeText, UnreadableRecordsKeepTheirTextAndSlot) {
  struct Case {
    std::string record;  // without ':'
    std::optional<std::int32_t> ack_slot;
  };
  // Starts with '^' but does not end with one, so a row can close the record with "^" or carry on
  // with an order part.
  const std::string dates = "^20240308140509^20240308140510";
  // The slot is looked for even when the rest fails. "T^^5^9" loses its empty field and gives 5,
  // "T^ 12abc" skips the space and stops at the letter to give 12, and "T^99999999999" gives none
  // because it does not fit 32 bits. The first field must be exactly "T", so "X" and "t" give none
  // either.
  const Case cases[] = {
      {"T^5^9^1^5^2^98.50^1.00^0.25^20240230140509^20240308140510^", 5},  // 30 February
      {"T^5^9^1^5^2^98.50^1.00^0.25^2024030814050^20240308140510^", 5},   // 13 digits
      {"T^5^9^1^5^2^98.50^1.00^0.25^20240308246009^20240308140510^", 5},  // 24:60
      {"T^5^9^1^5^2^98.5^1.00^0.25" + dates + "^", 5},                    // one decimal
      {"T^5^9^1^5^2^nan^1.00^0.25" + dates + "^", 5},
      {"T^5^9^1^5^2147483648^98.50^1.00^0.25" + dates + "^", 5},   // past 32 bits
      {"T^5^9^1^5^2^98.50^1.00^0.25" + dates + "^31^7^a^b^c", 5},  // '^' in a text
      {"T^5^9^1^5^2^98.50^1.00^0.25" + dates + "^31^7^ab", 5},     // cut by ':'
      {"T^5^9^1^5^2^98.50^1.00^0.25" + dates + "^x^7^a^b", 5},
      {"T^5^-9^1^5^2^98.50^1.00^0.25" + dates + "^", 5},  // negative index
      {"T^^5^9", 5},  // read as a study reads fields: empty ones dropped
      {"T^ 12abc", 12},
      {"T^-3", -3},
      {"T^abc^1", {}},
      {"T", {}},
      {"T^99999999999", {}},
      {"def", {}},  // the rest of a record cut by ':' in a text
      {"X^5^1", {}},
      {"t^5^9^1^5^2^98.50^1.00^0.25" + dates + "^", {}},
      {"\xFF\x01^5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const std::vector<TradeRecord> records = ParseTradeDataText(":" + c.record + ":");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].fill.has_value());
    EXPECT_FALSE(records[0].problem.empty());
    EXPECT_EQ(records[0].raw, c.record);
    // For the rows expecting {}, this checks that no slot is made up, not even 0.
    EXPECT_EQ(records[0].ack_slot, c.ack_slot);
  }
}

TEST(ZonedTradeText, RecordsAreThePiecesBetweenColons) {
  EXPECT_TRUE(ParseTradeDataText("").empty());
  EXPECT_TRUE(ParseTradeDataText(":").empty());
  EXPECT_TRUE(ParseTradeDataText(":::").empty());
  // Joined by one ':' with none at the ends, so the separator alone must split the two records.
  const std::vector<TradeRecord> records = ParseTradeDataText(
      test::TradeRecordText(1, 10) + ":" + test::TradeRecordText(2, 11, "1.00", -1));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].fill && records[1].fill);
  EXPECT_EQ(records[1].ack_slot, 2);
}

}  // namespace
}  // namespace corvane::zoned
