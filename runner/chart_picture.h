// chart_picture.h - pictures of a session: a chart as SVG (bars, the shown level lines in their
// colours, zones as filled rectangles with their labels) and one HTML page with the pictures and
// the message log.
//
// Part of the session runner; changed by whoever maintains it. How the stand-in host reads the
// drawing fields that only a host interprets is written down in chart_picture.cpp.
#ifndef CORVANE_RUNNER_CHART_PICTURE_H
#define CORVANE_RUNNER_CHART_PICTURE_H

#include <string>
#include <vector>

#include "simhost/chartbook.h"
#include "simhost/sim_host.h"

namespace corvane::runner {

struct ChartPicture {
  std::string title;           // e.g. "Chart 1 - XYZ"
  std::vector<sim::Bar> bars;  // the chart's bars; may be empty (a copy chart)
  const sim::Chartbook::DrawingMap* drawings = nullptr;  // the chart's drawings
  int width = 960;
  int height = 540;
};

// The chart as a standalone SVG document. Deterministic: the same input gives the same bytes.
std::string RenderChartSvg(const ChartPicture& picture);

struct SessionPage {
  std::string title;
  std::vector<std::string> svg_files;  // file names relative to the page, shown in order
  std::vector<sim::LogLine> log;
};

// One HTML page that shows the pictures and the log (lines with the show-log flag stand out).
std::string RenderSessionHtml(const SessionPage& page);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_CHART_PICTURE_H
