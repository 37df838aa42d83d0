// update_cycle.cpp - the skeleton of an update call.
#include "state/update_cycle.h"

namespace corvane {

void RunUpdateCall(StudyContext& sc, const Settings& settings) {
  (void)sc;
  (void)settings;
}

}  // namespace corvane
