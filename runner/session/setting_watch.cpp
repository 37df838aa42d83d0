// setting_watch.cpp - the record of the settings as last seen, and its comparison with the host's.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/session/setting_watch.h"

#include <algorithm>
#include <cstring>

namespace corvane::runner::detail {

namespace {

// Tags 26 to 28 select the Text member of InputValue; for any other tag the record works with
// Integer.
bool IsTextTag(uint8_t tag) {
  return tag >= 26 && tag <= 28;
}

}  // namespace

// A null text and an empty one count as different, since has_text records which it was.
bool SettingWatch::Same(const Seen& seen, const StudyInput& input) {
  if (seen.type != input.InputType) return false;
  if (!IsTextTag(input.InputType)) return seen.integer == input.InputValue.Integer;
  const char* chars = input.InputValue.Text.Chars;
  if (chars == nullptr) return !seen.has_text;
  return seen.has_text && std::strcmp(chars, seen.text.c_str()) == 0;
}

// Copies the characters, so a later comparison doesn't depend on the host's buffer. The unused
// member gets a fixed value.
void SettingWatch::Take(Seen& seen, const StudyInput& input) {
  seen.type = input.InputType;
  const bool text_kind = IsTextTag(input.InputType);
  seen.integer = text_kind ? 0 : input.InputValue.Integer;
  const char* chars = text_kind ? input.InputValue.Text.Chars : nullptr;
  seen.has_text = chars != nullptr;
  seen.text.assign(chars != nullptr ? chars : "");
}

void SettingWatch::Reset(const sim::SimHost& host) {
  seen_.resize(static_cast<size_t>(host.setting_count()));
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    Take(seen_[static_cast<size_t>(i)], host.Setting(i));
  }
}

// Lists in ascending order the indexes that differ from the record. A value changed and restored
// between two calls goes unreported.
void SettingWatch::Changed(const sim::SimHost& host, std::vector<int32_t>& changed) {
  changed.clear();
  // Settings beyond the count at the last Reset are not compared.
  const int32_t count = std::min(host.setting_count(), static_cast<int32_t>(seen_.size()));
  for (int32_t i = 0; i < count; ++i) {
    const StudyInput& input = host.Setting(i);
    Seen& seen = seen_[static_cast<size_t>(i)];
    if (Same(seen, input)) continue;
    // Updating the record here makes each change show up in one call only.
    Take(seen, input);
    changed.push_back(i);
  }
}

}  // namespace corvane::runner::detail
