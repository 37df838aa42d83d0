// setting_watch_test.cpp - the session's watch over the settings: which changes of the study's
// (made in place in the host's settings array, as the study makes them) it notices, and that it
// notices each once.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include "runner/session/setting_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "simhost/heap_text.h"

namespace corvane::runner::detail {
namespace {

void CZ_CALL NoStudy(StudyContext*) {}

// Settings 0 (a whole number), 1 (a colour) and 2 (a text), as the user left them.
sim::SimHostOptions ThreeSettings() {
  sim::SimHostOptions options;
  options.setting_count = 3;
  return options;
}

void AsTheUserLeftThem(sim::SimHost& host) {
  host.ChangeSettingInteger(0, 20);
  host.ChangeSettingColor(1, 0x00FF00);
  host.ChangeSettingText(2, "word");
}

TEST(RunnerSettingWatch, NoticesWhatTheStudyChangedInPlaceAndNothingElse) {
  struct Case {
    const char* name;
    void (*change)(sim::SimHost& host);
    std::vector<int32_t> changed;
  };
  const std::vector<Case> cases = {
      {"nothing", [](sim::SimHost&) {}, {}},
      {"a whole number", [](sim::SimHost& h) { h.Setting(0).InputValue.Integer = 21; }, {0}},
      {"the type tag alone", [](sim::SimHost& h) { h.Setting(0).InputType = InputTypeYesNo; }, {0}},
      {"a colour", [](sim::SimHost& h) { h.Setting(1).InputValue.Color = 0x0000FF; }, {1}},
      {"bytes past a whole number are not its value",
       [](sim::SimHost& h) { h.Setting(0).InputValue.Bytes[8] = 0x5A; },
       {}},
      {"a text changed in its block",
       [](sim::SimHost& h) { const_cast<char*>(h.Setting(2).InputValue.Text.Chars)[0] = 'W'; },
       {2}},
      {"a text cut short in its block",
       [](sim::SimHost& h) { const_cast<char*>(h.Setting(2).InputValue.Text.Chars)[2] = '\0'; },
       {2}},
      {"the same text in another block",
       [](sim::SimHost& h) {
         InputValueArea& value = h.Setting(2).InputValue;
         char* block = sim::CopyToHeap("word");  // made before the old one goes: a new address
         ASSERT_NE(block, value.Text.Chars);
         sim::FreeHeapBlock(value.Text.Chars);
         value.Text.Chars = block;
         value.Text.Owned = 1;
       },
       {}},
      {"a text taken away", [](sim::SimHost& h) { h.ChangeSettingText(2, std::nullopt); }, {2}},
      {"a text turned into a whole number",
       [](sim::SimHost& h) { h.ChangeSettingInteger(2, 0); },
       {2}},
      {"two at once",
       [](sim::SimHost& h) {
         h.Setting(1).InputValue.Color = 0;
         h.Setting(0).InputValue.Integer = 0;
       },
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimHost host(&NoStudy, ThreeSettings());
    AsTheUserLeftThem(host);
    SettingWatch watch;
    watch.Reset(host);
    c.change(host);
    std::vector<int32_t> changed = {99};  // cleared first
    watch.Changed(host, changed);
    EXPECT_EQ(changed, c.changed);
    watch.Changed(host, changed);
    EXPECT_TRUE(changed.empty()) << "a change is noticed once";
  }
}

// A text that comes back (from none, or in a new block) after the record saw it gone.
TEST(RunnerSettingWatch, ARecordFollowsEveryChangeItNoticed) {
  sim::SimHost host(&NoStudy, ThreeSettings());
  AsTheUserLeftThem(host);
  SettingWatch watch;
  watch.Reset(host);
  std::vector<int32_t> changed;
  host.ChangeSettingText(2, std::nullopt);
  watch.Changed(host, changed);
  EXPECT_EQ(changed, std::vector<int32_t>{2});
  host.ChangeSettingText(2, "word");
  watch.Changed(host, changed);
  EXPECT_EQ(changed, std::vector<int32_t>{2});
  host.ChangeSettingText(2, "word");
  watch.Changed(host, changed);
  EXPECT_TRUE(changed.empty());
  // A change made outside a call goes into the record with Reset and is no study's change.
  host.ChangeSettingInteger(0, 5);
  watch.Reset(host);
  watch.Changed(host, changed);
  EXPECT_TRUE(changed.empty());
}

}  // namespace
}  // namespace corvane::runner::detail
