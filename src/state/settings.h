// settings.h - the study's sixteen settings: their table, the references taken on every call,
// the defaults pass, the text operations on settings and the password mirror.
//
// The settings belong to the host. The study writes them only in the defaults pass and, for
// "Copy Objects to Chart #", when the copy chart is refused; everything else reads them afresh on
// every call through the accessors of setting_accessors.h.
#ifndef CORVANE_STATE_SETTINGS_H
#define CORVANE_STATE_SETTINGS_H

#include <cstddef>
#include <cstdint>

#include "host/study_context.h"

namespace corvane {

enum class Setting : int32_t {
  ZoneFilterPercent = 0,
  ActiveLinesPerSide = 1,
  BuyLineColor = 2,
  SellLineColor = 3,
  CopyObjectsToChart = 4,
  CopyLinesToChart = 5,
  CopyZonesToChart = 6,
  BuyZoneOutlineColor = 7,
  BuyZoneFillColor = 8,
  SellZoneOutlineColor = 9,
  SellZoneFillColor = 10,
  ZoneDescriptionColor = 11,
  ZoneDescriptionSize = 12,
  ZoneDescriptionPrice = 13,
  UserPassword = 14,
  StudyVersion = 15,
};
inline constexpr int32_t kSettingCount = 16;

// One row of the settings table as the defaults pass writes it.
struct SettingDefinition {
  const char* name;
  uint8_t type_tag;
  int32_t default_value;  // whole number, colour or yes/no; unused for text settings
  bool has_limits;
  int32_t minimum;
  int32_t maximum;
  const char* description;
};

// The table in host order; index i is the setting's position in the host's settings array.
extern const SettingDefinition kSettingTable[kSettingCount];

inline constexpr const char* kStudyName = "Corvane Zones";
inline constexpr const char* kStudyDescription = "Dynamic zone indicator.";
inline constexpr const char* kStudyVersionText = "A003 (23.4.2018)";
inline constexpr const char* kUnsetPassword = "Unset";

// References to the sixteen settings, taken at the top of every call; valid for that call only.
class Settings {
 public:
  // Takes all sixteen references.
  explicit Settings(StudyContext& sc) : Settings(sc, kRestWhenUsed) { TakeRest(); }

  // Tag of the constructor that leaves the references the host's array gives without a question
  // to the host for TakeRest.
  enum RestWhenUsed { kRestWhenUsed };
  // Takes the first reference, which runs the array's fill routine when it must. When the array
  // then holds all sixteen, every other reference is its element, what ElementAt would give
  // without asking the host again: those are set by TakeRest, which must run before operator[]
  // (a call that returns at the tick gate never uses them). Otherwise every reference is taken
  // here, in order, as ElementAt gives it.
  Settings(StudyContext& sc, RestWhenUsed) {
    HostArray& array = sc.Inputs;
    if (array.Elements == nullptr && array.Fill != nullptr) array.Fill(array.FillArgument);
    auto* elements = static_cast<StudyInput*>(array.Elements);
    const int64_t reachable = static_cast<int64_t>(array.Count) + array.ExtraCount;
    if (elements != nullptr && array.Count > 0 && reachable >= kSettingCount) {
      inputs_[0] = elements;
      rest_ = elements;
#ifndef NDEBUG
      // Until TakeRest they are null: a use before it stops a debug build's sanitizers.
      for (int32_t i = 1; i < kSettingCount; ++i) inputs_[i] = nullptr;
#endif
      return;
    }
    // Element 0 as ElementAt gives it once the fill routine ran.
    inputs_[0] = elements != nullptr && array.Count > 0 && reachable > 0
                     ? elements
                     : static_cast<StudyInput*>(array.SpareElement);
    TakeEachRest(sc);
  }
  void TakeRest() {
    if (rest_ == nullptr) return;
    for (int32_t i = 1; i < kSettingCount; ++i) inputs_[i] = rest_ + i;
    rest_ = nullptr;
  }

  StudyInput& operator[](Setting setting) const {
    return *inputs_[static_cast<int32_t>(setting)];
  }

 private:
  // References 1 .. 15 taken one by one through ElementAt, each free to run the fill routine.
  void TakeEachRest(StudyContext& sc);

  StudyInput* inputs_[kSettingCount];
  StudyInput* rest_;  // the host's elements while TakeRest has yet to run, else null
};

// Writes the study's name, description, the host settings and all sixteen settings.
void RunDefaultsPass(StudyContext& sc, const Settings& settings);

// The setting's text, or `fallback` when the setting holds no text.
const char* InputText(const StudyInput& input, const char* fallback);
// Makes the setting a text setting holding a copy of `text` (no text for null or empty).
void AssignInputText(StudyInput& input, const char* text);
// The same with at most `count` characters of `text`: it is read no further than that.
void AssignInputTextCount(StudyInput& input, const char* text, size_t count);
// Makes the setting a whole-number setting with `value`; a text the setting owned is freed.
void AssignInputInteger(StudyInput& input, int32_t value);

// Copies the password (or "Unset") into the host's text area, cut to the area's size.
void MirrorPassword(StudyContext& sc, const Settings& settings);

}  // namespace corvane

#endif  // CORVANE_STATE_SETTINGS_H
