// Tests of the level lines: their creation around the last price (with its exact float
// arithmetic), the restyle that shows, hides and recolours them as "Active Lines (per Side)",
// "Buy Line Color" and "Sell Line Color" ask, what the user does to them by hand, and an
// "Active Lines (per Side)" value outside 1 to 6.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"
#include "support/study_fixture.h"

namespace corvane::testing {
namespace {

// Selects the slot, the price formula and the expected colour, so that one test body can run over
// both halves of the ladder.
enum class LineSide { Buy, Sell };

const char* SideName(LineSide side) {
  return side == LineSide::Buy ? "buy" : "sell";
}

// Comparing bit patterns holds a price to the exact float: no tolerance, 0.0 and -0.0 differ, and
// a pattern that is not a number can still be matched, where == would fail.
uint32_t Bits(float value) {
  return std::bit_cast<uint32_t>(value);
}

// The number is looked up through the fixture each time and not worked out from the index, so the
// tests that act on a line by hand don't depend on how numbers are given out. The index runs from
// 0 to 5.
int32_t LineNumber(StudyFixture& study, LineSide side, int32_t index) {
  return side == LineSide::Buy ? study.BuyLine(index) : study.SellLine(index);
}

const DrawingRecord& Line(StudyFixture& study, LineSide side, int32_t index) {
  return study.Drawing(LineNumber(study, side, index)).record;
}

// The events of the study's chart from event `from` on.
std::vector<sim::DrawingEvent> EventsFrom(StudyFixture& study, size_t from) {
  const std::vector<sim::DrawingEvent>& history = study.host().DrawingHistory(1);
  return std::vector<sim::DrawingEvent>(history.begin() + static_cast<std::ptrdiff_t>(from),
                                        history.end());
}

// A level line as the study submits it into its own chart: the fields of every submission, and
// every other field at the value of a reset record.
void ExpectLevelLineRecord(const sim::StoredDrawing& drawing, int32_t number, float price,
                           uint32_t color, int16_t hidden) {
  // The hidden argument takes three values in these tests: -1 for a line just created, whose flag
  // is not yet decided, then 0 for shown and 1 for hidden once a restyle has gone over it.
  const DrawingRecord& r = drawing.record;
  EXPECT_EQ(r.TargetChart, 1);
  EXPECT_EQ(r.DrawingNumber, number);
  EXPECT_EQ(r.ShapeKind, 3);
  EXPECT_EQ(Bits(r.StartPrice), Bits(price)) << r.StartPrice << " instead of " << price;
  EXPECT_EQ(r.MainColor, color);
  EXPECT_EQ(r.DrawOptionA, 0);
  EXPECT_EQ(r.DrawOptionB, 1);
  EXPECT_EQ(r.DrawOptionC, 3);
  EXPECT_EQ(r.DrawOptionE, 1);
  EXPECT_EQ(r.DrawOptionF, 1);
  EXPECT_EQ(r.Hidden, hidden);
  // Not set by the study: the reset values.
  EXPECT_EQ(Bits(r.EndPrice), kResetPriceBits);
  EXPECT_EQ(r.SecondColor, kNoColor);
  EXPECT_EQ(r.DrawOptionD, -1);
  EXPECT_EQ(r.DrawOptionG, -1);
  EXPECT_EQ(r.FontSize, -1);
  EXPECT_EQ(r.StartDateTime, 0.0);
  EXPECT_EQ(r.EndDateTime, 0.0);
  EXPECT_EQ(r.LineWidth, -1);
  EXPECT_EQ(r.TextAlignment, 11);
  EXPECT_EQ(drawing.text, "");
  EXPECT_EQ(drawing.font_face, "");
}

// P - 2.0 (or P + 2.0) in single precision, widened, 0.5 * i subtracted (added) in double,
// rounded to single.
float CreationPrice(float last, LineSide side, int32_t i) {
  // The order of the roundings matters: the f suffix makes the first step round to single, and
  // only then does 0.5 * i bring in double. With last = 100 and i = 3 the buy price is 98.0 - 1.5
  // = 96.5.
  if (side == LineSide::Buy) return static_cast<float>(static_cast<double>(last - 2.0f) - 0.5 * i);
  return static_cast<float>(static_cast<double>(last + 2.0f) + 0.5 * i);
}

// The same price formed wholly in double: what the lines must not be placed at.
float AllDoublePrice(float last, LineSide side, int32_t i) {
  // Here the price is rounded once, at the final cast, while CreationPrice rounds after the first
  // step too. For round prices such as 100 both give the same float.
  if (side == LineSide::Buy) return static_cast<float>(static_cast<double>(last) - 2.0 - 0.5 * i);
  return static_cast<float>(static_cast<double>(last) + 2.0 + 0.5 * i);
}

// Walks through the history of the very first update call by position: events 0 to 5 are the buy
// lines added, 6 to 11 the sell lines added, and 12 to 23 the restyle, which alternates between
// the sides.
TEST(LevelLineCreation, TwelveLinesAroundTheLastPriceThenAllButLineZeroHidden) {
  for (StudyEntry entry : {StudyEntry::Linked, StudyEntry::Library}) {
    SCOPED_TRACE(entry == StudyEntry::Linked ? "linked" : "library");
    StudyFixture study(entry);
    // A price far from the last bar's makes a mix-up visible: lines built around 50 would start at
    // 48 and 52 and not at 98 and 102.
    study.host().SetPriceSeries({50.0f});  // the price told to the zone service, not this one
    study.host().UpdateCall();

    const std::vector<sim::DrawingEvent>& history = study.host().DrawingHistory(1);
    ASSERT_EQ(history.size(), 24u) << "12 lines added, then 12 restyled in the same call";
    const float buy[] = {98.0f, 97.5f, 97.0f, 96.5f, 96.0f, 95.5f};
    const float sell[] = {102.0f, 102.5f, 103.0f, 103.5f, 104.0f, 104.5f};
    for (int32_t i = 0; i < 6; ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      // Creation: the six buy lines, then the six sell lines, each a new drawing.
      const sim::DrawingEvent& added_buy = history[static_cast<size_t>(i)];
      const sim::DrawingEvent& added_sell = history[static_cast<size_t>(6 + i)];
      for (const sim::DrawingEvent* added : {&added_buy, &added_sell}) {
        EXPECT_EQ(added->kind, sim::DrawingEventKind::Added);
        EXPECT_EQ(added->actor, sim::Actor::Study);
      }
      // On an empty chart the numbers follow the order of creation, 1 to 6 for buy and 7 to 12 for
      // sell. Both slots and records must agree on them, as later calls reach a line through its
      // slot.
      ExpectLevelLineRecord(added_buy.drawing, 1 + i, buy[i], kDefaultBuyLineColor, -1);
      ExpectLevelLineRecord(added_sell.drawing, 7 + i, sell[i], kDefaultSellLineColor, -1);
      EXPECT_EQ(study.BuyLine(i), 1 + i);
      EXPECT_EQ(study.SellLine(i), 7 + i);

      // The restyle of the same call: buy line i, then sell line i; only line 0 stays shown.
      const sim::DrawingEvent& restyled_buy = history[static_cast<size_t>(12 + 2 * i)];
      // The restyle goes by index and not by side, so the pair for line i sits at 12 + 2i and 13 +
      // 2i: for i = 2 these are events 16 and 17.
      const sim::DrawingEvent& restyled_sell = history[static_cast<size_t>(13 + 2 * i)];
      for (const sim::DrawingEvent* restyled : {&restyled_buy, &restyled_sell}) {
        EXPECT_EQ(restyled->kind, sim::DrawingEventKind::Changed);
        EXPECT_EQ(restyled->actor, sim::Actor::Study);
      }
      // The setting is left at its default here, which shows one line per side.
      const int16_t hidden = i == 0 ? 0 : 1;
      ExpectLevelLineRecord(restyled_buy.drawing, 1 + i, buy[i], kDefaultBuyLineColor, hidden);
      ExpectLevelLineRecord(restyled_sell.drawing, 7 + i, sell[i], kDefaultSellLineColor, hidden);
    }
    // A restyle changes drawings in place, so 24 submissions still leave 12 drawings.
    EXPECT_EQ(study.host().Drawings(1).size(), 12u);
    EXPECT_EQ(study.Slot(2), 1) << "applied line count";
  }
}

TEST(LevelLineCreation, PriceIsFormedFromTheLastPriceInSingleThenDouble) {
  // With a last price of 0.07, P - 2.0 and P + 2.0 are not exact in single precision: a price
  // formed wholly in double lands on another float for buy line 1 and sell line 4.
  const float last = 0.07f;
  // These two checks guard the test itself: with a last price for which both formulas agree, the
  // comparisons below would pass whichever one the study used.
  ASSERT_NE(Bits(CreationPrice(last, LineSide::Buy, 1)),
            Bits(AllDoublePrice(last, LineSide::Buy, 1)));
  ASSERT_NE(Bits(CreationPrice(last, LineSide::Sell, 4)),
            Bits(AllDoublePrice(last, LineSide::Sell, 4)));

  StudyFixture study;
  // The bars must be in place before the first update call, because that call creates the lines
  // and later ones don't reprice them.
  study.SetBarsEndingAt(last);
  study.host().UpdateCall();
  for (LineSide side : {LineSide::Buy, LineSide::Sell}) {
    for (int32_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string(SideName(side)) + " line " + std::to_string(i));
      EXPECT_EQ(Bits(Line(study, side, i).StartPrice), Bits(CreationPrice(last, side, i)));
    }
  }
}

// Shows that a restyle reads each line's price back from the chart, so a drag made while the line
// was hidden survives, whereas the colour of a line being shown comes from the setting.
TEST(LevelLineRestyle, RaisingActiveLinesShowsHiddenLinesAtTheirPricesInTheSettingColour) {
  StudyFixture study;
  study.host().UpdateCall();
  // While hidden, buy line 1 and sell line 2 are dragged and buy line 2 is recoloured.
  study.host().UserMoveDrawing(1, study.BuyLine(1), 90.0f);
  study.host().UserMoveDrawing(1, study.SellLine(2), 110.0f);
  study.host().UserRecolorDrawing(1, study.BuyLine(2), 0x123456);
  const size_t before = study.host().DrawingHistory(1).size();

  study.host().ChangeSettingInteger(kActiveLines, 3);
  study.Tick();

  const std::vector<sim::DrawingEvent> events = EventsFrom(study, before);
  ASSERT_EQ(events.size(), 12u);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(events[static_cast<size_t>(2 * i)].number, study.BuyLine(i));
    EXPECT_EQ(events[static_cast<size_t>(2 * i + 1)].number, study.SellLine(i));
  }
  // The 90 and the 110 are the dragged prices; the other entries are still the creation prices.
  const float buy[] = {98.0f, 90.0f, 97.0f, 96.5f, 96.0f, 95.5f};
  const float sell[] = {102.0f, 102.5f, 110.0f, 103.5f, 104.0f, 104.5f};
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    const int16_t hidden = i < 3 ? 0 : 1;
    ExpectLevelLineRecord(study.Drawing(study.BuyLine(i)), study.BuyLine(i), buy[i],
                          kDefaultBuyLineColor, hidden);
    ExpectLevelLineRecord(study.Drawing(study.SellLine(i)), study.SellLine(i), sell[i],
                          kDefaultSellLineColor, hidden);
  }
  EXPECT_EQ(study.Slot(2), 3);
}

