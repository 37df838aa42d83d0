// zone_drawing.h - drawing the zones of a zone data answer: a filled rectangle and a label per
// zone in the study's chart, and the same two drawings in the copy chart when it is in use.
#ifndef CORVANE_ZONES_ZONE_DRAWING_H
#define CORVANE_ZONES_ZONE_DRAWING_H

#include <cstdint>

#include "state/study_call.h"

namespace corvane {

// One zone as a record of the answer gives it; a field the record does not carry is empty or 0.
struct ZoneBand {
  const char* Side = "";  // "B" buy, "S" sell; points into the answer's buffer
  double FirstPrice = 0.0;
  double SecondPrice = 0.0;
  int32_t Count = 0;
  int32_t Total = 0;
  int32_t Percent = 0;
};

// Removes the zones of the previous answer from the study's chart and every recorded copy.
void ClearZones(const StudyCall& call);

// Draws the zone when its percentage reaches "Zone Filter (%)", and copies it when asked to.
void DrawZoneBand(const StudyCall& call, const ZoneBand& zone);

}  // namespace corvane

#endif  // CORVANE_ZONES_ZONE_DRAWING_H
