// Tests of the settings operations on bare host records: the references to the sixteen settings,
// the text operations on a setting and the password mirror into the host's text area.
#include "state/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/process_heap.h"
#include "host/text_buffer.h"
#include "support/heap_tracker.h"

namespace corvane {
namespace {

using testing::HeapTracker;

StudyInput MakeInput() {
  StudyInput input{};
  input.InputName = MakeTextBuffer();
  return input;
}

void ReleaseInput(StudyInput& input) {
  ReleaseText(input.InputName);
  if (input.InputType == InputTypeText && input.InputValue.Text.Owned != 0) {
    heap::Free(input.InputValue.Text.Chars);
  }
}

// A host record holding `count` settings and nothing else.
struct BareHost {
  explicit BareHost(size_t count) : inputs(count) {
    for (StudyInput& input : inputs) input = MakeInput();
    spare = MakeInput();
    sc.Inputs.Elements = inputs.empty() ? nullptr : inputs.data();
    sc.Inputs.Count = static_cast<int32_t>(inputs.size());
    sc.Inputs.SpareElement = &spare;
  }
  ~BareHost() {
    for (StudyInput& input : inputs) ReleaseInput(input);
    ReleaseInput(spare);
    ReleaseText(sc.StudyName);
    ReleaseText(sc.StudyDescription);
  }
  StudyContext sc{};
  std::vector<StudyInput> inputs;
  StudyInput spare;
};

TEST(Settings, ReferencesBeyondTheLastSettingReachTheLastOne) {
  BareHost ten(10);
  const Settings settings(ten.sc);
  for (int32_t i = 0; i < kSettingCount; ++i) {
    const StudyInput* expected = i < 10 ? &ten.inputs[i] : &ten.inputs[9];
    EXPECT_EQ(&settings[static_cast<Setting>(i)], expected) << "index " << i;
  }
  BareHost none(0);
  const Settings spare_only(none.sc);
  for (int32_t i = 0; i < kSettingCount; ++i) {
    EXPECT_EQ(&spare_only[static_cast<Setting>(i)], &none.spare) << "index " << i;
  }
}

// The references on every shape of the host's array, taken at once and taken with the rest left
// for later: each is what the array's rules give (the spare element when there is no element to
// give, else element i held to the reachable ones), and the fill routine is asked exactly as
// often as when every reference goes through ElementAt.
TEST(Settings, ReferencesFollowTheArrayRulesWhetherTheRestIsTakenAtOnceOrLater) {
  struct Case {
    const char* name;
    size_t records;     // the host's records behind Elements
    int32_t count;      // the array's Count
    int32_t extra;      // the array's ExtraCount
    bool starts_empty;  // Elements null until the fill routine fills it
    int32_t
        fills_on_call;  // the fill routine's call that fills the array; 0: never; -1: no routine
    int32_t fill_calls;
  } cases[] = {
      {"sixteen settings", 16, 16, 0, false, -1, 0},
      {"twenty settings", 20, 20, 0, false, -1, 0},
      {"ten settings: the last one beyond", 10, 10, 0, false, -1, 0},
      {"ten settings and six extra", 16, 10, 6, false, -1, 0},
      {"sixteen settings, one less reachable", 16, 16, -1, false, -1, 0},
      {"no count, sixteen extra: the spare", 16, 0, 16, false, -1, 0},
      {"negative reach: the spare", 16, 16, -20, false, -1, 0},
      {"filled on the first request", 16, 16, 0, true, 1, 1},
      {"filled on the second request", 16, 16, 0, true, 2, 2},
      {"never filled: asked for every reference", 16, 16, 0, true, 0, 16},
      {"empty without a fill routine", 16, 16, 0, true, -1, 0},
  };
  struct Filler {
    HostArray* array;
    void* elements;
    int32_t fills_on_call;
    int32_t calls;
  };
  auto fill = [](void* argument) {
    auto* filler = static_cast<Filler*>(argument);
    if (++filler->calls == filler->fills_on_call) filler->array->Elements = filler->elements;
  };
  for (const bool rest_later : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (rest_later ? ", rest later" : ", at once"));
      BareHost host(c.records);
      HostArray& array = host.sc.Inputs;
      array.Count = c.count;
      array.ExtraCount = c.extra;
      Filler filler{&array, array.Elements, c.fills_on_call, 0};
      if (c.starts_empty) array.Elements = nullptr;
      if (c.fills_on_call >= 0) {
        array.Fill = fill;
        array.FillArgument = &filler;
      }
      std::vector<const StudyInput*> got;
      if (rest_later) {
        Settings settings(host.sc, Settings::kRestWhenUsed);
        settings.TakeRest();
        for (int32_t i = 0; i < kSettingCount; ++i)
          got.push_back(&settings[static_cast<Setting>(i)]);
      } else {
        const Settings settings(host.sc);
        for (int32_t i = 0; i < kSettingCount; ++i)
          got.push_back(&settings[static_cast<Setting>(i)]);
      }
      EXPECT_EQ(filler.calls, c.fill_calls);
      const int64_t reachable = static_cast<int64_t>(c.count) + c.extra;
      for (int32_t i = 0; i < kSettingCount; ++i) {
        // Filled on the second request: reference 0 was taken before, from the empty array.
        const bool empty = array.Elements == nullptr || (c.fills_on_call == 2 && i == 0);
        const StudyInput* want =
            empty || c.count <= 0 || reachable <= 0
                ? &host.spare
                : &host.inputs[static_cast<size_t>(std::min<int64_t>(i, reachable - 1))];
        EXPECT_EQ(got[static_cast<size_t>(i)], want) << "index " << i;
      }
    }
  }
}