// The counterpart of raising the count: a line that goes into hiding is submitted with the price
// and the colour read back from the chart, so the user's changes to it are not lost.
TEST(LevelLineRestyle, LoweringActiveLinesHidesALineKeepingItsPriceAndColour) {
  StudyFixture study;
  study.host().ChangeSettingInteger(kActiveLines, 3);
  study.host().UpdateCall();
  study.host().UserMoveDrawing(1, study.BuyLine(2), 91.0f);
  study.host().UserRecolorDrawing(1, study.BuyLine(2), 0x123456);
  study.host().UserMoveDrawing(1, study.SellLine(2), 111.0f);

  study.host().ChangeSettingInteger(kActiveLines, 2);
  study.Tick();

  // Going from 3 to 2 hides index 2. The colour 0x123456 set by hand stays, because the setting
  // colour is applied to shown lines alone.
  ExpectLevelLineRecord(study.Drawing(study.BuyLine(2)), study.BuyLine(2), 91.0f, 0x123456, 1);
  ExpectLevelLineRecord(study.Drawing(study.SellLine(2)), study.SellLine(2), 111.0f,
                        kDefaultSellLineColor, 1);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(study.Shown(study.Drawing(study.BuyLine(i))));
    EXPECT_TRUE(study.Shown(study.Drawing(study.SellLine(i))));
  }
  EXPECT_EQ(study.Slot(2), 2);
}

