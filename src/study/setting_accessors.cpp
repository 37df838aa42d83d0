// PLACEHOLDER - replaced by the setting accessors.
#include "study/setting_accessors.h"

namespace corvane {

int32_t AsInteger(const StudyInput& input) { return input.InputValue.Integer; }
uint32_t AsColor(const StudyInput& input) { return input.InputValue.Color; }
bool AsYesNo(const StudyInput& input) { return input.InputValue.Integer != 0; }

}  // namespace corvane
