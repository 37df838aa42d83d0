// settings.cpp - the settings table, the defaults pass and the text operations on settings.
#include "state/settings.h"

#include <cstring>

#include "host/host_array.h"
#include "host/process_heap.h"
#include "host/text_buffer.h"

namespace corvane {

// The table gives each setting its name, type tag, default, limits and description, and the
// functions below write settings and their texts. RunDefaultsPass walks the table by index, so a
// row's position must equal its Setting value. A text setting may own a heap block, so the writers
// go through ReleaseInputText before they change the tag or the value. The password travels both
// ways: MirrorPassword writes it to the host's StudyText area, and a later defaults pass reads
// that area back into the setting.
const SettingDefinition kSettingTable[kSettingCount] = {
    {"Zone Filter (%)", InputTypeInteger, 20, true, 5, 95,
     "Show only zones stronger than % value. For example: value [60] will display zones where "
     "60%+ of all traders put a line. Possible value: [5 - 95]."},
    {"Active Lines (per Side)", InputTypeInteger, 1, true, 1, 6,
     "The number of lines you can use to indicate your Buy / Sell levels. More lines set at the "
     "same price are equal to one line. Possible value: [1 - 6]."},
    {"Buy Line Color", InputTypeColor, 0x64C800, false, 0, 0, "Color of your buy lines."},
    {"Sell Line Color", InputTypeColor, 0x6400C8, false, 0, 0, "Color of your sell lines."},
    {"Copy Objects to Chart #", InputTypeInteger, 0, true, 0, 100,
     "Copy objects to another chart with number #. To disable this feature set value to [0]. "
     "Possible value: [0 - 100]."},
    {"Copy Lines to Chart", InputTypeYesNo, 0, false, 0, 0, "Copy lines to another chart."},
    {"Copy Zones to Chart", InputTypeYesNo, 0, false, 0, 0, "Copy zones to another chart."},
    {"Buy Zone Outline Color", InputTypeColor, 0xFFFFFF, false, 0, 0, "Color of buy zone outline."},
    {"Buy Zone Fill Color", InputTypeColor, 0x7FFF9F, false, 0, 0, "Color of buy zone."},
    {"Sell Zone Outline Color", InputTypeColor, 0xFFFFFF, false, 0, 0,
     "Color of sell zone outline."},
    {"Sell Zone Fill Color", InputTypeColor, 0x5B5BFF, false, 0, 0, "Color of sell zone."},
    {"Zone Description Color", InputTypeColor, 0x000000, false, 0, 0, "Color of description text."},
    {"Zone Description Size", InputTypeInteger, 10, false, 0, 0,
     "Size of description text in pixels."},
    {"Zone Description Price", InputTypeYesNo, 0, false, 0, 0, "Show zone price in description."},
    {"User Password", InputTypeText, 0, false, 0, 0,
     "Insert your indicator password and save the chartbook to store the password."},
    {"Study Version", InputTypeText, 0, false, 0, 0, "Version of indicator."},
};

namespace {

bool IsTextTag(uint8_t tag) {
  return tag == 26 || tag == 27 || tag == 28;
}

// Frees the text block a text setting owns and leaves it without text.
void ReleaseInputText(StudyInput& input) {
  InputValueArea& value = input.InputValue;
  // The tag decides whether the value area is read as a text at all; under a number tag its
  // contents must not be taken for a pointer.
  if (!IsTextTag(input.InputType)) return;
  // A text the setting does not own is only forgotten, never freed. Clearing both fields
  // afterwards makes a second release harmless.
  if (value.Text.Owned != 0 && value.Text.Chars != nullptr) heap::Free(value.Text.Chars);
  value.Text.Owned = 0;
  value.Text.Chars = nullptr;
}

}  // namespace

// Starts at 1 because the constructor has already set reference 0. With rest_ null, a later
// TakeRest returns at once and keeps the references taken here.
void Settings::TakeEachRest(StudyContext& sc) {
  rest_ = nullptr;
  for (int32_t i = 1; i < kSettingCount; ++i) inputs_[i] = &ElementAt<StudyInput>(sc.Inputs, i);
}

// Returns the setting's own pointer, not a copy, so it must not be used after the setting is
// assigned again. A non-null but empty text is returned as it is; the fallback stands in only for
// a null pointer or a number tag.
const char* InputText(const StudyInput& input, const char* fallback) {
  if (IsTextTag(input.InputType) && input.InputValue.Text.Chars != nullptr) {
    return input.InputValue.Text.Chars;
  }
  return fallback;
}

void AssignInputText(StudyInput& input, const char* text) {
  AssignInputTextCount(input, text, text != nullptr ? std::strlen(text) : 0);
}

// The old block is freed before the copy is made, so `text` must not point into the block this
// setting owns.
void AssignInputTextCount(StudyInput& input, const char* text, size_t count) {
  InputValueArea& value = input.InputValue;
  ReleaseInputText(input);
  // Needed although the release clears these too: under a number tag it returns early, and the old
  // number would still lie in the area.
  value.Text.Owned = 0;
  value.Text.Chars = nullptr;
  size_t n = 0;
  if (text != nullptr) {
    while (n < count && text[n] != '\0') ++n;
  }
  // For "abc" with a count of 8, n is 3 and 4 bytes are allocated. An empty text or a failed
  // allocation leaves Chars null, which InputText answers with its fallback.
  if (n > 0) {
    char* block = static_cast<char*>(heap::Allocate(n + 1));
    if (block != nullptr) {
      std::memcpy(block, text, n);
      block[n] = '\0';
      value.Text.Chars = block;
    }
  }
  input.InputType = InputTypeText;
  // Set even when Chars is null; ReleaseInputText checks both fields before it frees.
  value.Text.Owned = 1;
}

void AssignInputInteger(StudyInput& input, int32_t value) {
  // A text the setting owns (a host with few settings hands one record out for several indexes,
  // or the host put a text there) is freed before the number takes its place.
  ReleaseInputText(input);
  // The tag changes only after the release, which relies on the old tag to recognise a text.
  input.InputType = InputTypeInteger;
  input.InputValue.Integer = value;
}

void RunDefaultsPass(StudyContext& sc, const Settings& settings) {
  AssignText(sc.StudyName, kStudyName);
  AssignText(sc.StudyDescription, kStudyDescription);
  sc.HostSettingB = 1;
  sc.HostSettingC = 0;
  sc.HostSettingA = 0;
  for (int32_t i = 0; i < kSettingCount; ++i) {
    const SettingDefinition& definition = kSettingTable[i];
    StudyInput& input = settings[static_cast<Setting>(i)];
    AssignText(input.InputName, definition.name);
    const auto setting = static_cast<Setting>(i);
    if (setting == Setting::UserPassword) {
      // The host's area is read no further than its size: an area without a zero inside it
      // gives its StudyTextSize characters.
      const bool has_area = sc.StudyText != nullptr && sc.StudyTextSize > 0;
      // Without a usable area the null source turns the password into a text setting that holds no
      // text.
      AssignInputTextCount(input, has_area ? sc.StudyText : nullptr,
                           has_area ? static_cast<size_t>(sc.StudyTextSize) : 0);
    } else if (setting == Setting::StudyVersion) {
      AssignInputText(input, kStudyVersionText);
    } else {
      // A host with fewer settings hands one record out for several indexes; a text an earlier
      // index left there is freed before a number takes its place.
      ReleaseInputText(input);
      input.InputType = definition.type_tag;
      // Colours and yes/no defaults are stored through Integer as well; the tag set just before
      // tells the accessors how to read them.
      input.InputValue.Integer = definition.default_value;
    }
    // Rows without limits leave the record's minimum and maximum untouched; the zeros in their
    // table rows are not written.
    if (definition.has_limits) {
      input.InputMinimum.Integer = definition.minimum;
      input.InputMaximum.Integer = definition.maximum;
    }
    if (input.DescriptionHook.Routine != nullptr) {
      input.DescriptionHook.Routine(input.DescriptionHook.Context, definition.description);
    }
  }
}

void MirrorPassword(StudyContext& sc, const Settings& settings) {
  if (sc.StudyText == nullptr || sc.StudyTextSize <= 0) return;
  // A password that was assigned as empty has null Chars, so the area receives "Unset".
  const char* password = InputText(settings[Setting::UserPassword], kUnsetPassword);
  // The setting's text may be the host's area itself, in which case there is nothing to copy.
  if (password == sc.StudyText) return;
  // One character is kept back for the closing zero: a size of 4 leaves room for 3, so "Unset"
  // becomes "Uns". A size of 1 stores just the zero.
  const size_t room = static_cast<size_t>(sc.StudyTextSize) - 1;
  size_t n = 0;
  while (n < room && password[n] != '\0') ++n;
  // memmove rather than memcpy keeps the copy correct if the password overlaps the area.
  std::memmove(sc.StudyText, password, n);
  sc.StudyText[n] = '\0';
}

}  // namespace corvane
