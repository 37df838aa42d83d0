// A whole stand-in session of a few minutes, through the exports and with the study linked in,
// fed in several patterns of calls: the user drags a line, the zone service answers with zones
// that are drawn and copied, the user's fill is reported and acknowledged, the copy chart is
// turned off, and the last call leaves nothing of the study behind. The outcome must not depend
// on how many update calls the host makes within each second.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "simhost/time_zone.h"
#include "support/exchange_session.h"
#include "support/heap_tracker.h"
#include "support/study_fixture.h"

namespace corvane::testing {
namespace {

using Reply = sim::ScriptedTransport::Reply;

// How the host spreads its update calls over a second.
struct CallPattern {
  const char* name;
  std::vector<double> offsets;  // seconds into each second at which a call is made
};

const CallPattern kPatterns[] = {
    {"one call a second", {0.0}},
    {"bursts of four calls early in each second", {0.0, 0.05, 0.1, 0.15}},
    {"ten calls a second", {0.0, 0.1, 0.2, 0.3, 0.4, 0.45, 0.46, 0.47, 0.48, 0.49}},
};

constexpr const char* kZoneAnswer =
    "B^96.50^97.50^0^12^20^60:S^103.00^104.00^0^4^20^20:B^90^91^0^1^20^5:";
// 8 March 2024 14:05:09 and 14:05:10 Central time are 20:05:09 and 20:05:10 UTC (the stand-in's
// own time zone).
constexpr const char* kTradeRecord =
    "T^0^0^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^0^7^abc^def:";

struct SessionOutcome {
  std::vector<std::string> log;
  std::vector<std::string> urls;
  std::vector<std::string> own_chart_events;
  std::vector<std::string> copy_chart_events;
};

std::string Describe(const sim::DrawingEvent& e) {
  const DrawingRecord& r = e.drawing.record;
  return std::to_string(static_cast<int>(e.kind)) + " #" + std::to_string(e.number) + " shape " +
         std::to_string(r.ShapeKind) + " price " +
         std::to_string(std::bit_cast<uint32_t>(r.StartPrice)) + " colour " +
         std::to_string(r.MainColor) + " hidden " + std::to_string(r.Hidden) + " " + e.drawing.text;
}

class Session {
 public:
  Session(StudyEntry entry, const CallPattern& pattern) : study_(entry), pattern_(pattern) {
    study_.host().OpenChart(3, "XYZ copy");
  }

  StudyFixture& study() { return study_; }

  // Runs the host's calls for the whole seconds up to `second` (counted from 12:00:00).
  void RunUntil(int second) {
    for (; second_ < second; ++second_) {
      for (double offset : pattern_.offsets) {
        study_.host().SetNow(45359.5 + (second_ + offset) / 86400.0);
        study_.host().UpdateCall();
      }
    }
  }

  SessionOutcome Outcome() {
    SessionOutcome outcome;
    outcome.log = study_.host().LogTexts();
    outcome.urls = study_.service().urls();
    for (const auto& e : study_.host().DrawingHistory(1))
      outcome.own_chart_events.push_back(Describe(e));
    for (const auto& e : study_.host().DrawingHistory(3))
      outcome.copy_chart_events.push_back(Describe(e));
    return outcome;
  }

 private:
  StudyFixture study_;
  const CallPattern& pattern_;
  int second_ = 1;
};

// The session's story, checked as it goes; gives what it saw.
SessionOutcome RunStory(StudyEntry entry, const CallPattern& pattern) {
  Session session(entry, pattern);
  sim::SimHost& host = session.study().host();
  StudyFixture& study = session.study();
  study.service().Queue(Reply::Answer(kZoneAnswer));
  study.service().SetDefaultReply(Reply::Answer("T^0^1:"));
  host.ChangeSettingText(kUserPassword, "pass word&1");
  host.ChangeSettingInteger(kCopyChart, 3);
  host.ChangeSettingYesNo(kCopyLines, true);
  host.ChangeSettingYesNo(kCopyZones, true);

  // 12:00:01: the first run greets and puts the twelve lines around the last price 100.0.
  session.RunUntil(2);
  EXPECT_EQ(host.LogTexts().front(), "Welcome! Have a prosperous trading session!");
  const float buy_prices[] = {98.0f, 97.5f, 97.0f, 96.5f, 96.0f, 95.5f};
  const float sell_prices[] = {102.0f, 102.5f, 103.0f, 103.5f, 104.0f, 104.5f};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(study.Drawing(study.BuyLine(i)).record.StartPrice, buy_prices[i]) << "buy " << i;
    EXPECT_EQ(study.Drawing(study.SellLine(i)).record.StartPrice, sell_prices[i]) << "sell " << i;
    EXPECT_EQ(study.Shown(study.Drawing(study.BuyLine(i))), i == 0) << "buy " << i;
    EXPECT_EQ(study.Shown(study.Drawing(study.SellLine(i))), i == 0) << "sell " << i;
  }
  EXPECT_EQ(study.Drawing(study.BuyLine(0)).record.MainColor, kDefaultBuyLineColor);
  EXPECT_EQ(study.Drawing(study.SellLine(0)).record.MainColor, kDefaultSellLineColor);

