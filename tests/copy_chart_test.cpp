// Tests of the copy chart: choosing it through "Copy Objects to Chart #", the copy registry
// (its order, its removal of the copies, a copy deleted by hand, a full table) and the copies of
// the shown level lines that every zone data answer renews.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/process_heap.h"
#include "host/records.h"
#include "support/study_fixture.h"
#include "support/zone_answers.h"

namespace corvane::testing {
namespace {

using Reply = sim::ScriptedTransport::Reply;

// Records end with ':' and their fields are split by '^'. The last field is the share of the two
// before it: 5 of 10 gives 50, 3 of 10 gives 30. Each record leads to a rectangle and a label, so
// this answer makes four zone copies.
constexpr const char* kTwoZones = "B^95^96^0^5^10^50:S^104^105^0^3^10^30:";
constexpr const char* kNoZones = ":";  // a zone data answer without zone records

// The valid entries of the copy registry.
std::vector<int32_t> Registry(StudyFixture& study) {
  // Pointer slot 3 holds the table of drawing numbers and integer slot 9 the count of entries in
  // use. The table has room for 128.
  const auto* table = static_cast<const int32_t*>(study.host().PersistentPointer(3));
  const int32_t count = study.Slot(9);
  // A missing table or a count out of range gives an empty list, so the helper does not read
  // outside the table. An empty result therefore does not prove that the count is 0; tests that
  // need this check slot 9 as well.
  if (table == nullptr || count < 0 || count > 128) return {};
  // The numbers are copied out, so a list taken before an answer stays usable after the study has
  // rewritten its table.
  return std::vector<int32_t>(table, table + count);
}

// The tests compare this list with Registry as a whole. A drawing that is in the chart but not
// recorded, a recorded number without a drawing, or a different order each make them unequal.
std::vector<int32_t> NumbersIn(StudyFixture& study, int32_t chart) {
  std::vector<int32_t> numbers;
  for (const auto& [number, drawing] : study.host().Drawings(chart)) numbers.push_back(number);
  return numbers;
}

// What a copy is: "rect", "label", or the level line whose price it carries ("buy 1").
std::string Describe(StudyFixture& study, int32_t chart, int32_t number) {
  const sim::StoredDrawing* copy = study.host().FindDrawing(chart, number);
  // A recorded number without a drawing becomes a text of its own, so the comparison fails with a
  // readable value instead of following a null pointer.
  if (copy == nullptr) return "missing " + std::to_string(number);
  switch (copy->record.ShapeKind) {
    case 12:
      return "rect";
    case 6:
      return "label";
    case 3:
      // A line copy is recognised by exact price against the lines as they stand now in the
      // study's chart. A line moved after its copy was made no longer matches. The first match
      // wins, buy before sell at each index, so the lines need distinct prices. Six a side can be
      // looked up whatever kActiveLines says, because the chart holds all 12.
      for (int32_t i = 0; i < 6; ++i) {
        if (study.Drawing(study.BuyLine(i)).record.StartPrice == copy->record.StartPrice) {
          return "buy " + std::to_string(i);
        }
        if (study.Drawing(study.SellLine(i)).record.StartPrice == copy->record.StartPrice) {
          return "sell " + std::to_string(i);
        }
      }
      return "line at " + std::to_string(copy->record.StartPrice);
    default:
      return "shape " + std::to_string(copy->record.ShapeKind);
  }
}

std::vector<std::string> DescribeRegistry(StudyFixture& study, int32_t chart) {
  std::vector<std::string> described;
  for (int32_t number : Registry(study)) described.push_back(Describe(study, chart, number));
  return described;
}

std::string Repeat(const std::string& record, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += record;
  return text;
}

// The order matters because the removal follows it. Zone copies come first, then the lines index
// by index: with three lines a side and two zones that makes 4 + 6 = 10 entries.
TEST(CopyRegistry, HoldsZoneCopiesRectangleBeforeLabelThenTheShownLinesBuyBeforeSell) {
  const std::vector<std::string> lines = {"buy 0", "sell 0", "buy 1", "sell 1", "buy 2", "sell 2"};
  const std::vector<std::string> zones = {"rect", "label", "rect", "label"};
  std::vector<std::string> zones_then_lines = zones;
  zones_then_lines.insert(zones_then_lines.end(), lines.begin(), lines.end());
  struct Case {
    const char* why;
    int32_t chart;
    bool copy_zones;
    bool copy_lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"three lines a side, zones not copied", 3, false, true, lines},
      {"two zones and three lines a side", 3, true, true, zones_then_lines},
      {"two zones, lines not copied", 3, true, false, zones},
      {"\"Copy Lines to Chart\" yes while the copy chart number is 0", 0, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    study.host().OpenChart(3);
    study.host().ChangeSettingInteger(kActiveLines, 3);
    study.host().ChangeSettingInteger(kCopyChart, c.chart);
    study.host().ChangeSettingYesNo(kCopyZones, c.copy_zones);
    study.host().ChangeSettingYesNo(kCopyLines, c.copy_lines);
    study.service().SetDefaultReply(Reply::Answer(kTwoZones));
    RunToFirstAnswer(study);

    EXPECT_EQ(DescribeRegistry(study, 3), c.expected);
    // Checked apart from the list, since Registry also returns an empty list for a count out of
    // range.
    EXPECT_EQ(study.Slot(9), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(NumbersIn(study, 3), Registry(study)) << "every copy is recorded, in order";
    // The study's own chart does not depend on the copy settings: 12 lines, although three a side
    // are active, and a rectangle and a label for each of two zones.
    EXPECT_EQ(study.host().Drawings(1).size(), 12u + 4u) << "the lines and the two zones";
  }
}

TEST(LineCopies, CarryThePriceReadBackAndTheSettingColour) {
  StudyFixture study;
  study.host().OpenChart(3);
  study.host().ChangeSettingInteger(kActiveLines, 3);
  study.host().ChangeSettingInteger(kCopyChart, 3);
  study.host().ChangeSettingYesNo(kCopyLines, true);
  study.service().SetDefaultReply(Reply::Answer(kNoZones));
  // The first call has to come before the edits below, which need the study's lines to be in chart
  // 1.
  study.host().UpdateCall();
  study.host().UserMoveDrawing(1, study.BuyLine(1), 93.25f);
  study.host().UserRecolorDrawing(1, study.SellLine(1), 0x123456);  // not watched: it stays
  // A shown line that the user deleted still gets its place in the registry, here the last one,
  // position 5.
  study.host().UserDeleteDrawing(1, study.SellLine(2));
  study.Ticks(7);

  const std::vector<int32_t> registry = Registry(study);
  ASSERT_EQ(registry.size(), 6u);
  // In registry order: buy 0, sell 0, buy 1, sell 1, buy 2, sell 2. The final 0.0 is a filler, as
  // position 5 is compared with kResetPriceBits instead.
  const float prices[] = {98.0f, 102.0f, 93.25f, 102.5f, 97.0f, 0.0f};
  for (size_t k = 0; k < registry.size(); ++k) {
    SCOPED_TRACE("copy " + std::to_string(k));
    // Buy and sell alternate, so even positions are buy lines.
    const bool buy = k % 2 == 0;
    const sim::StoredDrawing& copy = study.Drawing(registry[k], 3);
    const DrawingRecord& r = copy.record;
    EXPECT_EQ(r.TargetChart, 3);
    EXPECT_EQ(r.DrawingNumber, static_cast<int32_t>(k) + 1) << "a new drawing in chart 3";
    EXPECT_EQ(r.ShapeKind, 3);
    if (k == 5) {
      EXPECT_EQ(Bits(r.StartPrice), kResetPriceBits) << "a line the chart lacks: a reset record";
    } else {
      EXPECT_EQ(Bits(r.StartPrice), Bits(prices[k]));
    }
    // Position 3 is the copy of the line recoloured to 0x123456. It must show the default sell
    // colour, which proves that the colour does not come from the drawing.
    EXPECT_EQ(r.MainColor, buy ? kDefaultBuyLineColor : kDefaultSellLineColor);
    EXPECT_EQ(r.DrawOptionA, 0);
    EXPECT_EQ(r.DrawOptionB, 1);
    EXPECT_EQ(r.DrawOptionC, 2);
    EXPECT_EQ(r.DrawOptionE, 1);
    EXPECT_EQ(r.DrawOptionF, 1);
    EXPECT_EQ(r.DrawOptionG, 1);
    EXPECT_EQ(r.Hidden, -1);
    // The end price carries the same bit pattern as the price in the copy of the deleted line.
    // Comparing bits rather than floats asks for exactly that pattern.
    EXPECT_EQ(Bits(r.EndPrice), kResetPriceBits);
    EXPECT_EQ(r.SecondColor, kNoColor);
    EXPECT_EQ(r.DrawOptionD, -1);
    EXPECT_EQ(r.FontSize, -1);
    EXPECT_EQ(r.StartDateTime, 0.0);
    EXPECT_EQ(r.EndDateTime, 0.0);
    EXPECT_EQ(copy.text, "");
    EXPECT_EQ(copy.font_face, "");
  }
}

TEST(LineCopies, AreRenewedByEveryZoneDataAnswerAndOnlyThen) {
  StudyFixture study;
  study.host().OpenChart(3);
  study.host().ChangeSettingInteger(kCopyChart, 3);
  study.host().ChangeSettingYesNo(kCopyLines, true);
  study.host().ChangeSettingYesNo(kCopyZones, true);
  // Three answers are queued for the three renewals below: one with zones, one without, and one
  // that arrives after line copying is switched off.
  study.service().Queue(Reply::Answer(kTwoZones));
  study.service().Queue(Reply::Answer(kNoZones));
  study.service().Queue(Reply::Answer(kNoZones));
  RunToFirstAnswer(study);
  const std::vector<int32_t> first = Registry(study);
  ASSERT_EQ(first.size(), 6u) << "two zones, one line a side";

  // Between answers the copies do not follow the study's chart.
  study.host().UserMoveDrawing(1, study.BuyLine(0), 90.5f);
  // The size of the event history marks a point in time. Whatever the study does in chart 3
  // afterwards is found from this index on.
  const size_t before = study.host().DrawingHistory(3).size();
  study.Ticks(3);
  EXPECT_EQ(study.host().DrawingHistory(3).size(), before);

  // The 3 matches the three ticks already run since the last answer.
  RunToNextAnswer(study, 3);
  const std::vector<sim::DrawingEvent>& history = study.host().DrawingHistory(3);
  // Six old copies are deleted and two line copies added, so the history grows by exactly eight
  // events. The loop below requires the deletions to come first.
  ASSERT_EQ(history.size(), before + first.size() + 2);
  for (size_t k = 0; k < first.size(); ++k) {
    const sim::DrawingEvent& event = history[before + k];
    EXPECT_EQ(event.kind, sim::DrawingEventKind::Deleted);
    EXPECT_EQ(event.actor, sim::Actor::Study);
    EXPECT_EQ(event.number, first[k]) << "removed in the order recorded";
  }
  EXPECT_EQ(DescribeRegistry(study, 3), (std::vector<std::string>{"buy 0", "sell 0"}))
      << "an answer without zone records still renews the line copies";
  // The move to 90.5 made between the answers reaches the copy now, with the renewal.
  EXPECT_EQ(study.Drawing(Registry(study)[0], 3).record.StartPrice, 90.5f);
  EXPECT_EQ(NumbersIn(study, 3), Registry(study));

  // Lines no longer copied: the next answer removes the copies and makes none.
  study.host().ChangeSettingYesNo(kCopyLines, false);
  RunToNextAnswer(study);
  // The two line copies of the previous answer are removed even though the setting that made them
  // is now off. Removal goes by the registry, not by the current settings.
  EXPECT_TRUE(study.host().Drawings(3).empty());
  EXPECT_EQ(study.Slot(9), 0);
}

// The registry still holds the number of a copy that the user has removed. The study must get past
// that entry and go on with the ones behind it.
TEST(CopyRegistry, ACopyDeletedByHandIsPassedOverAndTheRegistryStillEmptied) {
  StudyFixture study;
  study.host().OpenChart(3);
  study.host().ChangeSettingInteger(kCopyChart, 3);
  study.host().ChangeSettingYesNo(kCopyLines, true);
  study.host().ChangeSettingYesNo(kCopyZones, true);
  study.service().Queue(Reply::Answer(kTwoZones));
  study.service().Queue(Reply::Answer(kNoZones));
  RunToFirstAnswer(study);
  const std::vector<int32_t> first = Registry(study);
  ASSERT_EQ(first.size(), 6u);
  // Entry 1 is the label of the first zone, so four recorded copies follow the gap.
  study.host().UserDeleteDrawing(3, first[1]);
  // Taken after the deletion by hand, so that the user's own event is not counted among those of
  // the study.
  const size_t before = study.host().DrawingHistory(3).size();

  RunToNextAnswer(study);
  std::vector<int32_t> deleted;
  for (size_t k = before; k < study.host().DrawingHistory(3).size(); ++k) {
    const sim::DrawingEvent& event = study.host().DrawingHistory(3)[k];
    // The additions of the renewed line copies are in the same stretch of history and are left out
    // here.
    if (event.kind == sim::DrawingEventKind::Deleted) deleted.push_back(event.number);
  }
  // Five deletions for six entries: no deletion event appears for the missing label, and the order
  // of the rest is kept.
  EXPECT_EQ(deleted, (std::vector<int32_t>{first[0], first[2], first[3], first[4], first[5]}));
  EXPECT_EQ(DescribeRegistry(study, 3), (std::vector<std::string>{"buy 0", "sell 0"}));
  EXPECT_EQ(NumbersIn(study, 3), Registry(study));
  EXPECT_TRUE(study.host().routine_faults().empty());
}

// A zone takes two entries and a line one. 58 zones give 116 + 12 = 128; 59 zones give 118 and
// leave 10, enough for five lines a side; 64 zones fill the table alone, so the 65th and the lines
// find no room.
TEST(CopyRegistry, AFullTableMakesNoFurtherCopyAndNothingIsWrittenPastIt) {
  struct Case {
    const char* why;
    int zones;
    int zone_copies;
    int line_copies;
  } cases[] = {
      {"58 zones and six lines a side fill it exactly", 58, 116, 12},
      {"59 zones: buy line 5 and sell line 5 are not copied", 59, 118, 10},
      {"65 zones: the 65th zone and the lines are not copied", 65, 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    study.host().OpenChart(3);
    study.host().ChangeSettingInteger(kActiveLines, 6);
    study.host().ChangeSettingInteger(kCopyChart, 3);
    study.host().ChangeSettingYesNo(kCopyLines, true);
    study.host().ChangeSettingYesNo(kCopyZones, true);
    // The registry's table, handed to the study in the pointer slot before its first run (a
    // table already there is kept), with a guard band behind its 128 entries.
    constexpr size_t kGuard = 64;
    // 128 entries of four bytes are 512 bytes; the guard adds the space of 16 more entries.
    auto* table = static_cast<unsigned char*>(heap::Allocate(512 + kGuard));
    ASSERT_NE(table, nullptr);
    std::memset(table + 512, 0xA5, kGuard);
    study.host().PersistentPointer(3) = table;
    study.service().Queue(Reply::Answer(Repeat("B^95^96^0^5^10^50:", c.zones)));
    study.service().Queue(Reply::Answer(kNoZones));
    RunToFirstAnswer(study);

    // Each of the three cases ends with a full table, whether or not something was left out.
    EXPECT_EQ(study.Slot(9), 128);
    const std::vector<std::string> described = DescribeRegistry(study, 3);
    int zone_copies = 0;
    int line_copies = 0;
    // Whatever is not a rectangle or a label counts as a line copy, a missing drawing included, so
    // the two counts together always cover the whole list.
    for (const std::string& d : described) {
      if (d == "rect" || d == "label") {
        ++zone_copies;
      } else {
        ++line_copies;
      }
    }
    EXPECT_EQ(zone_copies, c.zone_copies);
    EXPECT_EQ(line_copies, c.line_copies);
    EXPECT_EQ(NumbersIn(study, 3), Registry(study)) << "no copy made without being recorded";
    // The limit applies to the copies alone. With 65 zones the study's chart holds 12 + 130 = 142
    // drawings.
    EXPECT_EQ(study.host().Drawings(1).size(), 12u + 2u * static_cast<size_t>(c.zones))
        << "every zone is drawn in the study's chart";
    for (size_t k = 512; k < 512 + kGuard; ++k) {
      ASSERT_EQ(table[k], 0xA5) << "byte " << k << " behind the table was written";
    }

    // This answer has no zones. The table must be emptied before the new copies are recorded,
    // otherwise the twelve lines would find no free entry.
    RunToNextAnswer(study);
    EXPECT_EQ(DescribeRegistry(study, 3),
              (std::vector<std::string>{"buy 0", "sell 0", "buy 1", "sell 1", "buy 2", "sell 2",
                                        "buy 3", "sell 3", "buy 4", "sell 4", "buy 5", "sell 5"}));
    EXPECT_EQ(NumbersIn(study, 3), Registry(study)) << "every earlier copy was removed";
  }
}

// A change is dealt with on the next call, without waiting for an answer: the old copies go, the
// new chart is asked for once, and slot 10 takes the number in force. New copies appear with the
// next answer.
TEST(SelectCopyChart, AChangedSettingRemovesTheOldCopiesAndTestsTheNewChart) {
  struct Case {
    const char* why;
    int32_t from;
    int32_t to;
    bool to_as_double;  // the new value given as a double-typed setting
    int32_t in_force;
    size_t drawings_after_answer;  // in the chart in force, after each later answer
  } cases[] = {
      {"0 to 3, chart 3 open", 0, 3, false, 3, 4},
      {"3 to 5, chart 5 open", 3, 5, false, 5, 4},
      {"3 to 7, no chart 7: the setting is put back to 0", 3, 7, true, 0, 0},
      {"3 to 0", 3, 0, false, 0, 0},
      {"3 to the study's own chart 1", 3, 1, false, 1, 12 + 2 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    study.host().OpenChart(3);
    study.host().OpenChart(5);
    study.host().ChangeSettingInteger(kCopyChart, c.from);
    study.host().ChangeSettingYesNo(kCopyLines, true);
    study.host().ChangeSettingYesNo(kCopyZones, true);
    study.service().SetDefaultReply(Reply::Answer("B^95^96^0^5^10^50:"));
    RunToFirstAnswer(study);
    const std::vector<int32_t> old_copies = Registry(study);
    // One zone and one line a side make four copies: rectangle, label, buy 0, sell 0. With the
    // setting at 0 there are none.
    ASSERT_EQ(old_copies.size(), c.from > 0 ? 4u : 0u);
    // Chart 0 stands for no copy chart, so its history is not asked for.
    const size_t history_before = c.from > 0 ? study.host().DrawingHistory(c.from).size() : 0;
    const size_t queries_before = study.host().chart_queries().size();
    const size_t log_before = study.host().log().size();

    // Held by reference, so the checks after the tick read what the study wrote back into the
    // setting.
    StudyInput& setting = study.host().Setting(kCopyChart);
    if (c.to_as_double) {
      // Type and value are written directly, since ChangeSettingInteger would not give a
      // double-typed setting. The study must read 7 from it and leave an integer 0 behind.
      setting.InputType = 23;
      setting.InputValue.Double = c.to;
    } else {
      study.host().ChangeSettingInteger(kCopyChart, c.to);
    }
    study.Tick();

    if (c.from > 0) {
      EXPECT_TRUE(study.host().Drawings(c.from).empty()) << "the old copies are removed";
      const std::vector<sim::DrawingEvent>& history = study.host().DrawingHistory(c.from);
      // The growth equals the number of old copies, so nothing new was drawn in the old chart
      // during this call.
      ASSERT_EQ(history.size(), history_before + old_copies.size());
      for (size_t k = 0; k < old_copies.size(); ++k) {
        EXPECT_EQ(history[history_before + k].kind, sim::DrawingEventKind::Deleted);
        EXPECT_EQ(history[history_before + k].number, old_copies[k]);
      }
    }
    // One query is made for each change, also for 0 and for the study's own chart.
    ASSERT_EQ(study.host().chart_queries().size(), queries_before + 1);
    EXPECT_EQ(study.host().chart_queries().back().chart, c.to);
    EXPECT_EQ(study.host().chart_queries().back().chartbook_text, "Chartbook 1");
    EXPECT_EQ(study.Slot(10), c.in_force);
    EXPECT_EQ(study.Slot(9), 0);
    EXPECT_EQ(setting.InputType, InputTypeInteger);
    EXPECT_EQ(setting.InputValue.Integer, c.in_force) << "the setting as it reads now";
    EXPECT_EQ(study.host().log().size(), log_before) << "no message";

    // The second answer shows that the copies are replaced rather than added to, as the expected
    // drawing count stays the same.
    for (int answer = 0; answer < 2; ++answer) {
      SCOPED_TRACE("answer " + std::to_string(answer + 1) + " after the change");
      // The tick that took in the change already counts towards the first answer, hence the 1.
      RunToNextAnswer(study, answer == 0 ? 1 : 0);
      if (c.in_force > 0) {
        // In the study's own chart the copies stand beside the originals: 12 lines, 2 zone
        // drawings and 4 copies make 18.
        EXPECT_EQ(study.host().Drawings(c.in_force).size(), c.drawings_after_answer);
        EXPECT_EQ(DescribeRegistry(study, c.in_force),
                  (std::vector<std::string>{"rect", "label", "buy 0", "sell 0"}));
      } else {
        EXPECT_EQ(study.Slot(9), 0);
      }
      // A chart that is not in force must stay empty after later answers too, not just right after
      // the change.
      for (int32_t chart : {3, 5}) {
        if (chart != c.in_force) {
          EXPECT_TRUE(study.host().Drawings(chart).empty()) << chart;
        }
      }
    }
  }
}

// At the first run there is no earlier value to differ from, so the number goes straight into slot
// 10. The query seen in the test above belongs to a later change.
TEST(SelectCopyChart, TheFirstRunTakesTheSettingWithoutAskingForTheChart) {
  StudyFixture study;
  study.host().OpenChart(3);
  study.host().ChangeSettingInteger(kCopyChart, 3);
  study.host().UpdateCall();
  study.Ticks(3);
  EXPECT_EQ(study.Slot(10), 3);
  // Choosing the chart makes no copies by itself; within these few ticks the registry stays empty.
  EXPECT_EQ(study.Slot(9), 0);
  EXPECT_TRUE(study.host().chart_queries().empty()) << "the setting did not change";
}

}  // namespace
}  // namespace corvane::testing
