// chart_layout.h - the geometry of a chart picture: where the plot, the volume strip, the axes,
// the price tags, the traders' share bars, the labels and the legend go, and the rules that keep
// them apart. Plain numbers and boxes, no SVG: chart_svg.cpp writes what this places.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_PICTURE_CHART_LAYOUT_H
#define CORVANE_RUNNER_PICTURE_CHART_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner/picture/chart_picture.h"
#include "runner/picture/chart_reading.h"

namespace corvane::runner {

// The plot area and the mapping of prices and date-times onto it.
struct Frame {
  double left = 0, top = 0, right = 0, bottom = 0;
  double price_low = 0, price_high = 1;
  double time_low = 0, time_high = 1;
  bool has_time = false;

  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  // Held to the plot; a value that maps to no finite place gives the bottom (left) edge.
  double Y(double price) const;
  double X(double date_time) const;
};

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  // Whether the two boxes share more than an edge.
  bool Overlaps(const Box& other) const;
};

// A price label of the price axis, in its column right of the tags' column: no tag covers it.
// `dropped` when a zone's bound stands there instead (the axis keeps most of its labels).
struct AxisLabel {
  double value;
  double y;  // the tick's place
  std::string text;
  Box box;
  bool dropped = false;
};

struct TimeTick {
  double at;
  std::string upper;  // first line of the label
  std::string lower;  // second line ("" none)
};

// A tag on the price axis: a shown line's price, or the last bar's.
struct PriceTag {
  enum class Kind { Line, LastPrice };
  Kind kind;
  int line = -1;  // the index in ChartContents::lines (Kind::Line)
  double price;
  double true_y;  // where the price is
  Box box;        // where the tag stands, pushed apart from the others
  std::string text;
  uint32_t color;  // 0x00BBGGRR, or no colour (grey)
};

// A zone's band as the picture draws it: between its prices, but never thinner than
// kMinimumBand (widened about its middle), so that a line of 1.5 pixels inside it leaves some of
// the band on either side. Strong: a share of kStrongShare or more.
struct ZoneBand {
  Box box;
  bool strong = false;
};
inline constexpr double kMinimumBand = 8.0;
inline constexpr int kStrongShare = 50;

// A bound of a zone written on the price axis, in the zone's colour, where it covers no other
// bound and the axis keeps, beside it, at least half its labels (three at least); a zone whose
// two bounds do not both fit carries its prices in its label instead.
struct BoundMark {
  int zone;  // the index in ChartContents::zones
  double price;
  std::string text;
  Box box;
};

// A fill: a triangle at its date-time and price (held to the plot).
struct FillPlace {
  double x, y;
  std::string text;  // its price
};

// The traders' share of one zone as a bar from the plot's right edge, leftwards.
struct ShareBar {
  int zone;  // the index in ChartContents::zones
  int share;
  Box box;
};

// A label as the picture places it. A zone's label stands in the room right of the last bar,
// beside its band, moved up or down off any line that would strike it through; where it would
// cover a label already placed (stronger zones first) it is left out. Other labels stand where
// the study put them.
struct LabelPlace {
  int label;    // the index in ChartContents::labels
  double x, y;  // the text's start and baseline
  Box box;
  bool shown = true;
  std::string text;     // as drawn: the label's text, with the zone's prices before it when needed
  bool backed = false;  // on an opaque backing: no place clear of the lines was found
};

// One entry of the legend: a mark and its meaning in the trader's words.
struct LegendEntry {
  enum class Mark {
    Line,
    Grip,
    Zone,
    Strong,
    Weak,
    LabelForm,
    ShareBar,
    CopyLine,
    CopyZone,
    Fill,
    LastPrice,
    Candles,
    Volume
  };
  Mark mark;
  uint32_t color;
  std::string words;
  Box box;  // mark and words
};

struct ChartLayout {
  int width = 0, height = 0;
  Frame frame;  // the plot of prices
  Box volume;   // the volume strip under the plot; empty (0 high) without volumes
  double volume_max = 0;
  bool candles = false;  // every usable bar has an open, a high and a low
  double candle_width = 0;
  int price_decimals = 0;  // of the axis labels
  int tag_decimals = 2;
  std::vector<double> grid;  // prices of the grid lines
  std::vector<AxisLabel> axis_labels;
  std::vector<TimeTick> time_ticks;
  double data_end = 0;                 // the date-time the time axis ends at: the last bar's
  double tag_left = 0, tag_right = 0;  // the column of the price tags
  double axis_left = 0;                // the column of the axis labels and zone bounds
  std::vector<PriceTag> tags;
  std::vector<ZoneBand> bands;  // one per zone of ChartContents::zones
  std::vector<BoundMark> bounds;
  std::vector<FillPlace> fills;
  std::string stale;  // the stale zones' note, in a banner over the plot; "" none
  std::vector<ShareBar> share_bars;
  double share_full = 0;  // the length of a 100 % bar
  std::vector<LabelPlace> labels;
  int labels_left_out = 0;
  std::vector<LegendEntry> legend;
  std::vector<std::string> notes;  // lines under the legend
  double notes_top = 0;            // the baseline of the first note
};

// Places everything of the picture. Deterministic.
ChartLayout LayOutChart(const ChartPicture& picture, const ChartContents& contents);

// The tag rule on its own: the centres of tags of `height` (plus `gap` between two) wanted at
// `wanted` (any order), pushed apart as little as possible, in the order of their wanted places,
// and kept within `low`..`high` (top and bottom of the room) where they fit. The result is in
// the order of `wanted`.
std::vector<double> SpreadTags(const std::vector<double>& wanted, double height, double gap,
                               double low, double high);

// Width of a text in the picture's sans-serif face of `pixels`, as the layout estimates it.
double TextWidth(const std::string& text, double pixels);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_CHART_LAYOUT_H
