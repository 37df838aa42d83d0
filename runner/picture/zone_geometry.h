// zone_geometry.h - the geometry of the zones of a chart picture: their bands (never thinner than
// a few pixels), the traders' share bars, their bounds on the price axis, and their labels, in
// room of their own right of the last bar and off the lines.
//
// Part of the session runner's pictures (runner/picture/), used by chart_layout.cpp; changed by
// whoever maintains the session runner.
#ifndef CORVANE_RUNNER_PICTURE_ZONE_GEOMETRY_H
#define CORVANE_RUNNER_PICTURE_ZONE_GEOMETRY_H

#include <string>

#include "runner/picture/chart_layout.h"
#include "runner/picture/chart_reading.h"

namespace corvane::runner {

// The bands of every zone (layout.bands) and the share bars of those with a share.
void PlaceZoneBands(ChartLayout& layout, const ChartContents& contents);

// The bounds of the zones on the price axis, the stronger zones first, where both bounds of a
// zone fit beside the axis labels and the bounds already placed.
void PlaceZoneBounds(ChartLayout& layout, const ChartContents& contents);

// The widest zone label as it may be drawn (its prices before it), for the room they need.
double ZoneLabelRoom(const ChartContents& contents, int decimals);

// The labels: a zone's from `room_left` (right of the last bar; NaN: where the study put it),
// beside its band and off the lines; the others where the study put them. Those that would cover
// a stronger zone's label are left out, and a note says how many.
void PlaceLabels(ChartLayout& layout, const ChartContents& contents, double room_left);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_ZONE_GEOMETRY_H
