// update_cycle.h - every call that is not a defaults call: slot binding, the last call's
// teardown, the once-a-second tick gate, the first run and the steps of a processed tick.
#ifndef CORVANE_STUDY_UPDATE_CYCLE_H
#define CORVANE_STUDY_UPDATE_CYCLE_H

#include "host/study_context.h"
#include "state/settings.h"

namespace corvane {

// `settings` may come without its rest (Settings::kRestWhenUsed): it is taken past the tick gate.
void RunUpdateCall(StudyContext& sc, Settings& settings);

}  // namespace corvane

#endif  // CORVANE_STUDY_UPDATE_CYCLE_H
