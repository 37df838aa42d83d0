// chart_reading.h - what the stand-in host makes of a chart's drawings in its pictures: the
// fields only a host interprets (shape kinds, hidden, colours, draw options, the labels' places)
// read into lines, zones and labels, each zone with the traders' share its label gives.
//
// Part of the session runner; changed by whoever maintains it. The rules are written at the top
// of chart_reading.cpp.
#ifndef CORVANE_RUNNER_PICTURE_CHART_READING_H
#define CORVANE_RUNNER_PICTURE_CHART_READING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/chartbook.h"

namespace corvane::runner {

// Whether a price of a record or bar is one the picture can place.
bool IsPrice(float value);
// Whether a DateTimeValue is a place on the time axis.
bool IsDateTime(double value);

struct ChartLine {
  int32_t number;
  double price;
  uint32_t color;     // 0x00BBGGRR, or no colour
  bool movable;       // DrawOptionE 1: the user may drag it
  bool copy = false;  // DrawOptionG 1: a copy of another chart's drawing
};

struct ChartZone {
  int32_t number;
  double price_a, price_b;
  double time_a, time_b;  // NaN when none
  uint32_t outline, fill;
  int share = -1;            // the traders' share in whole percent, from the zone's label; -1 none
  int label = -1;            // the index of that label in ChartContents::labels; -1 none
  int count = 0, total = 0;  // the label's "[C/T]": traders with a line in the zone, of all
  bool copy = false;         // DrawOptionG 1: a copy of another chart's drawing
};

struct ChartLabel {
  int32_t number;
  double price;
  double place;  // percent of the width when `relative`, else a date-time (NaN: none)
  bool relative;
  uint32_t color;
  int pixels;          // the font size, 6..48
  std::string family;  // the CSS font-family
  std::string text;    // as the drawing holds it (not escaped)
};

struct ChartContents {
  std::vector<ChartLine> lines;
  std::vector<ChartZone> zones;
  std::vector<ChartLabel> labels;
  int hidden = 0;         // drawings of the kinds drawn, hidden
  int without_price = 0;  // drawings of the kinds drawn, without a usable price
  int other_kinds = 0;    // drawings of kinds the picture does not draw
};

// Reads the drawings of a chart (null: none).
ChartContents ReadChartDrawings(const sim::Chartbook::DrawingMap* drawings);

// The share a zone label gives: the whole number before "%[" of "60%[12/20]" (also after a
// side and prices, "B @1.10-1.20 60%[12/20]"); nullopt when the text holds no such part.
std::optional<int> ShareOfLabel(std::string_view text);
// The same part's three numbers: P, C and T of "P%[C/T]".
struct LabelShare {
  int share, count, total;
};
std::optional<LabelShare> ShareNumbersOfLabel(std::string_view text);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_CHART_READING_H
