// bands_test.cpp - the band method: the grid, the counting of distinct users, the order of the
// zones, the automatic width and the bounds of an answer.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zones/bands.h"

namespace corvane::zoned {
namespace {

PlacedLine Buy(std::int64_t user, std::int64_t price) {
  return {user, 'B', price};
}
PlacedLine Sell(std::int64_t user, std::int64_t price) {
  return {user, 'S', price};
}

// Each case runs counting, ranking and formatting together and compares the final text, so a wrong
// bound, count, order or percentage shows up in the same string.
TEST(ZonedBands, ZonesOfATableOfCases) {
  struct Case {
    const char* name;
    std::vector<PlacedLine> lines;
    // Passed apart from the lines because users without a line still count in the total: one user
    // with lines among 2 active gives 50 percent.
    int active_users;
    std::int64_t width;
    std::string answer;
  };
  const Case cases[] = {
      {"no line", {}, 3, 25, ":"},
      {"one line: its band from the lower bound",
       {Buy(1, 9860)},
       1,
       25,
       ":B^98.50^98.75^1^1^1^100:"},
      {"a line on a lower bound belongs to that band",
       {Buy(1, 9850)},
       1,
       25,
       ":B^98.50^98.75^1^1^1^100:"},
      {"a line on an upper bound belongs to the next band",
       {Buy(1, 9875)},
       1,
       25,
       ":B^98.75^99.00^1^1^1^100:"},
      {"several lines of one user in a band count once",
       {Buy(1, 9851), Buy(1, 9874)},
       2,
       25,
       ":B^98.50^98.75^2^1^2^50:"},
      {"users are counted, strongest first",
       {Buy(1, 9860), Buy(2, 9870), Buy(3, 9700), Sell(1, 10110), Sell(2, 10115), Sell(3, 10120)},
       4,
       25,
       ":S^101.00^101.25^3^3^4^75:B^98.50^98.75^2^2^4^50:B^97.00^97.25^1^1^4^25:"},
      {"buy before sell, then lower prices, when counts tie",
       {Sell(1, 10000), Buy(1, 9900), Buy(2, 9800), Sell(2, 9800)},
       2,
       100,
       ":B^98.00^99.00^1^1^2^50:B^99.00^100.00^1^1^2^50:S^98.00^99.00^1^1^2^50:"
       "S^100.00^101.00^1^1^2^50:"},
      {"percent rounds down",
       {Buy(1, 100), Buy(2, 100), Sell(3, 100)},
       3,
       100,
       ":B^1.00^2.00^2^2^3^66:S^1.00^2.00^1^1^3^33:"},
      {"negative prices take the band below zero",
       {Buy(1, -10), Buy(2, -25), Buy(3, 0)},
       3,
       25,
       ":B^-0.25^0.00^2^2^3^66:B^0.00^0.25^1^1^3^33:"},
      {"one user's lines in two bands count in both",
       {Buy(1, 9860), Buy(1, 9880)},
       1,
       25,
       ":B^98.50^98.75^1^1^1^100:B^98.75^99.00^1^1^1^100:"},
      {"a width of 0.01 puts each price in its own band",
       {Buy(1, 9850), Buy(2, 9851)},
       2,
       1,
       ":B^98.50^98.51^1^1^2^50:B^98.51^98.52^1^1^2^50:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatZoneAnswer(FormZones(c.lines, c.active_users, c.width)), c.answer);
  }
}

// Expected widths can be traced by hand. For 9850, 1, 1, 500000 the sorted prices have 1 at the
// lower middle, the aim rounds down to 0 and the width stays 1. For 100000000000000 the aim is
// 250000000000, so the step 2 gives 200000000000.
TEST(ZonedBands, AutomaticWidthFollowsTheMedianPrice) {
  struct Case {
    std::vector<std::int64_t> prices;
    std::int64_t basis_points;
    std::int64_t width;
  };
  const Case cases[] = {
      {{}, 25, 1},                            // nothing to measure: 0.01
      {{108}, 25, 1},                         // 1.08: 0.0027 is below 0.01
      {{4000}, 25, 10},                       // 40.00: 0.10
      {{9850}, 25, 20},                       // 98.50: 0.24 gives 0.20
      {{500000}, 25, 1000},                   // 5000.00: 12.50 gives 10.00
      {{2000000}, 25, 5000},                  // 20000.00: 50.00
      {{2000000}, 100, 20000},                // 1 % of 20000.00: 200.00
      {{9850, 1, 1, 500000}, 25, 1},          // the lower of the two middle prices: 0.01
      {{9850, 9900, 500000}, 25, 20},         // the median, not the mean
      {{-4000}, 25, 10},                      // by magnitude
      {{100000000000000}, 25, 200000000000},  // the largest prices stay exact
  };
  for (const Case& c : cases) {
    std::vector<PlacedLine> lines;
    // All lines can belong to one user because the width depends on prices alone, not on who
    // placed them.
    for (std::int64_t price : c.prices) lines.push_back(Buy(1, price));
    SCOPED_TRACE(testing::Message() << c.prices.size() << " prices, " << c.basis_points);
    EXPECT_EQ(AutomaticBandWidth(lines, c.basis_points), c.width);
  }
}

// Settings are added from the weakest to the strongest, so each expectation shows the newer one
// overriding the last while the lines stay the same. The first has only the median to go by:
// 500000 * 25 / 10000 = 1250, which gives 1000.
TEST(ZonedBands, InstrumentWidthThenDefaultThenAutomatic) {
  const std::vector<PlacedLine> lines = {Buy(1, 500000)};
  BandConfig config;
  EXPECT_EQ(BandWidthFor("ES", lines, config), 1000);
  config.default_width = 50;
  EXPECT_EQ(BandWidthFor("ES", lines, config), 50);
  config.instrument_widths["ES"] = 25;
  EXPECT_EQ(BandWidthFor("ES", lines, config), 25);
  // The width stored for ES must not leak to another instrument, so this one still gets the
  // default.
  EXPECT_EQ(BandWidthFor("NQ", lines, config), 50);
}

// The two halves reach different limits: short records run into the count of 58 first, long ones
// into the length.
TEST(ZonedBands, AnswerHoldsAtMost58WholeRecordsIn2047Characters) {
  std::vector<PlacedLine> lines;
  // Prices lie one width apart, so each of the 100 users fills a band alone and there are more
  // zones than an answer may carry. Counts tie, so the lowest price leads.
  for (int user = 0; user < 100; ++user) lines.push_back(Buy(user, 10000 + user * 100));
  const std::string answer = FormatZoneAnswer(FormZones(lines, 100, 100));
  EXPECT_EQ(std::count(answer.begin(), answer.end(), ':'), 59);  // ':' first, then 58 records
  EXPECT_EQ(answer.substr(0, 27), ":B^100.00^101.00^1^1^100^1:");

  // Long prices: fewer records fit; the answer ends after a whole record.
  std::vector<PlacedLine> long_lines;
  // There are no more than 58 zones here, so the record count cannot be what ends the answer. Each
  // record takes 50 characters: 40 of them and the leading colon make 2001, and one more would
  // pass 2047.
  for (int user = 0; user < 58; ++user) {
    long_lines.push_back(Buy(user, 100000000000000 + std::int64_t{user} * 100000000));
  }
  const std::string long_answer = FormatZoneAnswer(FormZones(long_lines, 1000000, 100000000));
  EXPECT_LE(long_answer.size(), protocol::kMaxDataLength);
  // The answer stops only when the next record does not fit, and a record here is shorter than 60
  // characters, so the unused rest must be below 60 as well. This catches an answer that ends too
  // early.
  EXPECT_GT(long_answer.size(), protocol::kMaxDataLength - 60);
  // A record closes with a colon, so any other last character would mean one was cut in the
  // middle.
  EXPECT_EQ(long_answer.back(), ':');
}

}  // namespace
}  // namespace corvane::zoned
