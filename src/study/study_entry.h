// study_entry.h - the study function behind the exported entry point.
#ifndef CORVANE_STUDY_STUDY_ENTRY_H
#define CORVANE_STUDY_STUDY_ENTRY_H

#include "host/study_context.h"

namespace corvane {

// One call of the host: takes the settings references, then runs the defaults pass or the update
// call (which handles the last call too).
void RunStudy(StudyContext& sc);

}  // namespace corvane

#endif  // CORVANE_STUDY_STUDY_ENTRY_H
