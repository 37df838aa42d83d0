// level_lines.h - the user's six buy and six sell level lines in the study's chart.
//
// The study keeps only each line's drawing number (in its persistent slot); price, colour and
// shown/hidden state live in the drawing and are read back whenever they are needed. The lines are
// created once around the last price and afterwards only restyled: a restyle never moves a line.
#ifndef CORVANE_LINES_LEVEL_LINES_H
#define CORVANE_LINES_LEVEL_LINES_H

#include <cstdint>

#include "state/study_call.h"

namespace corvane {

// Drawing fields every level line carries, in the study's chart and as a copy.
inline constexpr int32_t kLineOptionA = 0;
inline constexpr int32_t kLineOptionB = 1;
inline constexpr int32_t kLineOptionCOwnChart = 3;
inline constexpr int32_t kLineOptionCCopy = 2;
inline constexpr int32_t kLineOptionE = 1;
inline constexpr int32_t kLineOptionF = 1;

// "Active Lines (per Side)" held to 1 .. 6.
int32_t ActiveLinesSetting(const StudyCall& call);

// Where CreateLevelLines puts lines that are already on the chart: back around the last bar's
// price, or where they stand (a restart, which must not undo the user's drags).
enum class LinePlacement { CreationPrices, KeepExisting };

// Creates the twelve lines around the last bar's price (existing ones are changed, placed as
// `placement` says) and sets the applied line count to 6.
void CreateLevelLines(const StudyCall& call,
                      LinePlacement placement = LinePlacement::CreationPrices);

// Gives the shown lines their side's colour and shows or hides lines as the settings ask, when a
// colour of line 0 or the line count differs from the settings.
void RestyleLevelLines(const StudyCall& call);

// Reads the line back from the study's chart into `record` (reset first).
void ReadLevelLine(const StudyCall& call, Side side, int32_t index, DrawingRecord& record);

// The line's price as the chart holds it; a line the chart cannot read gives the reset price.
float ReadLevelLinePrice(const StudyCall& call, Side side, int32_t index);

}  // namespace corvane

#endif  // CORVANE_LINES_LEVEL_LINES_H
