// setting_accessors.h - reads a setting's value as a whole number, a colour or yes/no, whatever
// type tag the host hands back.
//
// Tags 1 to 28 are distinguished; tag 0 and tags above 28 read as 0, 0 and no. None of the
// accessors changes the setting, allocates or fails.
#ifndef CORVANE_STATE_SETTING_ACCESSORS_H
#define CORVANE_STATE_SETTING_ACCESSORS_H

#include <cstdint>

#include "host/study_context.h"

namespace corvane {

int32_t AsInteger(const StudyInput& input);
uint32_t AsColor(const StudyInput& input);
bool AsYesNo(const StudyInput& input);

}  // namespace corvane

#endif  // CORVANE_STATE_SETTING_ACCESSORS_H
