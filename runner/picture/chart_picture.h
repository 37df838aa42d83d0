// chart_picture.h - a chart of a session as a standalone SVG picture: bars (a price line, or
// candles and a volume strip when the bars carry them), the shown level lines with their price
// tags, zones with the traders' share as a bar at the right edge and their bounds on the price
// axis, the study's labels, the trader's fills, the last price, and a legend in the trader's
// words.
//
// Part of the session runner; changed by whoever maintains it. What the host makes of the
// drawing fields is chart_reading.cpp's, the geometry chart_layout.cpp's, the SVG text
// chart_svg.cpp's.
#ifndef CORVANE_RUNNER_PICTURE_CHART_PICTURE_H
#define CORVANE_RUNNER_PICTURE_CHART_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "simhost/chartbook.h"
#include "simhost/sim_host.h"

namespace corvane::runner {

// What a colour means on this chart, for the legend: "buy line", "sell zone".
struct ColorMeaning {
  uint32_t color;  // 0x00BBGGRR
  std::string words;
};

// A fill of the trader's orders, marked on the chart at its date-time and price.
struct FillMark {
  double date_time;  // a DateTimeValue of the host's zone
  double price;
};

struct ChartPicture {
  std::string title;           // e.g. "Chart 1 - XYZ"
  std::vector<sim::Bar> bars;  // the chart's bars; may be empty (a copy chart)
  const sim::Chartbook::DrawingMap* drawings = nullptr;  // the chart's drawings
  int width = 960;
  int height = 600;
  // The legend names lines and zones of these colours so; others are "level line", "zone".
  std::vector<ColorMeaning> line_meanings;
  std::vector<ColorMeaning> zone_meanings;
  std::vector<FillMark> fills;  // the trader's fills (the study's chart only)
  // Why the zones shown are stale ("the service answered NF at 20.000 s"); "" when they are the
  // last answer's and no exchange failed since.
  std::string stale;
};

// The chart as a standalone SVG document. Deterministic: the same input gives the same bytes.
std::string RenderChartSvg(const ChartPicture& picture);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_CHART_PICTURE_H
