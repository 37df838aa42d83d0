// chart_layout.cpp - the geometry of a chart picture, step by step: the bars seen, the ranges,
// the bottom part and the plot's height, the axes (their ticks are chart_axes.cpp's), the price
// tags, the axis labels, the share bars, the labels, and the legend and notes under it all.
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
//
// The picture. A title on top; the plot of prices with, on its right, a column of price tags and
// a column of axis labels and zone bounds (each as wide as its longest text); a volume strip under
// the plot when the bars carry volumes; a date axis below; then the legend and the notes. The
// price range takes in the usable bar prices (highs and lows of candles), the shown lines, the
// rectangles, the labels and the fills, with a margin of 8% of the span on either side (a single
// price gets +-1% of itself, at least 0.5). The time range runs from the earliest to the latest
// bar (1% before, 4% after; a single bar: half a day before, a day and a half after; with zone
// labels and share bars, room for them right of that); a chart without bars (a copy chart) takes
// it from its rectangles and dated labels; a chart with neither has no time axis. The date axis's
// ticks end at the last bar and are never closer than the bars (a day apart at least when every
// bar stands on a midnight).
//
// The rules that keep things apart:
//  - Price tags (one per shown line, one for the last bar's price) stand in their column, never
//    on each other: tags that would touch are pushed apart as little as possible, keeping their
//    order, and a tag away from its price is joined to it by a short leader. The axis labels
//    stand in the column right of the tags, so no tag covers one.
//  - The zones' bands, share bars, bounds and labels are zone_geometry.cpp's: the share bars and
//    the labels stand in room of their own right of the last bar.
//  - The plot is high enough for all its tags apart: a picture with more tags grows.
//  - The legend keeps a fixed order (legend entries below), whatever the order of the drawings.
#include "runner/picture/chart_layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "runner/picture/chart_axes.h"
#include "runner/picture/picture_text.h"
#include "runner/picture/zone_geometry.h"