TEST(Settings, RepeatedDefaultsOnAHostWithFewSettingsLoseNoBlock) {
  HeapTracker heap;
  {
    // Indexes 9 to 15 share one record: the version text written at index 15 is overwritten by
    // the number of index 9 on the next pass.
    BareHost ten(10);
    const Settings settings(ten.sc);
    RunDefaultsPass(ten.sc, settings);
    RunDefaultsPass(ten.sc, settings);
    RunDefaultsPass(ten.sc, settings);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Settings, InputTextGivesTheTextOfTextTagsOnly) {
  StudyInput input = MakeInput();
  const char* text = "secret";
  input.InputValue.Text.Chars = text;
  struct Case {
    uint8_t tag;
    const char* expected;
  } cases[] = {{26, "secret"}, {27, "secret"}, {28, "secret"}, {11, "Unset"},
               {5, "Unset"},   {0, "Unset"},   {25, "Unset"},  {29, "Unset"}};
  for (const Case& c : cases) {
    input.InputType = c.tag;
    EXPECT_STREQ(InputText(input, kUnsetPassword), c.expected) << "tag " << int{c.tag};
  }
  input.InputType = InputTypeText;
  input.InputValue.Text.Chars = nullptr;
  EXPECT_STREQ(InputText(input, kUnsetPassword), "Unset");
}

TEST(Settings, AssignInputTextReplacesTheOwnedText) {
  HeapTracker heap;
  StudyInput input = MakeInput();
  AssignInputText(input, "first");
  const char* first = input.InputValue.Text.Chars;
  EXPECT_STREQ(first, "first");
  EXPECT_EQ(heap.SizeOf(first), 6u);
  EXPECT_EQ(input.InputType, InputTypeText);
  EXPECT_EQ(input.InputValue.Text.Owned, 1);
  const HeapTracker::Block first_block = heap.BlockAt(first);

  AssignInputText(input, "");
  EXPECT_FALSE(heap.IsLive(first_block));
  EXPECT_EQ(input.InputValue.Text.Chars, nullptr);
  EXPECT_EQ(input.InputValue.Text.Owned, 1);
  EXPECT_EQ(input.InputType, InputTypeText);

  heap.FailAll();
  AssignInputText(input, "lost");
  EXPECT_EQ(input.InputValue.Text.Chars, nullptr);
  EXPECT_STREQ(InputText(input, kUnsetPassword), "Unset");
  heap.AllowAll();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Settings, AssignInputTextFreesNothingOfANonTextSetting) {
  HeapTracker heap;
  StudyInput input = MakeInput();
  input.InputType = InputTypeInteger;
  input.InputValue.Integer = 0x1234;  // not a pointer: must not be freed
  AssignInputText(input, "text");
  EXPECT_EQ(heap.ForeignFrees(), 0);
  EXPECT_STREQ(input.InputValue.Text.Chars, "text");
  // A whole-number assignment frees the text the setting owned, and nothing else.
  AssignInputInteger(input, 0);
  EXPECT_EQ(input.InputType, InputTypeInteger);
  EXPECT_EQ(input.InputValue.Integer, 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(heap.ForeignFrees(), 0);
  heap.AllowAll();
}

TEST(Settings, MirrorCopiesThePasswordCutToTheArea) {
  struct Case {
    const char* password;  // null: the setting holds no text
    int32_t area_size;
    const char* expected;
  } cases[] = {
      {"hunter2", 64, "hunter2"},
      {nullptr, 64, "Unset"},
      {"hunter2", 5, "hunt"},  // cut to the area, its zero included
      {"hunter2", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    BareHost host(16);
    std::vector<char> area(static_cast<size_t>(c.area_size) + 8, '#');
    host.sc.StudyText = area.data();
    host.sc.StudyTextSize = c.area_size;
    const Settings settings(host.sc);
    AssignInputText(settings[Setting::UserPassword], c.password);
    MirrorPassword(host.sc, settings);
    EXPECT_STREQ(area.data(), c.expected);
    for (size_t i = static_cast<size_t>(c.area_size); i < area.size(); ++i) {
      ASSERT_EQ(area[i], '#') << "written past the area at " << i;
    }
  }
}

TEST(Settings, MirrorWithoutAnAreaDoesNothing) {
  BareHost host(16);
  const Settings settings(host.sc);
  AssignInputText(settings[Setting::UserPassword], "pw");
  MirrorPassword(host.sc, settings);  // StudyText null
  char area[4] = {'x', 'y', 'z', '\0'};
  host.sc.StudyText = area;
  host.sc.StudyTextSize = 0;
  MirrorPassword(host.sc, settings);
  EXPECT_STREQ(area, "xyz");
}

}  // namespace
}  // namespace corvane
