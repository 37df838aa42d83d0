// copy_chart.h - the copy chart: a second chart in which the study repeats its lines and zones,
// and the registry of the copies it made there.
//
// Every copy the study makes is recorded in the registry (128 entries) so that it can be removed
// later; an append to a full registry makes no copy, so every copy stays removable.
#ifndef CORVANE_LINES_COPY_CHART_H
#define CORVANE_LINES_COPY_CHART_H

#include <cstdint>

#include "state/study_call.h"

namespace corvane {

// True when the registry has room for one more copy.
bool CopyRegistryHasRoom(const StudyCall& call);
// Records a copy's drawing number; does nothing when the registry is full.
void AppendCopy(const StudyCall& call, int32_t drawing_number);
// Deletes every recorded copy still present in the chart in force and empties the registry.
void RemoveCopies(const StudyCall& call);
// Follows a change of "Copy Objects to Chart #": removes the old copies, takes the new chart when
// it exists and otherwise puts the setting back to 0.
void SelectCopyChart(const StudyCall& call);
// Copies the shown level lines into the chart in force when "Copy Lines to Chart" is yes.
void CopyLevelLines(const StudyCall& call);

// Submits a copy into the chart in force and records it, when the registry has room.
void SubmitCopy(const StudyCall& call, DrawingRecord& record);

}  // namespace corvane

#endif  // CORVANE_LINES_COPY_CHART_H
