// Tests of the settings operations on bare host records: the references to the sixteen settings,
// the text operations on a setting and the password mirror into the host's text area.
#include "study/settings.h"

#include <gtest/gtest.h>

#include <cstring>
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