TEST(LevelLineRestyle, AColourSettingRecoloursShownLinesOnlyAndNeverMovesALine) {
  struct Case {
    LineSide side;
    int32_t setting;
    uint32_t other_colour;  // the other side's colour, which stays
  } cases[] = {
      {LineSide::Buy, kBuyLineColor, kDefaultSellLineColor},
      {LineSide::Sell, kSellLineColor, kDefaultBuyLineColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SideName(c.side));
    const LineSide other = c.side == LineSide::Buy ? LineSide::Sell : LineSide::Buy;
    const uint32_t old_colour =
        c.side == LineSide::Buy ? kDefaultBuyLineColor : kDefaultSellLineColor;
    StudyFixture study;
    study.host().ChangeSettingInteger(kActiveLines, 3);
    study.host().UpdateCall();
    study.host().UserMoveDrawing(1, LineNumber(study, c.side, 0), 80.0f);
    // Taken after the drag, so that the user's own event is not counted among the twelve.
    const size_t before = study.host().DrawingHistory(1).size();

    study.host().ChangeSettingColor(c.setting, 0x0000FF);
    study.Tick();

    EXPECT_EQ(EventsFrom(study, before).size(), 12u) << "every line resubmitted";
    for (int32_t i = 0; i < 6; ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      const DrawingRecord& line = Line(study, c.side, i);
      EXPECT_EQ(line.MainColor, i < 3 ? 0x0000FFu : old_colour);
      EXPECT_EQ(Line(study, other, i).MainColor, c.other_colour);
    }
    EXPECT_EQ(Line(study, c.side, 0).StartPrice, 80.0f) << "the dragged line stays where it is";

    study.host().ChangeSettingInteger(kActiveLines, 4);
    study.Tick();
    EXPECT_EQ(Line(study, c.side, 3).MainColor, 0x0000FFu) << "shown again: the setting colour";
    EXPECT_EQ(Line(study, c.side, 4).MainColor, old_colour);
  }
}

