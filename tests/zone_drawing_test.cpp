// Tests of the zone drawing: the rectangle and the label of each zone that passes "Zone Filter
// (%)", their copies in the copy chart, the colours by side, both label formats, the prices and
// date-times they span, the redrawing with every zone data answer, and the heap blocks of a call.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"
#include "support/heap_tracker.h"
#include "support/study_fixture.h"
#include "support/zone_answers.h"

namespace corvane::testing {
namespace {

using Reply = sim::ScriptedTransport::Reply;

// The drawings of a chart that are not level lines or their copies, in number order.
std::vector<const sim::StoredDrawing*> Zones(StudyFixture& study, int32_t chart) {
  std::vector<const sim::StoredDrawing*> zones;
  for (const auto& [number, drawing] : study.host().Drawings(chart)) {
    // A zone's rectangle is added before its label, so for one zone [0] is the rectangle and [1]
    // the label, and the tests index the result that way. The pointers refer to the host's stored
    // drawings, so take a fresh list after each answer.
    if (drawing.record.ShapeKind != 3) zones.push_back(&drawing);
  }
  return zones;
}

// A zone drawing as expected; every member left out has the value of a reset record.
struct Expected {
  int32_t chart = 0;
  int32_t shape = 0;
  DateTimeValue start_time = 0.0;
  DateTimeValue end_time = 0.0;
  // Prices are kept as bit patterns so that the comparison is exact: two floats that print alike,
  // or 0.0 and -0.0, still count as different.
  uint32_t start_price = kResetPriceBits;
  uint32_t end_price = kResetPriceBits;
  uint32_t main_color = kNoColor;
  uint32_t second_color = kNoColor;
  std::string text;
  std::string font_face;
  int32_t font_size = -1;
  int32_t option_b = -1;
  int32_t option_d = -1;
  int32_t option_f = 0;
  int16_t option_g = -1;
};

// Rectangle, label and copies share this check, so the fields compared with plain numbers must be
// the same for all of them, while those that differ come from `e`. Text and font are read from the
// stored drawing, not from its record. EXPECT instead of ASSERT lets one run report every field
// that is off.
void ExpectZoneDrawing(const sim::StoredDrawing& drawing, const Expected& e) {
  const DrawingRecord& r = drawing.record;
  EXPECT_EQ(r.TargetChart, e.chart);
  EXPECT_EQ(r.ShapeKind, e.shape);
  EXPECT_EQ(r.DrawOptionA, 0);
  EXPECT_EQ(r.StartDateTime, e.start_time);
  EXPECT_EQ(r.EndDateTime, e.end_time);
  // The bits alone say little in a failure message, so the readable price is added to it.
  EXPECT_EQ(Bits(r.StartPrice), e.start_price) << r.StartPrice;
  EXPECT_EQ(Bits(r.EndPrice), e.end_price) << r.EndPrice;
  EXPECT_EQ(r.MainColor, e.main_color);
  EXPECT_EQ(r.SecondColor, e.second_color);
  EXPECT_EQ(drawing.text, e.text);
  EXPECT_EQ(drawing.font_face, e.font_face);
  EXPECT_EQ(r.FontSize, e.font_size);
  EXPECT_EQ(r.DrawOptionB, e.option_b);
  EXPECT_EQ(r.DrawOptionC, 2);
  EXPECT_EQ(r.DrawOptionD, e.option_d);
  EXPECT_EQ(r.DrawOptionE, -1) << "a zone is not a drawing the user may move";
  EXPECT_EQ(r.DrawOptionF, e.option_f);
  EXPECT_EQ(r.DrawOptionG, e.option_g);
  EXPECT_EQ(r.Hidden, -1);
  EXPECT_EQ(r.LineWidth, -1);
  EXPECT_EQ(r.TextAlignment, 11);
  EXPECT_EQ(Bits(r.ThirdPrice), kLowestFloatBits);
}

// A study with copy chart 3 open, zones copied and lines not.
void CopyZonesToChartThree(StudyFixture& study) {
  // Line copying stays off, so whatever appears on chart 3 is the copy of a zone; some tests rely
  // on this and look at all its drawings.
  study.host().OpenChart(3);
  study.host().ChangeSettingInteger(kCopyChart, 3);
  study.host().ChangeSettingYesNo(kCopyZones, true);
}

// Both entries into the study run the same steps and must give the same drawings, order and
// numbers.
TEST(ZoneDrawing, RectangleLabelAndTheirCopiesFieldByField) {
  for (StudyEntry entry : {StudyEntry::Linked, StudyEntry::Library}) {
    SCOPED_TRACE(entry == StudyEntry::Linked ? "linked" : "library");
    StudyFixture study(entry);
    CopyZonesToChartThree(study);
    // All five colours differ, so a buy colour on this sell zone, or an outline swapped with a
    // fill, fails the comparison.
    study.host().ChangeSettingColor(kBuyZoneOutline, 0x010203);
    study.host().ChangeSettingColor(kBuyZoneFill, 0x040506);
    study.host().ChangeSettingColor(kSellZoneOutline, 0x0A0B0C);
    study.host().ChangeSettingColor(kSellZoneFill, 0x0D0E0F);
    study.host().ChangeSettingColor(kDescriptionColor, 0x112233);
    study.host().ChangeSettingInteger(kDescriptionSize, 14);
    study.host().ChangeSettingYesNo(kDescriptionPrice, true);
    // The fields are side, FirstPrice, SecondPrice, one that the label does not show, the two
    // numbers in the label's brackets and the percent.
    study.service().Queue(Reply::Answer("S^101.5^103.25^0^3^10^30:"));
    RunToFirstAnswer(study);

    Expected rectangle;
    rectangle.chart = 1;
    rectangle.shape = 12;
    rectangle.start_time = 45350.0;  // the first bar
    rectangle.end_time = 45360.0;    // the last bar plus one day
    // The rectangle starts at SecondPrice and ends at FirstPrice, the reverse of their order in
    // the record.
    rectangle.start_price = Bits(103.25f);
    rectangle.end_price = Bits(101.5f);
    rectangle.main_color = 0x0A0B0C;
    rectangle.second_color = 0x0D0E0F;
    rectangle.option_b = 1;
    Expected label;
    label.chart = 1;
    label.shape = 6;
    // Unlike the rectangle's start, this is no bar's date-time: it is 10.0 on the study's own
    // chart and 5.0 on the copy chart, whatever the bars are.
    label.start_time = 10.0;
    // SecondPrice plus 0.25: 103.25 + 0.25 = 103.5.
    label.start_price = Bits(103.5f);
    label.main_color = 0x112233;
    label.text = "S @101.50-103.25 30%[3/10]";
    label.font_face = "Verdana";
    label.font_size = 14;
    label.option_d = 1;
    // A copy repeats its original except for the chart and two options; the label's copy also has
    // its own start time.
    Expected copied_rectangle = rectangle;
    copied_rectangle.chart = 3;
    copied_rectangle.option_f = 1;
    copied_rectangle.option_g = 1;
    Expected copied_label = label;
    copied_label.chart = 3;
    copied_label.start_time = 5.0;
    copied_label.option_f = 1;
    copied_label.option_g = 1;

    const std::vector<sim::DrawingEvent>& own = study.host().DrawingHistory(1);
    const std::vector<sim::DrawingEvent>& copies = study.host().DrawingHistory(3);
    // Six lines a side make 12 drawings, each created and then restyled, so 2 x 12 = 24 events
    // come before the zone's. The sizes are asserted because the pointers below index events 24
    // and 25 and both copies.
    ASSERT_EQ(own.size(), 24u + 2u) << "the lines' creation and restyle, then the zone";
    ASSERT_EQ(copies.size(), 2u);
    const sim::DrawingEvent* in_order[] = {&own[24], &own[25], &copies[0], &copies[1]};
    const Expected* expected[] = {&rectangle, &label, &copied_rectangle, &copied_label};
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE("drawing " + std::to_string(k));
      EXPECT_EQ(in_order[k]->kind, sim::DrawingEventKind::Added);
      if (k > 0) {
        // Sequence numbers are compared across the histories of two charts, which shows that both
        // originals are drawn before either copy.
        EXPECT_GT(in_order[k]->sequence, in_order[k - 1]->sequence);
      }
      ExpectZoneDrawing(in_order[k]->drawing, *expected[k]);
    }
    // The level lines hold numbers 1 to 12, so the rectangle gets 13; chart 3 counts on its own
    // and starts at 1.
    EXPECT_EQ(own[24].number, 13);
    EXPECT_EQ(copies[0].number, 1);
    // Persistent pointer 3 leads to the numbers of the copies, and slot 9 says how many there are.
    // The count is asserted before the two entries are read.
    const int32_t* registry = static_cast<const int32_t*>(study.host().PersistentPointer(3));
    ASSERT_EQ(study.Slot(9), 2);
    EXPECT_EQ(registry[0], 1);
    EXPECT_EQ(registry[1], 2);
  }
}

TEST(ZoneDrawing, TheLabelReadsAsTheDescriptionPriceSettingSaysAndStandsAboveSecondPrice) {
  // 0.08 + 0.25 in double rounds to another float than 0.08 and 0.25 added in single.
  ASSERT_NE(Bits(static_cast<float>(0.08 + 0.25)), Bits(static_cast<float>(0.08) + 0.25f));
  struct Case {
    // Without prices the side is left out as well: the first record reads "30%[3/10]" instead of
    // "S @101.50-103.25 30%[3/10]".
    bool with_prices;
    const char* record;
    const char* text;
    // Expected label price: the sum is taken in double and rounded to single once. The unrounded
    // SecondPrice counts, so 8.256 prints as 8.26 but places the label at 8.506.
    float place;
  } cases[] = {
      {false, "S^101.5^103.25^0^3^10^30:", "30%[3/10]", 103.5f},
      {true, "S^101.5^103.25^0^3^10^30:", "S @101.50-103.25 30%[3/10]", 103.5f},
      {false, "B^1.1^1.2^0^12^20^60:", "60%[12/20]", static_cast<float>(1.2 + 0.25)},
      {true, "B^1.1^1.2^0^12^20^60:", "B @1.10-1.20 60%[12/20]", static_cast<float>(1.2 + 0.25)},
      {true, "B^0.3^0.08^0^1^2^50:", "B @0.30-0.08 50%[1/2]", static_cast<float>(0.08 + 0.25)},
      {true, "S^7^8.256^0^0^0^95:", "S @7.00-8.26 95%[0/0]", static_cast<float>(8.256 + 0.25)},
      {false, "S^7^8.256^0^0^0^95:", "95%[0/0]", static_cast<float>(8.256 + 0.25)},
      // The widest numbers the fields can give, and a negative one.
      {false, "S^7^8.256^0^-5^-2147483648^2147483647:", "2147483647%[-5/-2147483648]",
       static_cast<float>(8.256 + 0.25)},
      {true, "S^7^8.256^0^-5^-2147483648^2147483647:", "S @7.00-8.26 2147483647%[-5/-2147483648]",
       static_cast<float>(8.256 + 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record + std::string(c.with_prices ? ", with prices" : ""));
    StudyFixture study;
    study.host().ChangeSettingYesNo(kDescriptionPrice, c.with_prices);
    study.service().Queue(Reply::Answer(c.record));
    RunToFirstAnswer(study);
    const std::vector<const sim::StoredDrawing*> zones = Zones(study, 1);
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[1]->text, c.text);
    EXPECT_EQ(Bits(zones[1]->record.StartPrice), Bits(c.place));
    EXPECT_EQ(zones[1]->record.FontSize, 10) << "\"Zone Description Size\" default";
    EXPECT_EQ(zones[1]->record.MainColor, 0x000000u) << "\"Zone Description Color\" default";
  }
}

TEST(ZoneDrawing, AZoneIsShownWhenItsPercentReachesTheFilter) {
  struct Case {
    int32_t filter;
    const char* record;
    // The limit is inclusive: with a filter of 60, a percent of 60 is drawn and 59 is not.
    bool drawn;
  } cases[] = {
      {60, "B^95^96^0^5^10^60:", true}, {60, "B^95^96^0^5^10^59:", false},
      {20, "B^95^96^0^5^10^20:", true}, {20, "B^95^96^0^5^10^19:", false},
      {5, "B^95^96^0^5^10^5:", true},   {95, "B^95^96^0^5^10^94:", false},
      {5, "B^95^96^0^5^10:", false},  // no percent: read as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("filter " + std::to_string(c.filter) + ", " + c.record);
    StudyFixture study;
    CopyZonesToChartThree(study);
    study.host().ChangeSettingInteger(kZoneFilter, c.filter);
    study.service().Queue(Reply::Answer(c.record));
    RunToFirstAnswer(study);
    // A shown zone is two drawings on each chart, rectangle and label; a rejected one leaves
    // neither, and slot 9 counts no copies.
    EXPECT_EQ(Zones(study, 1).size(), c.drawn ? 2u : 0u);
    EXPECT_EQ(Zones(study, 3).size(), c.drawn ? 2u : 0u);
    EXPECT_EQ(study.Slot(9), c.drawn ? 2 : 0);
    // What is left after taking out the zones must be the 12 level lines, whether or not the zone
    // was drawn.
    EXPECT_EQ(study.host().Drawings(1).size() - Zones(study, 1).size(), 12u);
  }
}

// An unknown side does not suppress the zone: it is drawn with the colours of a reset record, and
// the label repeats the side as received, so "Buy" gives "Buy @95.00-96.00 50%[5/10]". The match
// respects case and covers the whole field, hence "b" and "BS" among the cases.
TEST(ZoneDrawing, TheSideChoosesTheColoursOnlyWhenItIsExactlyBOrS) {
  struct Case {
    const char* side;
    uint32_t outline;
    uint32_t fill;
  } cases[] = {
      {"B", 0x010203, 0x040506},   {"S", 0x0A0B0C, 0x0D0E0F}, {"b", kNoColor, kNoColor},
      {"Buy", kNoColor, kNoColor}, {"s", kNoColor, kNoColor}, {"BS", kNoColor, kNoColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    StudyFixture study;
    CopyZonesToChartThree(study);
    // Both sides get colours of their own, so kNoColor in a result cannot come from a setting left
    // alone.
    study.host().ChangeSettingColor(kBuyZoneOutline, 0x010203);
    study.host().ChangeSettingColor(kBuyZoneFill, 0x040506);
    study.host().ChangeSettingColor(kSellZoneOutline, 0x0A0B0C);
    study.host().ChangeSettingColor(kSellZoneFill, 0x0D0E0F);
    study.host().ChangeSettingColor(kDescriptionColor, 0x112233);
    study.host().ChangeSettingYesNo(kDescriptionPrice, true);
    study.service().Queue(Reply::Answer(std::string(c.side) + "^95^96^0^5^10^50:"));
    RunToFirstAnswer(study);
    for (int32_t chart : {1, 3}) {
      SCOPED_TRACE("chart " + std::to_string(chart));
      const std::vector<const sim::StoredDrawing*> zones = Zones(study, chart);
      ASSERT_EQ(zones.size(), 2u);
      EXPECT_EQ(zones[0]->record.MainColor, c.outline);
      EXPECT_EQ(zones[0]->record.SecondColor, c.fill);
      // The label takes the description colour whatever the side, and its second colour stays as
      // in a reset record.
      EXPECT_EQ(zones[1]->record.MainColor, 0x112233u);
      EXPECT_EQ(zones[1]->record.SecondColor, kNoColor);
      EXPECT_EQ(zones[1]->text, std::string(c.side) + " @95.00-96.00 50%[5/10]");
    }
  }
}

TEST(ZoneDrawing, TheRectangleSpansSecondPriceToFirstPriceAndFirstBarToOneDayPastTheLast) {
  const std::vector<sim::Bar> ten_bars = {
      {45350.0, 91}, {45351.0, 92}, {45352.0, 93}, {45353.0, 94}, {45354.0, 95},
      {45355.0, 96}, {45356.0, 97}, {45357.0, 98}, {45358.0, 99}, {45359.0, 100}};
  struct Case {
    const char* why;
    std::vector<sim::Bar> bars;
    const char* record;
    DateTimeValue start_time;
    DateTimeValue end_time;
    float start_price;
    float end_price;
    // SecondPrice plus 0.25, even when SecondPrice is the lower edge: 105.5 and 104 put the label
    // at 104.25, inside the rectangle.
    float label_price;
  } cases[] = {
      {"FirstPrice above SecondPrice", ten_bars, "B^105.5^104^0^1^2^50:", 45350.0, 45360.0, 104.0f,
       105.5f, 104.25f},
      {"FirstPrice below SecondPrice", ten_bars, "B^104^105.5^0^1^2^50:", 45350.0, 45360.0, 105.5f,
       104.0f, 105.75f},
      {"prices rounded to single", ten_bars, "S^1.1^1.2^0^1^2^50:", 45350.0, 45360.0, 1.2f, 1.1f,
       static_cast<float>(1.2 + 0.25)},
      {"a chart with a single bar",
       {{45000.25, 100}},
       "B^95^96^0^1^2^50:",
       45000.25,
       45001.25,
       96.0f,
       95.0f,
       96.25f},
      {"bars at times of day",
       {{45350.5, 99}, {45351.75, 100}},
       "B^95^96^0^1^2^50:",
       45350.5,
       45352.75,
       96.0f,
       95.0f,
       96.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    CopyZonesToChartThree(study);
    study.host().SetBars(c.bars);
    study.service().Queue(Reply::Answer(c.record));
    RunToFirstAnswer(study);
    for (int32_t chart : {1, 3}) {
      SCOPED_TRACE("chart " + std::to_string(chart));
      const std::vector<const sim::StoredDrawing*> zones = Zones(study, chart);
      ASSERT_EQ(zones.size(), 2u);
      const DrawingRecord& rectangle = zones[0]->record;
      EXPECT_EQ(rectangle.StartDateTime, c.start_time);
      EXPECT_EQ(rectangle.EndDateTime, c.end_time);
      EXPECT_EQ(Bits(rectangle.StartPrice), Bits(c.start_price));
      EXPECT_EQ(Bits(rectangle.EndPrice), Bits(c.end_price));
      EXPECT_EQ(Bits(zones[1]->record.StartPrice), Bits(c.label_price));
      EXPECT_EQ(zones[1]->record.StartDateTime, chart == 1 ? 10.0 : 5.0);
    }
  }
}

TEST(ZoneDrawing, ANewAnswerRemovesTheOldZonesButNeverTheLevelLines) {
  StudyFixture study;
  study.host().ChangeSettingInteger(kActiveLines, 2);
  study.service().Queue(Reply::Answer("B^95^96^0^5^10^50:S^104^105^0^3^10^30:"));
  study.service().Queue(Reply::Answer("B^90^91^0^1^2^50:"));
  RunToFirstAnswer(study);
  // Numbers are copied out because the next answer deletes these drawings, after which pointers to
  // them must not be used.
  std::vector<int32_t> old_zones;
  for (const sim::StoredDrawing* zone : Zones(study, 1)) {
    old_zones.push_back(zone->record.DrawingNumber);
  }
  ASSERT_EQ(old_zones.size(), 4u);
  // Moved to 110 so that a level line deleted and drawn anew at another price would be noticed at
  // the end.
  study.host().UserMoveDrawing(1, study.SellLine(1), 110.0f);

  // A colour setting changed between answers shows from the next answer on.
  study.host().ChangeSettingColor(kBuyZoneFill, 0x00FF00);
  // Marks the history so that the later scan starts after the first answer's events.
  const size_t before = study.host().DrawingHistory(1).size();
  study.Tick();
  EXPECT_EQ(study.host().DrawingHistory(1).size(), before) << "drawn zones are not restyled";

  RunToNextAnswer(study, 1);
  const std::vector<sim::DrawingEvent>& history = study.host().DrawingHistory(1);
  std::vector<int32_t> deleted;
  for (size_t k = before; k < history.size(); ++k) {
    if (history[k].kind == sim::DrawingEventKind::Deleted) deleted.push_back(history[k].number);
  }
  // Comparing the whole list checks three things at once: each old zone drawing was deleted, no
  // level line was, and the deletions went in number order.
  EXPECT_EQ(deleted, old_zones);
  const std::vector<const sim::StoredDrawing*> zones = Zones(study, 1);
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(Bits(zones[0]->record.StartPrice), Bits(91.0f));
  EXPECT_EQ(zones[0]->record.SecondColor, 0x00FF00u);
  // Two lines a side are active, yet all 12 still exist as drawings beside the new rectangle and
  // label.
  EXPECT_EQ(study.host().Drawings(1).size(), 12u + 2u);
  for (int32_t i = 0; i < 6; ++i) {
    ASSERT_NE(study.host().FindDrawing(1, study.BuyLine(i)), nullptr) << "buy line " << i;
    ASSERT_NE(study.host().FindDrawing(1, study.SellLine(i)), nullptr) << "sell line " << i;
  }
  EXPECT_EQ(study.Drawing(study.SellLine(1)).record.StartPrice, 110.0f);
}

// With the filter at its default, 50 and 30 percent pass while 19 and 10 do not, so the second
// answer has records but nothing to draw. The old zones and their copies must go all the same, and
// the count of copies falls to 0.
TEST(ZoneDrawing, AnAnswerWithEveryZoneBelowTheFilterLeavesBothChartsWithoutZones) {
  StudyFixture study;
  CopyZonesToChartThree(study);
  study.service().Queue(Reply::Answer("B^95^96^0^5^10^50:S^104^105^0^3^10^30:"));
  study.service().Queue(Reply::Answer("B^95^96^0^5^10^19:S^104^105^0^3^10^10:"));
  RunToFirstAnswer(study);
  ASSERT_EQ(Zones(study, 1).size(), 4u);
  ASSERT_EQ(Zones(study, 3).size(), 4u);
  RunToNextAnswer(study);
  EXPECT_TRUE(Zones(study, 1).empty());
  EXPECT_TRUE(study.host().Drawings(3).empty());
  EXPECT_EQ(study.Slot(9), 0);
}

// Chart 3 is open here but not named as the copy chart, so the yes alone must not choose it.
TEST(ZoneDrawing, CopyZonesYesWithoutACopyChartMakesNoCopies) {
  StudyFixture study;
  study.host().OpenChart(3);
  study.host().ChangeSettingYesNo(kCopyZones, true);
  study.service().Queue(Reply::Answer("B^95^96^0^5^10^50:"));
  RunToFirstAnswer(study);
  EXPECT_EQ(Zones(study, 1).size(), 2u);
  EXPECT_TRUE(study.host().Drawings(3).empty());
  EXPECT_EQ(study.Slot(9), 0);
}

TEST(ZoneDrawing, NoHeapBlockOfTheStudyOutlivesACall) {
  StudyFixture study;
  CopyZonesToChartThree(study);
  study.host().ChangeSettingYesNo(kCopyLines, true);
  study.host().ChangeSettingYesNo(kDescriptionPrice, true);
  // The third zone has 5 percent and falls below the default filter, so the path of a skipped zone
  // is covered too.
  study.service().Queue(Reply::Answer("B^95^96^0^5^10^50:S^104^105^0^3^10^30:B^1^2^0^1^1^5:"));
  study.service().Queue(Reply::Answer("S^101.5^103.25^0^3^10^30:"));
  HeapTracker heap;  // installed after the defaults call: the host owns what that call wrote
  study.host().UpdateCall();
  // The three blocks are the tables behind persistent pointers 1 to 3, which exist once the first
  // update call is done.
  ASSERT_EQ(heap.LiveBlocks(), 3u);
  const void* tables[] = {study.host().PersistentPointer(1), study.host().PersistentPointer(2),
                          study.host().PersistentPointer(3)};
  for (int tick = 1; tick <= 24; ++tick) {
    study.Tick();
    ASSERT_EQ(heap.LiveBlocks(), 3u) << "after tick " << tick;
    // The addresses were taken once, before the ticks. Together with the count of 3 this shows
    // that the tables are neither moved nor replaced and that nothing else stays allocated.
    for (const void* table : tables) ASSERT_TRUE(heap.IsLive(table));
  }
  // Without this the loop could pass with no zone drawn. The second answer also brings in the
  // deletion of old zones.
  ASSERT_EQ(ZoneAnswersHandled(study), 2u);
  EXPECT_GT(heap.Allocations(), 3) << "the labels and read-backs did allocate";
  // The tables live until the last call, which must free all three.
  study.host().LastCall();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace corvane::testing