namespace corvane::runner {

namespace {

struct Range {
  double low = 0, high = 0;
  bool any = false;
  void Add(double value) {
    if (!any) {
      low = high = value;
      any = true;
    } else {
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
};

bool HasCandle(const sim::Bar& bar) {
  return IsPrice(bar.open) && IsPrice(bar.high) && IsPrice(bar.low);
}

bool HasVolume(const sim::Bar& bar) {
  return std::isfinite(bar.volume) && bar.volume >= 0.0;
}

bool Usable(const sim::Bar& bar) {
  return IsPrice(bar.price) && IsDateTime(bar.date_time);
}

// Price and time ranges of the picture.
void FitRanges(const ChartPicture& picture, const ChartContents& contents, Frame& frame) {
  Range prices;
  for (const FillMark& fill : picture.fills) {
    if (std::isfinite(fill.price) && std::fabs(fill.price) <= 1e9) prices.Add(fill.price);
  }
  Range bar_times;
  for (const sim::Bar& bar : picture.bars) {
    if (IsPrice(bar.price)) prices.Add(bar.price);
    if (HasCandle(bar)) {
      prices.Add(bar.high);
      prices.Add(bar.low);
    }
    if (IsDateTime(bar.date_time)) bar_times.Add(bar.date_time);
  }
  for (const ChartLine& line : contents.lines) prices.Add(line.price);
  Range drawing_times;
  for (const ChartZone& zone : contents.zones) {
    prices.Add(zone.price_a);
    prices.Add(zone.price_b);
    if (!std::isnan(zone.time_a)) drawing_times.Add(zone.time_a);
    if (!std::isnan(zone.time_b)) drawing_times.Add(zone.time_b);
  }
  for (const ChartLabel& label : contents.labels) {
    prices.Add(label.price);
    if (!label.relative && !std::isnan(label.place)) drawing_times.Add(label.place);
  }

  if (!prices.any) {
    frame.price_low = 0.0;
    frame.price_high = 1.0;
  } else {
    const double span = prices.high - prices.low;
    const double magnitude = std::max(std::fabs(prices.low), std::fabs(prices.high));
    if (span < std::max(1e-4, magnitude * 1e-6)) {
      const double centre = (prices.low + prices.high) / 2.0;
      const double half = std::max(std::fabs(centre) * 0.01, 0.5);
      frame.price_low = centre - half;
      frame.price_high = centre + half;
    } else {
      frame.price_low = prices.low - span * 0.08;
      frame.price_high = prices.high + span * 0.08;
    }
  }

  const Range& times = bar_times.any ? bar_times : drawing_times;
  if (!times.any) {
    frame.has_time = false;
    frame.time_low = 0.0;
    frame.time_high = 1.0;
    return;
  }
  frame.has_time = true;
  const double span = times.high - times.low;
  if (span < 1.0 / 1440.0) {
    frame.time_low = times.low - 0.5;
    frame.time_high = times.high + 1.5;
  } else if (bar_times.any) {
    frame.time_low = times.low - span * 0.01;
    frame.time_high = times.high + span * 0.04;
  } else {
    frame.time_low = times.low - span * 0.02;
    frame.time_high = times.high + span * 0.02;
  }
}

constexpr double kTagHeight = 16.0;
constexpr double kTagGap = 2.0;
constexpr double kLeader = 8.0;  // room between the plot and the tags for the leaders
constexpr double kAxisFont = 11.0;
constexpr double kLegendRow = 18.0;
constexpr double kNoteRow = 15.0;
constexpr double kVolumeStrip = 64.0;  // the strip and the gap above it
constexpr double kTimeAxis = 38.0;

// Lays the legend's entries out in rows from `left`, at most `right` wide; the first row's top at
// `top`. Gives the number of rows.
int PlaceLegend(std::vector<LegendEntry>& legend, double left, double right, double top) {
  if (legend.empty()) return 0;
  int rows = 1;
  double x = left;
  for (LegendEntry& entry : legend) {
    const double width = 26.0 + TextWidth(entry.words, 11.0);
    if (x > left && x + width > right) {
      ++rows;
      x = left;
    }
    const double row_top = top + (rows - 1) * kLegendRow;
    entry.box = Box{x, row_top, x + width, row_top + 14.0};
    x += width + 18.0;
  }
  return rows;
}

// "83%[5/6]: 5 of 6 traders have a line in the zone (83%)", from the strongest zone's label.
std::string LabelFormWords(const ChartContents& contents) {
  const ChartZone* strongest = nullptr;
  for (const ChartZone& zone : contents.zones) {
    if (zone.label >= 0 && (strongest == nullptr || zone.share > strongest->share))
      strongest = &zone;
  }
  if (strongest == nullptr) return "";
  const std::string share = Int(strongest->share) + "%";
  return share + "[" + Int(strongest->count) + "/" + Int(strongest->total) +
         "]: " + Int(strongest->count) + " of " + Int(strongest->total) +
         " traders have a line in the zone (" + share + ")";
}

// The legend in a fixed order whatever the order of the drawings: the lines (buy, sell, others),
// the grip, copies, the zones (buy, sell, others), strong and weak, the label's form, the share
// bars, fills and the last price.
std::vector<LegendEntry> LegendOf(const ChartPicture& picture, const ChartContents& contents,
                                  bool last_price, bool share_bars) {
  std::vector<LegendEntry> legend;
  std::vector<std::string> seen;
  const auto add = [&](LegendEntry::Mark mark, uint32_t color, std::string words) {
    const std::string key = Int(static_cast<int>(mark)) + "/" + words + "/" + Hex(color);
    if (std::find(seen.begin(), seen.end(), key) != seen.end() || seen.size() >= 16) return;
    seen.push_back(key);
    legend.push_back(LegendEntry{mark, color, std::move(words), Box{}});
  };
  // The colours of `meanings` that `present` holds, in the meanings' order, then the others.
  const auto by_meaning = [&](LegendEntry::Mark mark, const std::vector<ColorMeaning>& meanings,
                              const std::vector<uint32_t>& present, const char* otherwise) {
    for (const ColorMeaning& m : meanings) {
      if (HasColor(m.color) &&
          std::find(present.begin(), present.end(), m.color) != present.end()) {
        add(mark, m.color, m.words);
      }
    }
    for (uint32_t color : present) {
      const bool named =
          HasColor(color) && std::any_of(meanings.begin(), meanings.end(),
                                         [&](const ColorMeaning& m) { return m.color == color; });
      if (!named) add(mark, color, otherwise);
    }
  };
  std::vector<uint32_t> line_colors, copy_colors, zone_colors;
  bool movable = false, copied_line = false, copied_zone = false, strong = false, weak = false;
  for (const ChartLine& line : contents.lines) {
    (line.copy ? copy_colors : line_colors).push_back(line.color);
    movable = movable || line.movable;
    copied_line = copied_line || line.copy;
  }
  for (const ChartZone& zone : contents.zones) {
    zone_colors.push_back(zone.fill);
    copied_zone = copied_zone || zone.copy;
    strong = strong || zone.share >= kStrongShare;
    weak = weak || (zone.share >= 0 && zone.share < kStrongShare);
  }
  by_meaning(LegendEntry::Mark::Line, picture.line_meanings, line_colors, "level line");
  if (movable) add(LegendEntry::Mark::Grip, 0x505050, "drag a line by its square");
  if (copied_line) {
    std::vector<ColorMeaning> copies;
    for (const ColorMeaning& m : picture.line_meanings)
      copies.push_back({m.color, "copy of a " + m.words});
    by_meaning(LegendEntry::Mark::CopyLine, copies, copy_colors, "copy of a line");
  }
  by_meaning(LegendEntry::Mark::Zone, picture.zone_meanings, zone_colors, "zone");
  if (strong) add(LegendEntry::Mark::Strong, 0x505050, "strong zone: 50% of traders or more");
  if (weak) add(LegendEntry::Mark::Weak, 0x505050, "weak zone: under 50%");
  if (copied_zone) add(LegendEntry::Mark::CopyZone, 0x505050, "copy of a zone (hatched)");
  if (const std::string form = LabelFormWords(contents); !form.empty()) {
    add(LegendEntry::Mark::LabelForm, 0x505050, form);
  }
  if (share_bars) {
    add(LegendEntry::Mark::ShareBar, 0x505050, "bar at the right: share of traders, full = 100%");
  }
  if (!picture.fills.empty())
    add(LegendEntry::Mark::Fill, 0x1F3A5F, "fill of an order, at its price");
  if (last_price) add(LegendEntry::Mark::LastPrice, 0x5F3A1F, "last price");
  return legend;
}

}  // namespace

double Frame::Y(double price) const {
  const double y = bottom - (price - price_low) / (price_high - price_low) * Height();
  return std::isfinite(y) ? std::clamp(y, top, bottom) : bottom;
}

double Frame::X(double date_time) const {
  const double x = left + (date_time - time_low) / (time_high - time_low) * Width();
  return std::isfinite(x) ? std::clamp(x, left, right) : left;
}

bool Box::Overlaps(const Box& other) const {
  return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
}

double TextWidth(const std::string& text, double pixels) {
  return 0.62 * pixels * static_cast<double>(CharacterCount(text));
}

std::vector<double> SpreadTags(const std::vector<double>& wanted, double height, double gap,
                               double low, double high) {
  const size_t n = wanted.size();
  std::vector<double> placed(n);
  if (n == 0) return placed;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return wanted[a] < wanted[b]; });
  double step = height + gap;
  if (high < low) high = low;
  // Too many for the room: closer together (they touch then).
  if (n > 1 && step * static_cast<double>(n - 1) > high - low) {
    step = (high - low) / static_cast<double>(n - 1);
  }
  // Clusters of tags in a row, each as near the mean of its members' wishes as the room allows.
  struct Cluster {
    size_t first;  // in `order`
    size_t count;
    double top;  // the centre of its first tag
  };
  const auto settle = [&](Cluster& c) {
    double sum = 0;
    for (size_t k = 0; k < c.count; ++k) {
      sum += wanted[order[c.first + k]] - static_cast<double>(k) * step;
    }
    const double span = static_cast<double>(c.count - 1) * step;
    c.top = std::clamp(sum / static_cast<double>(c.count), low, std::max(low, high - span));
  };
  std::vector<Cluster> clusters;
  for (size_t i = 0; i < n; ++i) {
    Cluster c{i, 1, 0};
    settle(c);
    clusters.push_back(c);
    while (clusters.size() > 1) {
      Cluster& last = clusters[clusters.size() - 1];
      Cluster& before = clusters[clusters.size() - 2];
      const double before_end = before.top + static_cast<double>(before.count - 1) * step;
      if (before_end + step <= last.top + 1e-9) break;
      before.count += last.count;
      clusters.pop_back();
      settle(clusters.back());
    }
  }
  for (const Cluster& c : clusters) {
    for (size_t k = 0; k < c.count; ++k) {
      placed[order[c.first + k]] = c.top + static_cast<double>(k) * step;
    }
  }
  return placed;
}

namespace {

// What the usable bars give the picture: whether there is one, the last one, a volume strip.
struct BarsSeen {
  bool any = false;
  const sim::Bar* last = nullptr;
  bool volume = false;  // some bar has a volume above 0
};

// Candles when every usable bar has an open, a high and a low; the largest volume.
BarsSeen SeeBars(const std::vector<sim::Bar>& bars, ChartLayout& layout) {
  BarsSeen seen;
  bool all_candles = true;
  bool any_volume = false;
  for (const sim::Bar& bar : bars) {
    if (!Usable(bar)) continue;
    seen.any = true;
    all_candles = all_candles && HasCandle(bar);
    any_volume = any_volume || HasVolume(bar);
    if (HasVolume(bar)) layout.volume_max = std::max(layout.volume_max, bar.volume);
    seen.last = &bar;
  }
  layout.candles = seen.any && all_candles;
  seen.volume = any_volume && layout.volume_max > 0.0;
  if (!seen.volume) layout.volume_max = 0;
  return seen;
}

bool AnyShare(const ChartContents& contents) {
  return std::any_of(contents.zones.begin(), contents.zones.end(),
                     [](const ChartZone& zone) { return zone.share >= 0; });
}

// The room under the plot: the date axis, the legend, `notes` notes and the volume strip.
double BottomPart(int legend_rows, int notes, bool volume) {
  return kTimeAxis + (legend_rows > 0 ? 6.0 + legend_rows * kLegendRow : 0.0) + notes * kNoteRow +
         (volume ? kVolumeStrip : 0.0);
}

// Notes that do not depend on the places.
std::vector<std::string> NotesOfTheDrawings(const ChartContents& contents) {
  std::vector<std::string> notes;
  if (contents.without_price > 0) {
    notes.push_back(Plural(contents.without_price, "drawing", "drawings") +
                    " without a usable price: not drawn.");
  }
  if (contents.other_kinds > 0) {
    notes.push_back(Plural(contents.other_kinds, "drawing", "drawings") +
                    " of a kind this picture does not draw.");
  }
  return notes;
}

// The plot is high enough for every tag apart: the picture grows when it is not. Gives the
// picture's height; the plot's bottom and the volume strip stand above the bottom part, whose
// notes are known only once the labels are placed (room is kept for one about the labels).
int FitPlotHeight(ChartLayout& layout, int height, size_t tag_count, int legend_rows, bool volume) {
  Frame& frame = layout.frame;
  const int reserved_notes = static_cast<int>(layout.notes.size()) + 1;
  const double wanted_room =
      std::max(160.0, static_cast<double>(tag_count) * (kTagHeight + kTagGap));
  const double plot_room = height - 34.0 - BottomPart(legend_rows, reserved_notes, volume);
  if (plot_room < wanted_room) {
    height = std::min(8000, height + static_cast<int>(std::ceil(wanted_room - plot_room)));
  }
  frame.bottom = height - BottomPart(legend_rows, reserved_notes, volume);
  if (volume) {
    layout.volume = Box{frame.left, frame.bottom + 6.0, 0, frame.bottom + kVolumeStrip};
  }
  return height;
}

// The columns right of the plot: the leaders, the price tags (as wide as the longest tag, about
// 7.2 pixels a character of bold 11 pixels) and the axis labels with the zones' bounds (about
// 6.8 pixels a character), together at most a third of the picture. Sets the plot's right edge.
void PlaceColumns(ChartLayout& layout, const PriceTicks& ticks, const ChartContents& contents,
                  const sim::Bar* last_bar) {
  size_t longest_tag = 0;
  for (const ChartLine& line : contents.lines) {
    longest_tag = std::max(longest_tag, Fixed(line.price, layout.tag_decimals).size());
  }
  if (last_bar != nullptr) {
    longest_tag = std::max(longest_tag, Fixed(last_bar->price, layout.tag_decimals).size());
  }
  size_t longest_label = 0;
  for (double value : ticks.values) {
    longest_label = std::max(longest_label, Fixed(value, ticks.decimals).size());
  }
  for (const ChartZone& zone : contents.zones) {
    for (double price : {zone.price_a, zone.price_b}) {
      longest_label = std::max(longest_label, Fixed(price, layout.tag_decimals).size());
    }
  }
  const double tags = longest_tag > 0 ? 10.0 + 7.2 * static_cast<double>(longest_tag) : 0.0;
  const double labels = 8.0 + 6.8 * static_cast<double>(longest_label);
  const double total = std::min(kLeader + tags + 6.0 + labels, layout.width / 3.0);
  layout.frame.right = layout.width - total;
  layout.tag_left = layout.frame.right + kLeader;
  layout.tag_right = layout.tag_left + std::min(tags, total - kLeader);
  layout.axis_left = std::min(layout.tag_right + 6.0, layout.width - labels);
}

// The room right of the last bar: the share bars at the plot's right edge, and the zones' labels
// left of them: the time range reaches past the bars (the bars keep half the plot at least).
// Gives where the labels' room begins (NaN without bars, where the labels stay as placed).
double MakeRoomRightOfTheBars(ChartLayout& layout, bool shares, double label_room,
                              const sim::Bar* last_bar) {
  Frame& frame = layout.frame;
  layout.share_full = std::clamp(frame.Width() / 7.0, 40.0, 140.0);
  if (last_bar == nullptr || !frame.has_time) return std::nan("");
  double room =
      (shares ? layout.share_full + 10.0 : 0.0) + (label_room > 0 ? label_room + 16.0 : 0.0);
  room = std::min(room, frame.Width() / 2.0);
  if (room > 0) {
    frame.time_high = frame.time_low +
                      (frame.time_high - frame.time_low) * frame.Width() / (frame.Width() - room);
  }
  return label_room > 0 ? frame.right - room + 4.0 : std::nan("");
}

// The smallest step of the date axis: the narrowest space between two bars, and a day when every
// bar stands on a midnight (a daily chart has no hours between its bars).
double SmallestTimeStep(const std::vector<sim::Bar>& bars) {
  double step = 0;
  double previous = std::nan("");
  bool midnights = false;
  for (const sim::Bar& bar : bars) {
    if (!Usable(bar)) continue;
    const double minutes = bar.date_time * 1440.0;
    const bool midnight = std::fabs(minutes - std::round(minutes / 1440.0) * 1440.0) < 0.5;
    midnights = std::isnan(previous) ? midnight : midnights && midnight;
    if (!std::isnan(previous) && bar.date_time > previous) {
      step = step == 0 ? bar.date_time - previous : std::min(step, bar.date_time - previous);
    }
    previous = bar.date_time;
  }
  return midnights ? std::max(step, 1.0) : step;
}

// Candles: about two thirds of the narrowest space between two bars.
double CandleWidth(const std::vector<sim::Bar>& bars, const Frame& frame) {
  double spacing = frame.Width();
  double previous = std::nan("");
  for (const sim::Bar& bar : bars) {
    if (!Usable(bar)) continue;
    if (!std::isnan(previous)) {
      const double dx =
          (bar.date_time - previous) / (frame.time_high - frame.time_low) * frame.Width();
      if (dx > 0) spacing = std::min(spacing, dx);
    }
    previous = bar.date_time;
  }
  return std::clamp(spacing * 0.66, 1.0, 14.0);
}

// Price tags, pushed apart: each shown line's, then the last bar's.
void PlaceTags(ChartLayout& layout, const ChartContents& contents, const sim::Bar* last_bar) {
  const Frame& frame = layout.frame;
  const double tag_left = layout.tag_left;
  const double tag_right = layout.tag_right;
  for (size_t i = 0; i < contents.lines.size(); ++i) {
    const ChartLine& line = contents.lines[i];
    PriceTag tag{PriceTag::Kind::Line,
                 static_cast<int>(i),
                 line.price,
                 frame.Y(line.price),
                 Box{},
                 Fixed(line.price, layout.tag_decimals),
                 line.color};
    layout.tags.push_back(tag);
  }
  if (last_bar != nullptr) {
    layout.tags.push_back(PriceTag{PriceTag::Kind::LastPrice, -1, last_bar->price,
                                   frame.Y(last_bar->price), Box{},
                                   Fixed(last_bar->price, layout.tag_decimals), 0x5F3A1F});
  }
  std::vector<double> wanted;
  for (const PriceTag& tag : layout.tags) wanted.push_back(tag.true_y);
  const std::vector<double> centres =
      SpreadTags(wanted, kTagHeight, kTagGap, frame.top + kTagHeight / 2,
                 std::max(frame.top + kTagHeight / 2, frame.bottom - kTagHeight / 2));
  for (size_t i = 0; i < layout.tags.size(); ++i) {
    layout.tags[i].box =
        Box{tag_left, centres[i] - kTagHeight / 2, tag_right, centres[i] + kTagHeight / 2};
  }
  if (layout.tags.size() > 1 &&
      static_cast<double>(layout.tags.size()) * (kTagHeight + kTagGap) - kTagGap > frame.Height()) {
    layout.notes.push_back("The price tags do not fit the chart's height: they touch.");
  }
}

// Axis labels, in their column right of the tags.
void PlaceAxisLabels(ChartLayout& layout, const PriceTicks& ticks) {
  const Frame& frame = layout.frame;
  for (double value : ticks.values) {
    const double y = frame.Y(value);
    const std::string text = Fixed(value, ticks.decimals);
    layout.axis_labels.push_back(AxisLabel{
        value, y, text,
        Box{layout.axis_left, y - 7.0, layout.axis_left + TextWidth(text, kAxisFont), y + 5.0}});
  }
}

// Fills at their date-time and price, held to the plot.
void PlaceFills(ChartLayout& layout, const std::vector<FillMark>& fills) {
  const Frame& frame = layout.frame;
  for (const FillMark& fill : fills) {
    if (!std::isfinite(fill.price) || std::fabs(fill.price) > 1e9) continue;
    const double x =
        frame.has_time && IsDateTime(fill.date_time) ? frame.X(fill.date_time) : frame.right;
    layout.fills.push_back(
        FillPlace{x, frame.Y(fill.price), Fixed(fill.price, layout.tag_decimals)});
  }
}

// The legend and notes go under the date axis; the picture is as high as they need.
void PlaceUnderTheDateAxis(ChartLayout& layout, int legend_rows, bool volume, int height) {
  const double below = (volume ? layout.volume.bottom : layout.frame.bottom) + kTimeAxis;
  for (LegendEntry& entry : layout.legend) {
    entry.box.top += below + 4.0;
    entry.box.bottom += below + 4.0;
  }
  layout.notes_top = below + (legend_rows > 0 ? 6.0 + legend_rows * kLegendRow : 0.0) + 10.0;
  const double needed = layout.notes_top + static_cast<double>(layout.notes.size()) * kNoteRow;
  layout.height = std::max(height, static_cast<int>(std::ceil(needed)));
}

}  // namespace

ChartLayout LayOutChart(const ChartPicture& picture, const ChartContents& contents) {
  ChartLayout layout;
  const int width = picture.width <= 0 ? 960 : std::clamp(picture.width, 320, 8000);
  int height = picture.height <= 0 ? 600 : std::clamp(picture.height, 200, 8000);
  const BarsSeen bars = SeeBars(picture.bars, layout);
  const bool shares = AnyShare(contents);

  Frame& frame = layout.frame;
  frame.left = 12;
  frame.top = 34;
  frame.right = width - 72.0;
  frame.bottom = height - 38.0;
  FitRanges(picture, contents, frame);
  layout.width = width;

  // The bottom part (legend and notes under the date axis, the volume strip above it) and the
  // plot's height.
  layout.legend = LegendOf(picture, contents, bars.last != nullptr, shares);
  const int legend_rows = PlaceLegend(layout.legend, frame.left, width - 12.0, 0.0);
  layout.notes = NotesOfTheDrawings(contents);
  const size_t tag_count = contents.lines.size() + (bars.last != nullptr ? 1 : 0);
  height = FitPlotHeight(layout, height, tag_count, legend_rows, bars.volume);

  // The axes and the room right of the bars, then what stands on them.
  const PriceTicks price_ticks = MakePriceTicks(frame);
  layout.price_decimals = price_ticks.decimals;
  layout.tag_decimals = std::max(2, price_ticks.decimals);
  PlaceColumns(layout, price_ticks, contents, bars.last);
  if (bars.volume) layout.volume.right = frame.right;
  const double label_room = bars.last != nullptr ? ZoneLabelRoom(contents, layout.tag_decimals) : 0;
  const double room_left = MakeRoomRightOfTheBars(layout, shares, label_room, bars.last);
  layout.data_end = bars.last != nullptr ? bars.last->date_time : frame.time_high;
  layout.time_ticks = MakeTimeTicks(frame, layout.data_end, SmallestTimeStep(picture.bars));
  layout.grid = price_ticks.values;
  if (layout.candles && frame.has_time) layout.candle_width = CandleWidth(picture.bars, frame);
  PlaceTags(layout, contents, bars.last);
  PlaceAxisLabels(layout, price_ticks);
  PlaceZoneBands(layout, contents);
  PlaceZoneBounds(layout, contents);
  const double labels_from =
      std::isnan(room_left) || bars.last == nullptr
          ? room_left
          : std::max(room_left, frame.X(bars.last->date_time) + layout.candle_width / 2 + 6.0);
  PlaceLabels(layout, contents, labels_from);
  PlaceFills(layout, picture.fills);
  if (!contents.zones.empty()) layout.stale = picture.stale;
  PlaceUnderTheDateAxis(layout, legend_rows, bars.volume, height);
  return layout;
}

}  // namespace corvane::runner
