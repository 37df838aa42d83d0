// chart_axes.h - the axes of a chart picture: the prices of the grid and the axis labels, a
// "nice" step apart, and the date-times of the date axis with their labels, a step of minutes to
// centuries apart (weeks from Mondays, months from the first of the month).
//
// Part of the session runner's pictures (runner/picture/), used by chart_layout.cpp; changed by
// whoever maintains the session runner.
#ifndef CORVANE_RUNNER_PICTURE_CHART_AXES_H
#define CORVANE_RUNNER_PICTURE_CHART_AXES_H

#include <vector>

#include "runner/picture/chart_layout.h"

namespace corvane::runner {

// The grid's prices, at least two, about 45 pixels apart, and the decimals their labels take.
struct PriceTicks {
  double step = 1.0;
  int decimals = 0;
  std::vector<double> values;
};

PriceTicks MakePriceTicks(const Frame& frame);

// The ticks of the date axis, about 100 pixels apart, none after `end` (the last bar's date-time)
// and none closer than `smallest_step` days (0: any step); none without a time axis.
std::vector<TimeTick> MakeTimeTicks(const Frame& frame, double end, double smallest_step);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_CHART_AXES_H