TEST(LevelLineRestyle, OnlyLineZeroOfEachSideIsWatchedForChangesByHand) {
  enum class Action { Recolour, Drag };
  struct Case {
    const char* why;
    Action action;
    LineSide side;
    int32_t index;
    // True when the change made by hand must set off a restyle, which is seen both in the event
    // count and in the line's colour.
    bool restyled;
  } cases[] = {
      {"buy line 0 recoloured by hand is undone", Action::Recolour, LineSide::Buy, 0, true},
      {"sell line 0 recoloured by hand is undone", Action::Recolour, LineSide::Sell, 0, true},
      {"buy line 1 recoloured by hand keeps its colour", Action::Recolour, LineSide::Buy, 1, false},
      {"sell line 2 recoloured by hand keeps its colour", Action::Recolour, LineSide::Sell, 2,
       false},
      {"buy line 0 dragged is left where it is", Action::Drag, LineSide::Buy, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    study.host().ChangeSettingInteger(kActiveLines, 3);
    study.host().UpdateCall();
    const int32_t number = LineNumber(study, c.side, c.index);
    // Copied by value, so that the state from before the change is still there to compare with
    // once the drawing has been altered.
    const DrawingRecord before_change = Line(study, c.side, c.index);
    if (c.action == Action::Recolour) {
      study.host().UserRecolorDrawing(1, number, 0x123456);
    } else {
      study.host().UserMoveDrawing(1, number, 80.0f);
    }
    const size_t before = study.host().DrawingHistory(1).size();
    study.Ticks(3);

    const std::vector<sim::DrawingEvent> events = EventsFrom(study, before);
    EXPECT_EQ(events.size(), c.restyled ? 12u : 0u);
    const DrawingRecord& line = Line(study, c.side, c.index);
    if (c.action == Action::Recolour) {
      EXPECT_EQ(line.MainColor, c.restyled ? before_change.MainColor : 0x123456u);
    } else {
      EXPECT_EQ(line.StartPrice, 80.0f);
      EXPECT_EQ(line.MainColor, before_change.MainColor);
    }
  }
}

TEST(LevelLineRestyle, ARestyleSetOffByLineZeroRecoloursEveryShownLineButNoHiddenOne) {
  StudyFixture study;
  study.host().ChangeSettingInteger(kActiveLines, 3);
  study.host().UpdateCall();
  study.host().UserRecolorDrawing(1, study.BuyLine(0), 0x111111);
  study.host().UserRecolorDrawing(1, study.SellLine(1), 0x222222);
  study.host().UserRecolorDrawing(1, study.BuyLine(2), 0x333333);
  study.host().UserRecolorDrawing(1, study.SellLine(4), 0x444444);
  study.Tick();
  EXPECT_EQ(Line(study, LineSide::Buy, 0).MainColor, kDefaultBuyLineColor);
  EXPECT_EQ(Line(study, LineSide::Sell, 1).MainColor, kDefaultSellLineColor);
  EXPECT_EQ(Line(study, LineSide::Buy, 2).MainColor, kDefaultBuyLineColor);
  // With three lines active, index 4 is hidden, so its colour is taken from the chart and
  // submitted unchanged.
  EXPECT_EQ(Line(study, LineSide::Sell, 4).MainColor, 0x444444u) << "hidden: colour read back";
  EXPECT_FALSE(study.Shown(study.Drawing(study.SellLine(4))));
}

TEST(LevelLineRestyle, ALineDeletedByTheUserIsNotMadeAgain) {
  struct Case {
    const char* why;
    LineSide side;
    int32_t index;
  } cases[] = {
      {"a hidden line deleted, then all six lines shown", LineSide::Buy, 4},
      {"the watched sell line 0 deleted", LineSide::Sell, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    study.host().UpdateCall();
    const int32_t deleted = LineNumber(study, c.side, c.index);
    study.host().UserDeleteDrawing(1, deleted);
    // Asking for all six lines forces a restyle that reaches the deleted line too, whichever index
    // it had.
    study.host().ChangeSettingInteger(kActiveLines, 6);
    study.Ticks(2);

    EXPECT_EQ(study.host().Drawings(1).size(), 11u);
    EXPECT_EQ(study.host().FindDrawing(1, deleted), nullptr);
    EXPECT_EQ(LineNumber(study, c.side, c.index), deleted) << "the slot keeps the number";
    for (const sim::DrawingEvent& event : study.host().DrawingHistory(1)) {
      // The user's own delete is in the history as well, so the check is limited to events caused
      // by the study.
      if (event.actor == sim::Actor::Study) {
        EXPECT_NE(event.kind, sim::DrawingEventKind::Deleted);
      }
      if (event.kind == sim::DrawingEventKind::Added) {
        // The first call uses up the numbers 1 to 12, so an added drawing with a higher number
        // would be a line made again.
        EXPECT_LE(event.number, 12);
      }
    }
    for (LineSide side : {LineSide::Buy, LineSide::Sell}) {
      for (int32_t i = 0; i < 6; ++i) {
        // The deleted line has no drawing to look up, so it is left out.
        if (side == c.side && i == c.index) continue;
        EXPECT_TRUE(study.Shown(study.Drawing(LineNumber(study, side, i))));
      }
    }
    EXPECT_EQ(study.Slot(2), 6);
    EXPECT_TRUE(study.host().routine_faults().empty());
  }
}

// Follows a setting value through two steps: conversion to a whole number, then holding it to 1 to
// 6. For example 6.6 becomes 7 and then 6, and 1e12 becomes -2147483648 and then 1.
TEST(LevelLineRestyle, ActiveLinesOutsideOneToSixIsHeldToThatRange) {
  struct Case {
    const char* why;
    uint8_t type;
    int32_t integer;
    double value;  // for a double-typed setting
    int32_t shown;
  } cases[] = {
      {"0", InputTypeInteger, 0, 0.0, 1},
      {"-5", InputTypeInteger, -5, 0.0, 1},
      {"99", InputTypeInteger, 99, 0.0, 6},
      {"7", InputTypeInteger, 7, 0.0, 6},
      {"a double 2.6 rounds to 3", 23, 0, 2.6, 3},
      {"a double -3.0", 23, 0, -3.0, 1},
      {"a double 1e12 does not fit a whole number: -2147483648", 23, 0, 1e12, 1},
      {"a double 6.6 rounds to 7", 23, 0, 6.6, 6},
      {"2147483647", InputTypeInteger, 2147483647, 0.0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    // The setting is written directly and not through ChangeSettingInteger, because some rows need
    // its type changed as well as its value.
    StudyInput& setting = study.host().Setting(kActiveLines);
    setting.InputType = c.type;
    if (c.type == InputTypeInteger) {
      setting.InputValue.Integer = c.integer;
    } else {
      setting.InputValue.Double = c.value;
    }
    study.host().UpdateCall();
    // The slot must hold the value after it was limited, not the raw setting: 99 is stored as 6.
    EXPECT_EQ(study.Slot(2), c.shown);
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(study.Shown(study.Drawing(study.BuyLine(i))), i < c.shown) << "buy " << i;
      EXPECT_EQ(study.Shown(study.Drawing(study.SellLine(i))), i < c.shown) << "sell " << i;
    }
    const size_t before = study.host().DrawingHistory(1).size();
    study.Ticks(2);
    // If the raw setting were compared with the applied count, 99 would never equal 6, and each
    // tick would submit all twelve lines again.
    EXPECT_EQ(study.host().DrawingHistory(1).size(), before)
        << "the held value equals the applied count: no restyle is due";
    EXPECT_EQ(study.host().Drawings(1).size(), 12u);
  }
}

}  // namespace
}  // namespace corvane::testing