  // The user drags buy line 0; the first zone data request (more than 5.5 s after the first
  // run) reports it, and the answer on the next processed tick draws the zones and the copies.
  host.UserMoveDrawing(1, study.BuyLine(0), 97.25f);
  session.RunUntil(9);
  EXPECT_EQ(study.service().urls().size(), 1u);
  EXPECT_EQ(sim::QueryValue(study.service().urls().at(0), "data"),
            ":B^97.25:S^102.00:P^:M^XYZ:V^003:");
  EXPECT_EQ(sim::QueryValue(study.service().urls().at(0), "pass"), "pass word&1");
  EXPECT_EQ(study.DrawingsOfShape(ShapeKindRectangle).size(), 2u) << "the 5% zone is filtered";
  EXPECT_EQ(study.DrawingsOfShape(ShapeKindText).at(0)->text, "60%[12/20]");
  EXPECT_EQ(study.DrawingsOfShape(ShapeKindRectangle, 3).size(), 2u);
  EXPECT_EQ(study.DrawingsOfShape(ShapeKindHorizontalLine, 3).size(), 2u);
  EXPECT_EQ(study.DrawingsOfShape(ShapeKindHorizontalLine, 3).at(0)->record.StartPrice, 97.25f);
  EXPECT_EQ(study.Slot(9), 6) << "two zones of two drawings, then buy 0 and sell 0";

  // The user fills an order; the next trade data report carries it; the service acknowledges it.
  // The fill of the trade report's example: 14:05:09 and 14:05:10 Central time, order 7 abc def.
  const FillValues fill;
  host.AddOrder(OrderAt(fill.date_time));
  host.AddFill(fill.Record());
  session.RunUntil(26);
  EXPECT_EQ(study.service().urls().size(), 2u);
  EXPECT_EQ(sim::QueryValue(study.service().urls().at(1), "type"), "2");
  EXPECT_EQ(sim::QueryValue(study.service().urls().at(1), "data"), std::string(":") + kTradeRecord);
  EXPECT_EQ(static_cast<int32_t*>(host.PersistentPointer(1))[0], 1) << "acknowledged";

  // The next requests are zone data requests again: the acknowledged fill is not sent again.
  session.RunUntil(60);
  for (size_t i = 2; i < study.service().urls().size(); ++i) {
    EXPECT_EQ(sim::QueryValue(study.service().urls()[i], "type"), "1") << "request " << i;
  }

  // The buy line colour changes: the shown lines follow it.
  host.ChangeSettingColor(kBuyLineColor, 0x00FF00);
  session.RunUntil(62);
  EXPECT_EQ(study.Drawing(study.BuyLine(0)).record.MainColor, 0x00FF00u);
  EXPECT_EQ(study.Drawing(study.BuyLine(0)).record.StartPrice, 97.25f) << "never moved";

  // Copying is turned off: the copies leave chart 3.
  host.ChangeSettingInteger(kCopyChart, 0);
  session.RunUntil(64);
  EXPECT_TRUE(host.Drawings(3).empty());

  session.RunUntil(180);
  host.LastCall();
  EXPECT_TRUE(host.Drawings(1).empty());
  EXPECT_TRUE(host.Drawings(3).empty());
  EXPECT_EQ(host.log().back().text, "Good Bye!");
  for (const sim::LogLine& line : host.log()) {
    EXPECT_EQ(line.text.find("pass word"), std::string::npos) << "the password is never logged";
  }
  return session.Outcome();
}

TEST(Session, TheRoadOfOneChangeThroughTheExports) {
  RunStory(StudyEntry::Library, kPatterns[0]);
}

TEST(Session, TheSameWhateverTheHostsPatternOfCalls) {
  const SessionOutcome reference = RunStory(StudyEntry::Linked, kPatterns[0]);
  for (const CallPattern& pattern : kPatterns) {
    SCOPED_TRACE(pattern.name);
    HeapTracker heap;
    const SessionOutcome outcome = RunStory(StudyEntry::Linked, pattern);
    EXPECT_EQ(outcome.log, reference.log);
    EXPECT_EQ(outcome.urls, reference.urls);
    EXPECT_EQ(outcome.own_chart_events, reference.own_chart_events);
    EXPECT_EQ(outcome.copy_chart_events, reference.copy_chart_events);
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "nothing of the study is left after the last call";
  }
}

TEST(Session, ALongGapMakesTheNextTickDueAndDropsNothing) {
  StudyFixture study;
  study.service().SetDefaultReply(Reply::Answer("B^95^96^0^5^10^50:"));
  study.host().UpdateCall();
  study.Ticks(8);
  ASSERT_EQ(study.service().urls().size(), 1u);
  study.Tick(3601.0);  // the host did not call for an hour
  EXPECT_EQ(study.service().urls().size(), 2u) << "the first tick after the gap is due";
  study.Tick();
  EXPECT_EQ(study.DrawingsOfShape(ShapeKindRectangle).size(), 1u);
  EXPECT_EQ(study.host().Drawings(1).size(), 14u) << "twelve lines, one zone, its label";
}

}  // namespace
}  // namespace corvane::testing
