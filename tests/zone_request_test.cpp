// Tests of the zone data request's data text: the B and S records of the shown level lines, the P
// record of the chart's price, the M record of the instrument (cleaned of separators and cut so
// that the text always fits) and the closing V record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exchange_session.h"

namespace corvane::testing {
namespace {

// The data text of the first due tick's zone data request, after `prepare` changed the session
// once its first run was done.
template <typename Prepare>
std::string FirstZoneData(ExchangeSession& study, Prepare prepare) {
  // The order matters: the lines exist once the first run is done, so `prepare` can move or delete
  // them, and its changes must be in before the due tick forms the text. Settings meant for the
  // first run are changed by the caller beforehand.
  study.Start();
  prepare(study);
  study.TickUpToDue();
  // Taken just before the due tick, so that the search in the log cannot find an earlier text.
  const size_t from = study.host().log().size();
  study.Tick();
  EXPECT_EQ(study.LastSentType(), "1");
  const std::string logged = study.LoggedAfter("ZONE DATA REQUEST:", from);
  EXPECT_EQ(study.LastSentData(), logged) << "the logged data text is the one sent";
  return logged;
}

void MoveLine(ExchangeSession& study, bool buy, int32_t index, float price) {
  study.host().UserMoveDrawing(study.host().chart_number(),
                               buy ? study.BuyLine(index) : study.SellLine(index), price);
}

TEST(ZoneData, TheExampleOfTheHeader) {
  for (StudyEntry entry : {StudyEntry::Linked, StudyEntry::Library}) {
    SCOPED_TRACE(entry == StudyEntry::Linked ? "linked" : "loaded from the library file");
    ExchangeSession study(entry);
    study.host().ChangeSettingInteger(kActiveLines, 2);
    study.host().SetPriceSeries({99.0f, 99.5f, 99.8f});
    study.host().SetPriceIndex(2);
    // The records come out by index, buy before sell, not in the order of these moves. Price index
    // 2 picks 99.8 from the series, written as 99.80.
    const std::string data = FirstZoneData(study, [](ExchangeSession& s) {
      MoveLine(s, true, 0, 98.50f);
      MoveLine(s, true, 1, 97.75f);
      MoveLine(s, false, 0, 101.25f);
      MoveLine(s, false, 1, 102.00f);
    });
    EXPECT_EQ(data, ":B^98.50:S^101.25:B^97.75:S^102.00:P^99.80:M^XYZ:V^003:");
  }
}

TEST(ZoneData, OneBAndOneSRecordPerShownLineInIndexOrder) {
  struct Case {
    const char* why;
    int32_t active_first;  // "Active Lines (per Side)" at the first run
    int32_t active_later;  // ... changed before the due tick
    // Unmoved lines step by 0.50 away from 98.00 and 102.00: index 5 gives 98 - 2.5 = 95.50 and
    // 102 + 2.5 = 104.50.
    const char* data;
  } cases[] = {
      {"one line a side: five records", 1, 1, kDefaultZoneData},
      {"six lines a side, buy and sell alternating by index", 6, 6,
       ":B^98.00:S^102.00:B^97.50:S^102.50:B^97.00:S^103.00:B^96.50:S^103.50:B^96.00:S^104.00:"
       "B^95.50:S^104.50:P^:M^XYZ:V^003:"},
      {"hidden lines are not reported", 6, 2, ":B^98.00:S^102.00:B^97.50:S^102.50:P^:M^XYZ:V^003:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.host().ChangeSettingInteger(kActiveLines, c.active_first);
    const int32_t later = c.active_later;
    EXPECT_EQ(FirstZoneData(study,
                            [later](ExchangeSession& s) {
                              // The study runs once more with the first count, so the last case
                              // cuts six lines a side to two while running, and indexes 2 to 5
                              // drop out of the text.
                              s.Tick();
                              s.host().ChangeSettingInteger(kActiveLines, later);
                            }),
              c.data);
  }
}

// A deleted line keeps its record and its place, with price 0.00, so the text still has two
// records a side. A line moved to 0.0 reads the same.
TEST(ZoneData, ADeletedLineReportsZero) {
  ExchangeSession study;
  study.host().ChangeSettingInteger(kActiveLines, 2);
  const std::string data = FirstZoneData(study, [](ExchangeSession& s) {
    s.host().UserDeleteDrawing(s.host().chart_number(), s.BuyLine(0));
    s.host().UserDeleteDrawing(s.host().chart_number(), s.SellLine(1));
  });
  EXPECT_EQ(data, ":B^0.00:S^102.00:B^97.50:S^0.00:P^:M^XYZ:V^003:");
}

TEST(ZoneData, LinePricesAreSinglePrecisionWithTwoDecimals) {
  struct Case {
    float price;
    const char* record;
  } cases[] = {
      {98.3f, "B^98.30:"},           {-1.5f, "B^-1.50:"}, {0.0f, "B^0.00:"},
      {1234567.0f, "B^1234567.00:"}, {0.004f, "B^0.00:"}, {99.996f, "B^100.00:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ExchangeSession study;
    const float price = c.price;
    const std::string data =
        FirstZoneData(study, [price](ExchangeSession& s) { MoveLine(s, true, 0, price); });
    EXPECT_EQ(data, ":" + std::string(c.record) + "S^102.00:P^:M^XYZ:V^003:");
  }
}

TEST(ZoneData, ThePriceRecord) {
  struct Case {
    const char* why;
    std::vector<float> series;
    // Zero or less means no price, even though the series has an element 0, and the record stays
    // as "P^:". An index past the end is held to the last element: 50 in a series of three gives
    // 99.80.
    int32_t index;
    const char* record;
  };
  const Case cases[] = {
      {"a price index of 0 sends no price", {99.0f, 99.5f}, 0, "P^:"},
      {"a negative price index sends no price", {99.0f, 99.5f}, -3, "P^:"},
      {"the element at the index", {99.0f, 98.3f, 97.0f}, 1, "P^98.30:"},
      {"an index past the series gives its last element", {99.0f, 99.5f, 99.8f}, 50, "P^99.80:"},
      {"a negative price", {1.0f, -2.25f}, 1, "P^-2.25:"},
      {"a series without values gives its spare element", {}, 4, "P^0.00:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.host().SetPriceSeries(c.series);
    study.host().SetPriceIndex(c.index);
    EXPECT_EQ(FirstZoneData(study, [](ExchangeSession&) {}),
              ":B^98.00:S^102.00:" + std::string(c.record) + "M^XYZ:V^003:");
  }
}

TEST(ZoneData, TheInstrumentIsCleanedOfSeparatorsAndCutToFit) {
  // The records before M with one line a side and no price: ":B^98.00:S^102.00:P^:".
  const std::string head = ":B^98.00:S^102.00:P^:";
  // What the instrument may take of the 2047 characters: the head has 21 and "M^:V^003:" has 9, so
  // room is 2047 - 21 - 9 = 2017.
  const size_t room = 2047 - head.size() - std::string("M^:V^003:").size();
  std::string long_symbol;
  // Builds "ES:H4^0ES:H4^1..." so that separators occur all along the text; the last piece may
  // overshoot, hence the resize to exactly 5000.
  for (size_t i = 0; long_symbol.size() < 5000; ++i) long_symbol += "ES:H4^" + std::to_string(i);
  long_symbol.resize(5000);
  std::string cleaned = long_symbol;
  // Replaced one for one, so the length stays the same and cutting before or after the cleaning
  // gives the same text.
  for (char& c : cleaned) {
    if (c == ':' || c == '^') c = '_';
  }
  struct Case {
    const char* why;
    std::string symbol;
    std::string sent;
  };
  const Case cases[] = {
      {"as the chart names it", "XYZ", "XYZ"},
      {"record separators become '_'", "CME:ES^H4", "CME_ES_H4"},
      {"spaces and '&' go as they are", "E-mini S&P 500 #1+", "E-mini S&P 500 #1+"},
      {"no instrument text", "", ""},
      {"the longest that fits whole", std::string(room, 'A'), std::string(room, 'A')},
      {"one character more is cut", std::string(room + 1, 'A'), std::string(room, 'A')},
      {"5000 characters with separators", long_symbol, cleaned.substr(0, room)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.host().SetSymbol(study.host().chart_number(), c.symbol);
    const std::string data = FirstZoneData(study, [](ExchangeSession&) {});
    // Only the instrument gives way when the text is too long; the V record still closes it.
    EXPECT_EQ(data, head + "M^" + c.sent + ":V^003:");
    EXPECT_LE(data.size(), 2047u);
    // An instrument like "E-mini S&P 500 #1+" holds characters with a meaning in a URL. If '&'
    // went out unescaped, the data would end there and a fourth parameter would begin.
    const std::vector<sim::QueryParameter> query = sim::DecodeQuery(study.LastUrl());
    ASSERT_EQ(query.size(), 3u) << "the data adds no parameter";
    EXPECT_EQ(query[2].key, "data");
  }
}

}  // namespace
}  // namespace corvane::testing
