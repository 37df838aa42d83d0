// study_entry.cpp - the dispatch at the top of every call of the study.
#include "study/study_entry.h"

#include "state/settings.h"
#include "study/update_cycle.h"

namespace corvane {

void RunStudy(StudyContext& sc) {
  Settings settings(sc, Settings::kRestWhenUsed);
  if (sc.IsSetDefaults != 0) {
    settings.TakeRest();
    RunDefaultsPass(sc, settings);
    return;
  }
  RunUpdateCall(sc, settings);
}

}  // namespace corvane
