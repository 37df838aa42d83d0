// Tests of the study against hosts that offer less than they should or break a promise, and against
// an exhausted heap: a text where "Copy Objects to Chart #" holds a number, a text area with no
// zero inside it, pointer slots that do not keep what is stored in them, and a request that
// cannot be built whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/exchange_session.h"
#include "support/heap_tracker.h"

namespace corvane::testing {
namespace {

constexpr const char* kSlotsNotKept =
    "The chart host does not keep this study's tables between calls: the study cannot run. Please "
    "remove indicator.";
constexpr const char* kRequestNotBuilt =
    "HTTP request not sent: the study ran out of memory while building it. The next request "
    "tries again.";
constexpr const char* kGreeting = "Welcome! Have a prosperous trading session!";

TEST(CopyChartWriteBack, FreesATextTheSettingOwnsAndNoOtherText) {
  static const char kHostsOwnText[] = "3";
  struct Case {
    const char* why;
    bool owned;
  } cases[] = {
      {"a text the setting owns is freed", true},
      {"a text the host keeps for itself is left alone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HeapTracker heap;
    {
      StudyFixture study;
      study.host().OpenChart(3);
      study.host().ChangeSettingInteger(kCopyChart, 3);
      study.host().UpdateCall();
      ASSERT_EQ(study.Slot(10), 3);
      StudyInput& setting = study.host().Setting(kCopyChart);
      HeapTracker::Block text{nullptr, 0};
      if (c.owned) {
        study.host().ChangeSettingText(kCopyChart, "3");  // read as 0: the copy chart changes
        text = heap.BlockAt(setting.InputValue.Text.Chars);
        ASSERT_TRUE(heap.IsLive(text));
      } else {
        setting.InputType = InputTypeText;
        setting.InputValue.Text.Owned = 0;
        setting.InputValue.Text.Chars = kHostsOwnText;
      }
      study.Tick();
      EXPECT_EQ(setting.InputType, InputTypeInteger);
      EXPECT_EQ(setting.InputValue.Integer, 0);
      if (c.owned) {
        EXPECT_FALSE(heap.IsLive(text)) << "the text the setting owned was leaked";
      }
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    EXPECT_EQ(heap.ForeignFrees(), 0) << "a block that was not the setting's was freed";
    EXPECT_STREQ(kHostsOwnText, "3");
  }
}

// The study with the host's text area replaced by `area` of `size` bytes for the call.
char* g_area = nullptr;
int32_t g_area_size = 0;
void CZ_CALL StudyWithArea(StudyContext* sc) {
  sc->StudyText = g_area;
  sc->StudyTextSize = g_area_size;
  RunStudy(*sc);
}

TEST(DefaultsPass, ReadsTheTextAreaNoFurtherThanItsSize) {
  // The area ends right at a page the process may not read: a read past it crashes.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  struct Case {
    const char* why;
    std::string area;  // all of it, its zero included when it has one
    std::string password;
  } cases[] = {
      {"no zero in the area: all of it", "secret", "secret"},
      {"one byte, no zero", "s", "s"},
      {"a zero at the end", std::string("secre\0", 6), "secre"},
      {"a zero first", std::string("\0ecret", 6), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    g_area_size = static_cast<int32_t>(c.area.size());
    g_area = static_cast<char*>(pages) + page - c.area.size();
    std::memcpy(g_area, c.area.data(), c.area.size());
    {
      sim::SimHost host(&StudyWithArea);
      host.DefaultsCall();
      EXPECT_EQ(host.SettingText(kUserPassword).value_or(""), c.password);
    }
  }
  munmap(pages, 2 * page);
}

// The study on a host whose pointer slots do not keep what the study stores: a store is dropped,
// and every read gives null.
void CZ_CALL DropStore(StudyContext*, int32_t, void*) {}
void* CZ_CALL NothingStored(StudyContext*, int32_t) {
  return nullptr;
}
void CZ_CALL StudyOnHostWithoutPointerSlots(StudyContext* sc) {
  sc->SetPersistentPointer = &DropStore;
  sc->PersistentPointer = &NothingStored;
  RunStudy(*sc);
}

TEST(PointerSlotsNotKept, TheStudyStopsOnceWithOneMessageLeaksNothingAndKeepsTheLines) {
  HeapTracker heap;
  {
    sim::SimHost host(&StudyOnHostWithoutPointerSlots);
    host.SetNow(kSessionStart);
    host.SetBars({{45350.0, 99.0f}, {45351.0, 100.0f}});
    host.DefaultsCall();
    const size_t names = heap.LiveBlocks();
    host.UpdateCall();
    const int32_t line = host.PersistentInt(30);
    ASSERT_NE(host.FindDrawing(1, line), nullptr);
    host.UserMoveDrawing(1, line, 91.5f);
    for (int tick = 0; tick < 10; ++tick) {
      SCOPED_TRACE("tick " + std::to_string(tick));
      host.AdvanceSeconds(1.0);
      host.UpdateCall();
      EXPECT_EQ(heap.LiveBlocks(), names) << "every table the host did not keep is freed";
      ASSERT_NE(host.FindDrawing(1, line), nullptr);
      EXPECT_EQ(host.FindDrawing(1, line)->record.StartPrice, 91.5f) << "the user's line stays";
    }
    size_t greetings = 0;
    size_t told = 0;
    for (const sim::LogLine& logged : host.log()) {
      greetings += logged.text == kGreeting ? 1 : 0;
      if (logged.text == kSlotsNotKept) {
        ++told;
        EXPECT_TRUE(logged.show_log);
      }
    }
    EXPECT_EQ(greetings, 1u);
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(host.Drawings(1).size(), 12u) << "no line made twice";
    host.LastCall();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PointerSlotsNotKept, ARestartAfterTheLastCallKeepsLinesStillOnTheChart) {
  // A host that kept the lines through the last call (it ignored the deletes) and calls again.
  StudyFixture study;
  study.host().UpdateCall();
  const int32_t line = study.BuyLine(0);
  study.host().UserMoveDrawing(1, line, 80.25f);
  void* tables[3];
  for (int32_t key = 1; key <= 3; ++key) tables[key - 1] = study.host().PersistentPointer(key);
  for (int32_t key = 1; key <= 3; ++key) study.host().PersistentPointer(key) = nullptr;
  for (void* table : tables) heap::Free(table);
  study.Tick();
  EXPECT_EQ(study.BuyLine(0), line);
  EXPECT_EQ(study.Drawing(line).record.StartPrice, 80.25f);
}

// Fails the n-th allocation of the due tick of a zone data request (n = 1, 2, ... until a run
// injects nothing) and looks at what was sent.
TEST(UnfinishedRequest, IsNotSentAndTheNextDueTickSendsItWhole) {
  std::string whole_url;
  {
    ExchangeSession study;
    study.Start();
    study.TickUpToDue();
    study.Tick();
    ASSERT_EQ(study.RequestCount(), 1u);
    whole_url = study.LastUrl();
  }
  int not_sent = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the due tick fails");
    HeapTracker heap;
    ExchangeSession study;
    study.Start();
    study.TickUpToDue();
    const size_t from = study.host().log().size();
    heap.FailAllocation(n);
    study.Tick();
    heap.AllowAll();
    if (heap.FailedAllocations() == 0) break;
    if (study.RequestCount() == 0) {
      ++not_sent;
      EXPECT_EQ(study.CountLogged(kRequestNotBuilt, from), 1u);
      EXPECT_EQ(study.Slot(kRequestStateSlot), 0) << "the exchange stays idle";
      for (size_t i = from; i < study.host().log().size(); ++i) {
        EXPECT_FALSE(study.host().log()[i].show_log) << study.host().log()[i].text;
      }
      study.TickUpToDue();
      study.Tick();
      ASSERT_EQ(study.RequestCount(), 1u) << "the next due tick tries again";
    } else {
      EXPECT_EQ(study.CountLogged(kRequestNotBuilt, from), 0u);
    }
    // The host's own allocations may fail too: then it gives the instrument text empty, which
    // the study cannot tell from an empty one.
    std::string host_variant = whole_url;
    const size_t m = host_variant.find("M^XYZ");
    if (m != std::string::npos) host_variant.replace(m, 5, "M^");
    EXPECT_TRUE(study.LastUrl() == whole_url || study.LastUrl() == host_variant)
        << "only a whole request is ever sent: " << study.LastUrl();
  }
  EXPECT_GT(not_sent, 0);
}

TEST(UnfinishedRequest, ATradeReportMissingAPieceIsNotSent) {
  int not_sent = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the due tick fails");
    HeapTracker heap;
    ExchangeSession study;
    study.Start();
    study.host().AddFill(FillValues{}.Record());
    study.host().AddOrder(OrderAt(FillValues{}.date_time));
    study.TickUpToDue();
    study.host().PersistentInt(kRequestCounterSlot) = 1;
    const size_t from = study.host().log().size();
    heap.FailAllocation(n);
    study.Tick();
    heap.AllowAll();
    if (heap.FailedAllocations() == 0) break;
    for (const sim::ScriptedTransport::ReceivedRequest& request : study.service().requests()) {
      const std::string type = sim::QueryValue(request.url, "type").value_or("");
      const std::string data = sim::QueryValue(request.url, "data").value_or("");
      // The host's own allocations may fail too: then it gives an order text or the instrument
      // text empty.
      const std::string head = ":T^0^0^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^0^7^";
      const std::vector<std::string> whole =
          type == "2"
              ? std::vector<std::string>{head + "abc^def:", head + "^def:", head + "abc^:"}
              : std::vector<std::string>{kDefaultZoneData, ":B^98.00:S^102.00:P^:M^:V^003:"};
      EXPECT_NE(std::find(whole.begin(), whole.end(), data), whole.end())
          << "only a whole request is ever sent: " << data;
    }
    if (study.RequestCount() == 0) {
      ++not_sent;
      EXPECT_EQ(study.CountLogged(kRequestNotBuilt, from), 1u);
    }
  }
  EXPECT_GT(not_sent, 0);
}

}  // namespace
}  // namespace corvane::testing
