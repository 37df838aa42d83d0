// study_call.h - what every step of an update call works on: the host's record, the settings
// references, the bound slots and the call's current time.
#ifndef CORVANE_STATE_STUDY_CALL_H
#define CORVANE_STATE_STUDY_CALL_H

#include "host/study_context.h"
#include "state/persistent_state.h"
#include "state/settings.h"

namespace corvane {

struct StudyCall {
  StudyContext& sc;
  const Settings& settings;
  PersistentState& state;
  DateTimeValue now;  // CurrentDateTime as the tick gate read it

  void Log(const char* text, int32_t show_log) const { sc.LogMessage(&sc, text, show_log); }
};

}  // namespace corvane

#endif  // CORVANE_STATE_STUDY_CALL_H
