// Tests of the update call: the tick gate, the first run with its greeting and tables, the retry
// after a failed allocation, the last call's teardown, and slot values the host hands back out
// of range.
#include <gtest/gtest.h>

#include "support/heap_tracker.h"
#include "support/study_fixture.h"

namespace corvane::testing {
namespace {

constexpr const char* kGreeting = "Welcome! Have a prosperous trading session!";
constexpr const char* kAllocationError = "Error allocating arrays. Please remove indicator.";

TEST(TickGate, OnlyACallInAnotherSecondOfTheMinuteIsProcessed) {
  struct Case {
    const char* why;
    double first_second;  // seconds past 12:00:00 of the first call
    double gap;           // seconds from the first call to the second
    size_t greetings_after_first;
    size_t lines_after_second;  // log lines after the second call
  } cases[] = {
      {"a fresh first call on second 0 does nothing", 0.0, 1.0, 0, 1},
      {"a second call within the same second does nothing", 1.0, 0.3, 1, 1},
      {"a call exactly 60 s later has the same second of the minute", 1.0, 60.0, 1, 1},
      {"59.6 s past the minute rounds to second 0 of the next minute", 59.6, 0.2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StudyFixture study;
    study.host().SetNow(45359.5 + c.first_second / 86400.0);
    study.host().UpdateCall();
    EXPECT_EQ(study.host().log().size(), c.greetings_after_first);
    study.Tick(c.gap);
    EXPECT_EQ(study.host().log().size(), c.lines_after_second);
  }
}

TEST(FirstRun, GreetsCreatesLinesAllocatesTablesAndSchedulesTheFirstRequest) {
  StudyFixture study;
  HeapTracker heap;  // installed after the defaults call: the host owns what that call wrote
  study.host().UpdateCall();
  EXPECT_EQ(study.host().LogTexts(), std::vector<std::string>{kGreeting});
  EXPECT_EQ(study.Slot(1), 1) << "first run done";
  EXPECT_EQ(study.host().Drawings(1).size(), 12u);
  EXPECT_EQ(study.Slot(2), 1) << "the restyle of the same call applied the default line count";
  for (int32_t key = 1; key <= 3; ++key) {
    void* table = study.host().PersistentPointer(key);
    ASSERT_NE(table, nullptr) << "table " << key;
    EXPECT_EQ(heap.SizeOf(table), 512u);
  }
  EXPECT_DOUBLE_EQ(study.host().PersistentDouble(1), kSessionStart + 5.0 / 86400.0);
  EXPECT_EQ(study.Slot(11), 0) << "request counter";
  EXPECT_TRUE(study.service().requests().empty()) << "no request is due yet";
  study.host().LastCall();
}

TEST(FirstRun, AFailedTableIsRetriedOnTheNextProcessedTickKeepingTheOthers) {
  StudyFixture study;
  HeapTracker heap;  // installed after the defaults call: the host owns what that call wrote
  // The first run's allocations, in order: the three tables (the lines and the greeting
  // allocate nothing of the study's). Fail the second table.
  heap.FailAllocation(2);
  study.host().UpdateCall();
  EXPECT_EQ(study.host().log().back().text, kAllocationError);
  EXPECT_TRUE(study.host().log().back().show_log);
  EXPECT_EQ(study.Slot(1), 0);
  void* first = study.host().PersistentPointer(1);
  void* third = study.host().PersistentPointer(3);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(study.host().PersistentPointer(2), nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(study.host().StudyText(), "") << "the call ended before the password mirror";

  const size_t lines_before = study.host().log().size();
  const int32_t buy0 = study.BuyLine(0);
  study.Tick();
  EXPECT_EQ(study.LogFrom(lines_before), std::vector<std::string>{kGreeting});
  EXPECT_EQ(study.Slot(1), 1);
  EXPECT_EQ(study.host().PersistentPointer(1), first) << "kept with its contents";
  EXPECT_EQ(study.host().PersistentPointer(3), third);
  EXPECT_NE(study.host().PersistentPointer(2), nullptr);
  EXPECT_EQ(study.BuyLine(0), buy0) << "the existing lines are changed, none added";
  EXPECT_EQ(study.host().Drawings(1).size(), 12u);
  study.host().LastCall();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(LastCall, DeletesEverythingAndSaysGoodBye) {
  StudyFixture study;
  HeapTracker heap;  // installed after the defaults call: the host owns what that call wrote
  study.host().OpenChart(3);
  study.host().ChangeSettingInteger(kCopyChart, 3);
  study.host().ChangeSettingYesNo(kCopyLines, true);
  study.host().UpdateCall();
  study.service().Queue(sim::ScriptedTransport::Reply::Answer("B^95^96^0^5^10^50:"));
  study.Ticks(8);  // the first request is due 5.5 s after the first run and answered a tick later
  ASSERT_FALSE(study.host().Drawings(3).empty()) << "copies were made";
  study.host().LastCall();
  EXPECT_EQ(study.host().log().back().text, "Good Bye!");
  EXPECT_FALSE(study.host().log().back().show_log);
  EXPECT_TRUE(study.host().Drawings(1).empty());
  EXPECT_TRUE(study.host().Drawings(3).empty());
  for (int32_t key = 1; key <= 3; ++key) EXPECT_EQ(study.host().PersistentPointer(key), nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(study.Slot(1), 1) << "the teardown leaves the first-run flag";
}

TEST(LastCall, BeforeAnyFirstRunDeletesDrawingNumberZeroTwelveTimes) {
  StudyFixture study;
  study.host().LastCall();
  EXPECT_EQ(study.host().LogTexts(), std::vector<std::string>{"Good Bye!"});
  EXPECT_TRUE(study.host().routine_faults().empty());
}

TEST(LastCall, AnUpdateCallAfterItStartsAfresh) {
  StudyFixture study;
  HeapTracker heap;  // installed after the defaults call: the host owns what that call wrote
  study.host().UpdateCall();
  study.host().LastCall();
  study.Tick();
  EXPECT_EQ(study.host().log().back().text, kGreeting);
  EXPECT_EQ(study.host().Drawings(1).size(), 12u) << "new lines replace the deleted ones";
  for (int32_t key = 1; key <= 3; ++key) EXPECT_NE(study.host().PersistentPointer(key), nullptr);
  study.host().LastCall();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PersistentSlots, ValuesFarOutOfRangeStayInsideTheTables) {
  struct Case {
    int32_t key;
    int32_t value;
  } cases[] = {{9, 2147483647},  {9, -5},          {2, 1000000},    {2, -2147483647 - 1},
               {11, 2147483647}, {7, -2147483647}, {8, 2147483647}, {10, -3},
               {4, 77},          {5, -1},          {6, 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.key) + " = " + std::to_string(c.value));
    StudyFixture study;
    study.host().OpenChart(3);
    study.host().ChangeSettingYesNo(kCopyLines, true);
    study.host().ChangeSettingYesNo(kCopyZones, true);
    study.host().UpdateCall();
    study.host().PersistentInt(c.key) = c.value;
    study.service().SetDefaultReply(
        sim::ScriptedTransport::Reply::Answer("B^95^96^0^5^10^50:T^1^1:"));
    study.host().ChangeSettingInteger(kCopyChart, 3);
    study.Ticks(40);
    study.host().PersistentInt(c.key) = c.value;
    study.host().LastCall();
  }
}

}  // namespace
}  // namespace corvane::testing
