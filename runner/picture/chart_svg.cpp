// chart_svg.cpp - the SVG text of a chart picture: what chart_layout.cpp placed, written as one
// standalone document.
//
// Part of the session runner; changed by whoever maintains it.
//
// Determinism: numbers are written with std::to_chars (two decimals for coordinates), never with
// printf or streams, so the same input gives the same bytes everywhere; nothing depends on the
// clock, the locale or the environment. No value that reaches the document is NaN or infinite:
// every coordinate is held to the picture.
//
// Elements carry classes a reader (or a test) can find them by: "plot", "zone", "share-bar",
// "bars" or "candle", "volume-bar", "level", "grip", "last-price", "label", "axis-price",
// "price-tag" (with "leader"), "legend", "note".
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runner/picture/chart_layout.h"
#include "runner/picture/chart_picture.h"
#include "runner/picture/chart_reading.h"
#include "runner/picture/picture_text.h"

namespace corvane::runner {

namespace {

constexpr const char* kInk = "#1F3A5F";  // bars, candles, the last price

// A rectangle's start tag up to its size; `attributes` (" name=\"value\"...") follow the class.
std::string Rect(const char* cls, const Box& box, const std::string& attributes = "") {
  // The tag is left open on purpose: each caller appends its fill and stroke and then the closing
  // "/>". SVG does not allow a negative width or height, so an inverted box is written with size
  // 0. The attributes go in as they are, so they must start with a space and already be valid
  // markup.
  return std::string("<rect class=\"") + cls + "\"" + attributes + " x=\"" + Num(box.left) +
         "\" y=\"" + Num(box.top) + "\" width=\"" + Num(std::max(box.Width(), 0.0)) +
         "\" height=\"" + Num(std::max(box.Height(), 0.0)) + "\"";
}

// Like Rect, this leaves the tag open for the caller to add the stroke and close it. The one y is
// used for both ends, which keeps the line level.
std::string HLine(const char* cls, double x1, double x2, double y) {
  return std::string("<line class=\"") + cls + "\" x1=\"" + Num(x1) + "\" y1=\"" + Num(y) +
         "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y) + "\"";
}

// Gives every stroke or text that needs a paint some colour: a value without a colour falls back
// to kGrey. Callers that must tell the two cases apart, for dashes or an empty fill, test HasColor
// themselves.
std::string ColorOf(uint32_t color) {
  return HasColor(color) ? Hex(color) : std::string(kGrey);
}

// A strong zone's fill is dense (0.55 at 50 %, 0.8 at 100 %), a weak zone's pale (0.1 at 0 %,
// 0.3 just under 50 %): told apart at a glance; 0.4 without a share. Stale zones at half.
double ZoneOpacity(int share, bool stale) {
  // This value stays only for a negative share, the -1 of a zone that got no share from a label.
  double opacity = 0.4;
  if (share >= kStrongShare) {
    // A share of 75 with the threshold at 50 gives 0.55 + 0.25 * 25 / 50 = 0.675. The min holds a
    // share above 100 to the top opacity of 0.8.
    opacity = 0.55 + 0.25 * (std::min(share, 100) - kStrongShare) / (100.0 - kStrongShare);
  } else if (share >= 0) {
    // A share of 49 gives 0.1 + 0.2 * 49 / 50 = 0.296, well below the 0.55 at which strong zones
    // start, so the jump at the threshold stays visible.
    opacity = 0.1 + 0.2 * share / static_cast<double>(kStrongShare);
  }
  return stale ? opacity / 2 : opacity;
}

// A colour made darker (0: as it is, 1: black), for a strong zone's edge.
std::string Darker(uint32_t color, double by) {
  // Takes one 8-bit channel out, scales it and puts it back at the same shift, so the 0x00BBGGRR
  // order that Hex reads is kept. With `by` 0.45 a channel of 200 becomes 110. `by` must stay
  // within 0 to 1, or a channel could pass 255 and spill into the next one.
  const auto part = [&](int shift) {
    return static_cast<uint32_t>(std::lround(((color >> shift) & 0xFF) * (1.0 - by))) << shift;
  };
  return Hex(part(0) | part(8) | part(16));
}

// Draws the bars' prices as separate unbroken runs. A bar without a usable price or date-time ends
// the current run, so the picture shows a gap there instead of a line joining the bars on either
// side.
void AppendPriceLine(std::string& svg, const std::vector<sim::Bar>& bars, const Frame& frame) {
  // Starts with one empty run so that back() is valid from the first bar on.
  std::vector<std::vector<std::pair<double, double>>> runs(1);
  for (const sim::Bar& bar : bars) {
    if (!IsPrice(bar.price) || !IsDateTime(bar.date_time)) {
      // A new run is opened only when the current one holds points, so several unusable bars in a
      // row make one gap. An empty run can still remain at the end; it matches neither size test
      // below and writes nothing.
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().emplace_back(frame.X(bar.date_time), frame.Y(bar.price));
  }
  for (const auto& run : runs) {
    // A polyline of a single point has no length to show, so a bar standing alone between gaps is
    // drawn as a small dot.
    if (run.size() == 1) {
      svg += "<circle class=\"bar\" cx=\"" + Num(run[0].first) + "\" cy=\"" + Num(run[0].second) +
             "\" r=\"2\" fill=\"" + kInk + "\"/>\n";
    } else if (run.size() > 1) {
      svg += std::string("<polyline class=\"bars\" fill=\"none\" stroke=\"") + kInk +
             "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"";
      // Points are written as "x,y" pairs with a space between them, so the separator goes before
      // each pair but the first.
      for (size_t i = 0; i < run.size(); ++i) {
        if (i > 0) svg += ' ';
        svg += Num(run[i].first) + "," + Num(run[i].second);
      }
      svg += "\"/>\n";
    }
  }
}

// Candles: a wick from low to high, a body from open to close, hollow when the bar rose.
void AppendCandles(std::string& svg, const std::vector<sim::Bar>& bars, const ChartLayout& l) {
  const Frame& frame = l.frame;
  svg += std::string("<g class=\"candles\" stroke=\"") + kInk + "\" stroke-width=\"1\">\n";
  for (const sim::Bar& bar : bars) {
    // An unusable bar is simply left out. Candles are not joined to each other, so no run has to
    // be ended here as in AppendPriceLine.
    if (!IsPrice(bar.price) || !IsDateTime(bar.date_time)) continue;
    const double x = frame.X(bar.date_time);
    // The y coordinate grows downward in SVG, so the larger of open and close gives the top of the
    // body and the smaller gives the bottom.
    const double top = frame.Y(std::max(bar.open, bar.price));
    const double bottom = frame.Y(std::min(bar.open, bar.price));
    // A bar that closes exactly at its open counts as risen and is drawn hollow.
    const bool rose = bar.price >= bar.open;
    svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(frame.Y(bar.high)) + "\" x2=\"" + Num(x) +
           "\" y2=\"" + Num(frame.Y(bar.low)) + "\"/>\n";
    const double w = l.candle_width;
    // The body is at least one pixel high. With open equal to close, top and bottom coincide and a
    // rectangle of height 0 would not be drawn at all. The body comes after the wick, so it covers
    // the wick's middle part.
    svg += Rect("candle", Box{x - w / 2, top, x + w / 2, std::max(bottom, top + 1.0)}) +
           " fill=\"" + (rose ? "#FFFFFF" : kInk) + "\"/>\n";
  }
  svg += "</g>\n";
}

// Draws one column per usable bar, standing on the strip's bottom edge and centred on the same x
// as the bar in the plot above. The upper 14 pixels of the strip are kept free for the title, so
// the tick of the largest volume sits at that depth and not at the strip's edge.
void AppendVolume(std::string& svg, const std::vector<sim::Bar>& bars, const ChartLayout& l) {
  const Box& strip = l.volume;
  svg += Rect("volume-strip", strip) + " fill=\"#FFFFFF\" stroke=\"#B0B4BA\"/>\n";
  svg += "<text class=\"volume-title\" x=\"" + Num(strip.left + 4) + "\" y=\"" +
         Num(strip.top + 11) + "\" font-size=\"10\" fill=\"#5A6068\">volume per bar</text>\n";
  // The strip's scale: its top is the largest volume.
  svg += "<line x1=\"" + Num(strip.right) + "\" y1=\"" + Num(strip.top + 14) + "\" x2=\"" +
         Num(strip.right + 4) + "\" y2=\"" + Num(strip.top + 14) + "\" stroke=\"#B0B4BA\"/>\n";
  svg += "<text class=\"volume-max\" x=\"" + Num(l.axis_left) + "\" y=\"" + Num(strip.top + 18) +
         "\" font-size=\"10\" fill=\"#5A6068\">max " + Fixed(l.volume_max, 0) + "</text>\n";
  // Columns are never narrower than one pixel, even when the candles are.
  const double w = std::max(l.candle_width, 1.0);
  double previous = std::nan("");
  svg += "<g class=\"volume\">\n";
  for (const sim::Bar& bar : bars) {
    if (!IsPrice(bar.price) || !IsDateTime(bar.date_time)) continue;
    // Risen here means against the previous bar's price, not against the bar's own open as in
    // AppendCandles. The first usable bar has nothing before it (previous is NaN) and counts as
    // risen.
    const bool rose = std::isnan(previous) || bar.price >= previous;
    // This is set before the volume test, so a bar without volume still serves as the comparison
    // for the next one.
    previous = bar.price;
    if (!std::isfinite(bar.volume) || bar.volume <= 0.0) continue;
    const double x = l.frame.X(bar.date_time);
    // In a strip 60 pixels high, a bar with half the largest volume gets (60 - 14) * 0.5 = 23
    // pixels. The min keeps a volume above volume_max from growing into the title.
    const double h = (strip.Height() - 14.0) * std::min(bar.volume / l.volume_max, 1.0);
    svg += Rect("volume-bar", Box{x - w / 2, strip.bottom - h, x + w / 2, strip.bottom}) +
           " fill=\"" + (rose ? "#9FB4C8" : "#5C7590") + "\"/>\n";
  }
  svg += "</g>\n";
}

// Draws a small sample, then the entry's words. The samples are centred on y, 7 pixels below the
// top of the entry's box, and take up to 20 pixels from x; the words start at x + 26. A new kind
// of mark has to keep to that width or it runs into its words.
void AppendLegendMark(std::string& svg, const LegendEntry& e) {
  const double x = e.box.left, y = e.box.top + 7.0;
  const std::string color = ColorOf(e.color);
  switch (e.mark) {
    case LegendEntry::Mark::Line:
      svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(x + 20) + "\" y2=\"" +
             Num(y) + "\" stroke=\"" + color + "\" stroke-width=\"2\"/>\n";
      break;
    case LegendEntry::Mark::Grip:
      svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(x + 20) + "\" y2=\"" +
             Num(y) + "\" stroke=\"#909090\" stroke-width=\"1.5\"/>\n";
      svg += "<rect x=\"" + Num(x + 2) + "\" y=\"" + Num(y - 3.5) +
             "\" width=\"7\" height=\"7\" fill=\"#505050\" stroke=\"#FFFFFF\"/>\n";
      break;
    case LegendEntry::Mark::Zone:
      svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 6) + "\" width=\"20\" height=\"12\"" +
             (HasColor(e.color) ? " fill=\"" + Hex(e.color) + "\" fill-opacity=\"0.6\""
                                : std::string(" fill=\"none\"")) +
             " stroke=\"#808080\"/>\n";
      break;
    case LegendEntry::Mark::Strong:
      svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 6) +
             "\" width=\"20\" height=\"12\" fill=\"#808080\" fill-opacity=\"0.7\" "
             "stroke=\"#303030\" stroke-width=\"2\"/>\n";
      break;
    case LegendEntry::Mark::Weak:
      svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 6) +
             "\" width=\"20\" height=\"12\" fill=\"#808080\" fill-opacity=\"0.2\" "
             "stroke=\"#A0A0A0\" stroke-dasharray=\"3 2\"/>\n";
      break;
    case LegendEntry::Mark::LabelForm:
      svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(y + 4) +
             "\" font-size=\"10\" font-weight=\"bold\">%[ ]</text>\n";
      break;
    case LegendEntry::Mark::CopyLine:
      svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(x + 20) + "\" y2=\"" +
             Num(y) + "\" stroke=\"" + color +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n";
      break;
    case LegendEntry::Mark::CopyZone:
      svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 6) +
             "\" width=\"20\" height=\"12\" fill=\"url(#copy-hatch)\" stroke=\"#808080\"/>\n";
      break;
    case LegendEntry::Mark::Fill:
      // The path starts at the tip, runs 6 right and 10 down, then 12 back to the left, and
      // closes: the same triangle that AppendFills draws in the plot.
      svg += "<path d=\"M" + Num(x + 10) + "," + Num(y - 6) + " l6,10 h-12 z\" fill=\"" + kInk +
             "\" stroke=\"#FFFFFF\"/>\n";
      break;
    case LegendEntry::Mark::ShareBar:
      svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 4) +
             "\" width=\"20\" height=\"8\" fill=\"#FFFFFF\" stroke=\"#808080\"/>\n";
      // The dark part covers the right 13 of the 20 pixels, because the share bars in the plot
      // also start from the right edge.
      svg += "<rect x=\"" + Num(x + 7) + "\" y=\"" + Num(y - 4) +
             "\" width=\"13\" height=\"8\" fill=\"#505050\"/>\n";
      break;
    case LegendEntry::Mark::LastPrice:
      svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(x + 20) + "\" y2=\"" +
             Num(y) + "\" stroke=\"" + kInk + "\" stroke-width=\"1\" stroke-dasharray=\"3 2\"/>\n";
      break;
    // These two have no sample of their own; only their words are written below.
    case LegendEntry::Mark::Candles:
    case LegendEntry::Mark::Volume:
      break;
  }
  svg +=
      "<text x=\"" + Num(x + 26) + "\" y=\"" + Num(y + 4) + "\">" + Escape(e.words) + "</text>\n";
}

// The document's start: its size, the title, the clip of the plot, the background and the plot.
void AppendHead(std::string& svg, const ChartPicture& picture, const ChartLayout& l) {
  // Opens the svg element, which RenderChartSvg closes at the very end. The ids defined here,
  // plot-area and copy-hatch, are referred to by the clip group, the copied zones and the legend,
  // so renaming one means changing those places too.
  const Frame& frame = l.frame;
  const int width = l.width;
  const int height = l.height;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Int(width) + "\" height=\"" +
         Int(height) + "\" viewBox=\"0 0 " + Int(width) + " " + Int(height) +
         "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
  const std::string title = Escape(picture.title);
  svg += "<title>" + title + "</title>\n";
  // The hatch pattern is measured in the picture's own units (userSpaceOnUse), so its lines stay 6
  // pixels apart whatever the size of the zone they fill. By default a pattern would be measured
  // relative to each shape's box.
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + Num(frame.left) + "\" y=\"" +
         Num(frame.top) + "\" width=\"" + Num(frame.Width()) + "\" height=\"" +
         Num(frame.Height()) +
         "\"/></clipPath><pattern id=\"copy-hatch\" width=\"6\" height=\"6\" "
         "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" "
         "x2=\"0\" y2=\"6\" stroke=\"#404040\" stroke-width=\"1.2\" "
         "stroke-opacity=\"0.55\"/></pattern></defs>\n";
  svg += "<rect width=\"" + Int(width) + "\" height=\"" + Int(height) + "\" fill=\"#F4F5F7\"/>\n";
  svg += Rect("plot", Box{frame.left, frame.top, frame.right, frame.bottom}) +
         " fill=\"#FFFFFF\" stroke=\"#B0B4BA\"/>\n";
  svg += "<text class=\"title\" x=\"" + Num(frame.left) +
         "\" y=\"22\" font-size=\"15\" font-weight=\"bold\" fill=\"#202428\">" + title +
         "</text>\n";
}

// The grid of the price ticks and the date ticks.
void AppendGrid(std::string& svg, const ChartLayout& l) {
  const Frame& frame = l.frame;
  svg += "<g class=\"grid\" stroke=\"#E6E8EB\" stroke-width=\"1\">\n";
  // Grid lines are placed by the same frame.X and frame.Y as the drawings, so they match the
  // prices and dates exactly.
  for (double value : l.grid) {
    const std::string y = Num(frame.Y(value));
    svg += "<line x1=\"" + Num(frame.left) + "\" y1=\"" + y + "\" x2=\"" + Num(frame.right) +
           "\" y2=\"" + y + "\"/>\n";
  }
  for (const TimeTick& tick : l.time_ticks) {
    const std::string x = Num(frame.X(tick.at));
    svg += "<line x1=\"" + x + "\" y1=\"" + Num(frame.top) + "\" x2=\"" + x + "\" y2=\"" +
           Num(frame.bottom) + "\"/>\n";
  }
  svg += "</g>\n";
}

// Zones, under everything else: a strong zone dense with a dark edge, a weak one pale with a
// dashed edge; a copy hatched; stale zones faded.
void AppendZones(std::string& svg, const ChartContents& contents, const ChartLayout& l) {
  // Staleness belongs to the whole picture: any text in l.stale fades every zone.
  const bool stale = !l.stale.empty();
  for (size_t i = 0; i < contents.zones.size(); ++i) {
    const ChartZone& zone = contents.zones[i];
    // The layout's bands run parallel to contents.zones, one per zone in the same order; a zone
    // left out of one list would shift all the bands after it.
    const ZoneBand& band = l.bands[i];
    svg += Rect("zone", band.box,
                " data-drawing=\"" + Int(zone.number) + "\"" +
                    (zone.share >= 0 ? " data-share=\"" + Int(zone.share) + "\"" : std::string()) +
                    (band.strong ? " data-strong=\"1\"" : "") +
                    (zone.copy ? " data-copy=\"1\"" : "") + (stale ? " data-stale=\"1\"" : ""));
    if (HasColor(zone.fill)) {
      svg += " fill=\"" + Hex(zone.fill) + "\" fill-opacity=\"" +
             Fixed(ZoneOpacity(zone.share, stale), 2) + "\"";
    } else {
      svg += " fill=\"none\"";
    }
    // The order of these cases matters. A missing outline colour wins over everything, so a zone
    // of unknown side keeps its grey dashes even with a share. A strong zone gets the thick edge
    // only while the zones are fresh; when stale it falls through to the thin dashed edge of a
    // weak one. The last case, a zone without a share or without a fill, keeps its own outline
    // colour.
    if (!HasColor(zone.outline)) {
      svg += " stroke=\"" + std::string(kGrey) + "\" stroke-width=\"1\" stroke-dasharray=\"5 3\"";
    } else if (band.strong && HasColor(zone.fill) && !stale) {
      svg += " stroke=\"" + Darker(zone.fill, 0.45) + "\" stroke-width=\"2\"";
    } else if (zone.share >= 0 && HasColor(zone.fill)) {
      svg +=
          " stroke=\"" + Darker(zone.fill, 0.2) + "\" stroke-width=\"1\" stroke-dasharray=\"4 3\"";
    } else {
      svg += " stroke=\"" + Hex(zone.outline) + "\" stroke-width=\"1\"";
    }
    svg += "/>\n";
    // The hatch is a second rectangle over the first, since one element can hold only one fill and
    // the zone's own colour has to show through between the lines.
    if (zone.copy) svg += Rect("copy-hatch", band.box) + " fill=\"url(#copy-hatch)\"/>\n";
  }
}

// The traders' share of each zone, from the right edge, with the guides of 50 % and 100 %.
void AppendShareBars(std::string& svg, const ChartContents& contents, const ChartLayout& l) {
  const Frame& frame = l.frame;
  if (!l.share_bars.empty()) {
    // Bars grow leftward from the plot's right edge, and share_full is the length of 100 %. With
    // the right edge at 800 and share_full at 100, the guides stand at x 750 and 700. Without any
    // bar there is no scale either.
    const double x50 = frame.right - l.share_full / 2, x100 = frame.right - l.share_full;
    svg += "<g class=\"share-scale\" stroke=\"#C8CCD2\" stroke-dasharray=\"2 3\">\n";
    for (double x : {x50, x100}) {
      svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(frame.top) + "\" x2=\"" + Num(x) +
             "\" y2=\"" + Num(frame.bottom) + "\"/>\n";
    }
    svg += "</g>\n";
    svg +=
        "<g class=\"share-scale-labels\" font-size=\"9\" fill=\"#8A9096\" "
        "text-anchor=\"middle\">\n";
    svg += "<text x=\"" + Num(x50) + "\" y=\"" + Num(frame.top + 10) + "\">50%</text>\n";
    svg += "<text x=\"" + Num(x100) + "\" y=\"" + Num(frame.top + 10) + "\">100%</text>\n";
    svg += "</g>\n";
  }
  for (const ShareBar& bar : l.share_bars) {
    // bar.zone is an index into contents.zones, so the layout must have been made from these same
    // contents.
    const ChartZone& zone = contents.zones[static_cast<size_t>(bar.zone)];
    const std::string color = HasColor(zone.fill) ? Hex(zone.fill) : std::string(kGrey);
    svg += Rect("share-bar", bar.box) + " data-drawing=\"" + Int(zone.number) + "\" data-share=\"" +
           Int(bar.share) + "\" fill=\"" + color +
           "\" fill-opacity=\"0.95\" stroke=\"#3C4248\" stroke-width=\"0.75\"/>\n";
  }
}

// The last price.
void AppendLastPrice(std::string& svg, const ChartLayout& l) {
  const Frame& frame = l.frame;
  for (const PriceTag& tag : l.tags) {
    // The last price has no list of its own; it is found among the price tags. If the layout made
    // no such tag, no line is drawn. The line uses true_y, the height of the price itself, and not
    // the tag's box, which can stand elsewhere.
    if (tag.kind != PriceTag::Kind::LastPrice) continue;
    svg += HLine("last-price", frame.left, frame.right, tag.true_y) + " stroke=\"" + kInk +
           "\" stroke-width=\"1\" stroke-dasharray=\"3 2\"/>\n";
  }
}

// Level lines, with a grip where the user may drag one; a copy dashed, without a grip.
void AppendLevelLines(std::string& svg, const ChartContents& contents, const Frame& frame) {
  for (const ChartLine& line : contents.lines) {
    const double y = frame.Y(line.price);
    const std::string color = ColorOf(line.color);
    // The missing colour is tested first, so a copied line without a colour gets the 6 4 dashes of
    // an uncoloured line, not the 6 3 of a copy.
    const char* dashes = !HasColor(line.color) ? " stroke-dasharray=\"6 4\""
                         : line.copy           ? " stroke-dasharray=\"6 3\""
                                               : "";
    svg += "<line class=\"level\" data-drawing=\"" + Int(line.number) + "\"" +
           (line.copy ? " data-copy=\"1\"" : "") + " x1=\"" + Num(frame.left) + "\" y1=\"" +
           Num(y) + "\" x2=\"" + Num(frame.right) + "\" y2=\"" + Num(y) + "\" stroke=\"" + color +
           "\" stroke-width=\"1.5\"" + dashes + "/>\n";
    // No test for a copy is needed here: ReadChartDrawings sets movable only on lines that are not
    // copies. The grip is 7 pixels high and starts at y - 3.5, which centres it on the line.
    if (line.movable) {
      svg += "<rect class=\"grip\" x=\"" + Num(frame.left + 2) + "\" y=\"" + Num(y - 3.5) +
             "\" width=\"7\" height=\"7\" fill=\"" + color +
             "\" stroke=\"#FFFFFF\" stroke-width=\"1\"/>\n";
    }
  }
}

// Fills: a triangle at the fill's price pointing up at it.
void AppendFills(std::string& svg, const ChartLayout& l) {
  for (const FillPlace& fill : l.fills) {
    // The path starts at the fill's own point, so the tip touches the price and the body hangs 10
    // pixels below it.
    svg += "<path class=\"fill\" data-price=\"" + fill.text + "\" d=\"M" + Num(fill.x) + "," +
           Num(fill.y) + " l6,10 h-12 z\" fill=\"" + kInk + "\" stroke=\"#FFFFFF\"/>\n";
    // With paint-order set to stroke, the white outline is painted first and the letters over it,
    // giving a halo. In the usual order a 3 pixel stroke would cover much of such small letters.
    svg += "<text class=\"fill-price\" x=\"" + Num(fill.x + 8) + "\" y=\"" + Num(fill.y + 10) +
           "\" font-size=\"10\" fill=\"" + kInk +
           "\" stroke=\"#FFFFFF\" stroke-width=\"3\" paint-order=\"stroke\">fill " + fill.text +
           "</text>\n";
  }
}

// Labels where the layout placed them; those that would cover a stronger zone's are left out.
void AppendLabels(std::string& svg, const ChartContents& contents, const ChartLayout& l) {
  for (const LabelPlace& place : l.labels) {
    if (!place.shown) continue;
    // place.label indexes contents.labels. Number, font and colour come from there, while the
    // position and the text written are the layout's.
    const ChartLabel& label = contents.labels[static_cast<size_t>(place.label)];
    if (place.backed) {
      svg += Rect("label-backing",
                  Box{place.box.left - 2, place.box.top, place.box.right + 2, place.box.bottom}) +
             " rx=\"2\" fill=\"#FFFFFF\"/>\n";
    }
    // The family goes in unescaped because FontFamily keeps only letters, digits, spaces, '-' and
    // '_'. The text is the drawing's own and can hold characters such as '<' or '&', so it has to
    // pass through Escape.
    svg += "<text class=\"label\" data-drawing=\"" + Int(label.number) + "\" x=\"" + Num(place.x) +
           "\" y=\"" + Num(place.y) + "\" font-size=\"" + Int(label.pixels) + "\" font-family=\"" +
           label.family + "\" fill=\"" + ColorOf(label.color) +
           "\" stroke=\"#FFFFFF\" stroke-width=\"3\" stroke-opacity=\"0.8\" "
           "stroke-linejoin=\"round\" paint-order=\"stroke\">" +
           Escape(place.text) + "</text>\n";
  }
}

// A banner over the plot when the zones are stale.
void AppendStaleBanner(std::string& svg, const ChartLayout& l) {
  if (l.stale.empty()) return;
  const std::string text = "Zones not renewed: " + l.stale;
  // The box is the text's width plus 12, which leaves 6 pixels on each side of text starting at
  // box.left + 6. On a narrow plot it ends 4 pixels short of the right edge instead.
  const Box box{l.frame.left + 4, l.frame.top + 4,
                std::min(l.frame.right - 4, l.frame.left + 16 + TextWidth(text, 11)),
                l.frame.top + 22};
  svg += Rect("stale-banner", box) + " rx=\"3\" fill=\"#FFF4D6\" stroke=\"#B7791F\"/>\n";
  svg += "<text class=\"stale\" x=\"" + Num(box.left + 6) + "\" y=\"" + Num(box.top + 13) +
         "\" font-size=\"11\" font-weight=\"bold\" fill=\"#7A4A00\">" + Escape(text, false, 160) +
         "</text>\n";
}

// Price axis: a tick at the plot's edge for each label, the labels in their column, and the
// zones' bounds in the zones' colours with a bar along each zone whose bounds are there.
void AppendPriceAxis(std::string& svg, const ChartContents& contents, const ChartLayout& l) {
  const Frame& frame = l.frame;
  svg += "<g class=\"price-axis\" font-size=\"11\" fill=\"#3C4248\">\n";
  for (const AxisLabel& label : l.axis_labels) {
    svg += "<line x1=\"" + Num(frame.right) + "\" y1=\"" + Num(label.y) + "\" x2=\"" +
           Num(frame.right + 4) + "\" y2=\"" + Num(label.y) + "\" stroke=\"#B0B4BA\"/>\n";
    // The tick is written before this test, so a price whose label was dropped still has its mark
    // on the axis.
    if (label.dropped) continue;
    svg += "<text class=\"axis-price\" x=\"" + Num(label.box.left) + "\" y=\"" + Num(label.y + 4) +
           "\">" + label.text + "</text>\n";
  }
  svg += "</g>\n";
  // Bounds come in pairs, the upper price first and the lower second, both for the same zone; the
  // colour is read through the first of the two. The condition i + 1 < size keeps a single
  // leftover entry from being read as a pair.
  for (size_t i = 0; i + 1 < l.bounds.size(); i += 2) {
    const ChartZone& zone = contents.zones[static_cast<size_t>(l.bounds[i].zone)];
    const std::string color = HasColor(zone.fill) ? Hex(zone.fill) : std::string(kGrey);
    const double top = frame.Y(l.bounds[i].price), bottom = frame.Y(l.bounds[i + 1].price);
    // The bar is at least one pixel high, so a zone whose two prices are equal or nearly so still
    // shows.
    svg +=
        Rect("zone-span", Box{l.axis_left - 4, top, l.axis_left - 1, std::max(bottom, top + 1)}) +
        " fill=\"" + color + "\"/>\n";
    for (const BoundMark* mark : {&l.bounds[i], &l.bounds[i + 1]}) {
      svg += Rect("zone-bound", mark->box, " data-drawing=\"" + Int(zone.number) + "\"") +
             " rx=\"2\" fill=\"" + color + "\" fill-opacity=\"0.35\"/>\n";
      svg += "<text x=\"" + Num(mark->box.left + 2) + "\" y=\"" +
             Num((mark->box.top + mark->box.bottom) / 2 + 3.5) +
             "\" font-size=\"10\" fill=\"#202428\">" + mark->text + "</text>\n";
    }
  }
}

// Price tags with their leaders; a copied line's tag hollow.
void AppendPriceTags(std::string& svg, const ChartContents& contents, const ChartLayout& l) {
  const Frame& frame = l.frame;
  for (const PriceTag& tag : l.tags) {
    const bool last = tag.kind == PriceTag::Kind::LastPrice;
    // tag.line is meaningful only for a line's tag, so `last` must be tested before it is used as
    // an index.
    const bool copy = !last && contents.lines[static_cast<size_t>(tag.line)].copy;
    const std::string color = last ? std::string(kInk) : ColorOf(tag.color);
    const double centre = (tag.box.top + tag.box.bottom) / 2;
    // The leader leaves the plot at the true price, runs 3 pixels level, then slants to the middle
    // of the tag. A tag that stands away from its price can still be traced back to it this way.
    svg += "<polyline class=\"leader\" fill=\"none\" stroke=\"" + color +
           "\" stroke-width=\"1\" points=\"" + Num(frame.right) + "," + Num(tag.true_y) + " " +
           Num(frame.right + 3) + "," + Num(tag.true_y) + " " + Num(tag.box.left) + "," +
           Num(centre) + "\"/>\n";
    svg += Rect("price-tag", tag.box) + " data-kind=\"" +
           (last   ? "last"
            : copy ? "copy"
                   : "line") +
           "\" data-price=\"" + tag.text + "\" rx=\"2\" fill=\"" + (copy ? "#FFFFFF" : color) +
           "\"" + (copy ? " stroke=\"" + color + "\" stroke-width=\"1.5\"" : std::string()) +
           "/>\n";
    // The text colour follows the tag's ground: white on the dark last-price tag, the line's own
    // colour on a copy's white tag, and for a filled tag whatever TextOn picks for that colour.
    const std::string ink = last ? "#FFFFFF" : copy ? color : TextOn(tag.color);
    svg += "<text x=\"" + Num(tag.box.left + 4) + "\" y=\"" + Num(centre + 4) +
           "\" font-size=\"11\" font-weight=\"bold\" fill=\"" + ink + "\">" + tag.text +
           "</text>\n";
  }
}

// Date axis, under the plot or the volume strip.
void AppendDateAxis(std::string& svg, const ChartLayout& l) {
  const Frame& frame = l.frame;
  const int width = l.width;
  // A volume strip of height 0 means there is none, and the axis then sits directly under the
  // plot. RenderChartSvg uses the same test to decide whether to draw the strip.
  const double lowest = l.volume.Height() > 0 ? l.volume.bottom : frame.bottom;
  svg += "<g class=\"time-axis\" font-size=\"11\" fill=\"#3C4248\" text-anchor=\"middle\">\n";
  if (l.time_ticks.empty()) {
    svg += "<text x=\"" + Num((frame.left + frame.right) / 2) + "\" y=\"" + Num(lowest + 16) +
           "\" fill=\"#8A9096\">no time axis</text>\n";
  }
  // A label is centred under its tick, but kept inside the picture (about 6.8 pixels a
  // character).
  const auto centre = [width](double x, const std::string& text) {
    // Half the estimated width plus 2 pixels of margin: a label of 10 characters gives 36, so
    // under a tick at x 20 its centre moves to 36.
    const double half = 3.4 * static_cast<double>(text.size()) + 2.0;
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow. It matters when a label is wider than the picture.
    return Num(std::clamp(x, half, std::max(half, width - half)));
  };
  for (const TimeTick& tick : l.time_ticks) {
    const double x = frame.X(tick.at);
    svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(lowest) + "\" x2=\"" + Num(x) + "\" y2=\"" +
           Num(lowest + 4) + "\" stroke=\"#B0B4BA\"/>\n";
    svg += "<text x=\"" + centre(x, tick.upper) + "\" y=\"" + Num(lowest + 16) + "\">" +
           tick.upper + "</text>\n";
    // The second row of a date label is optional; a tick without one writes nothing there.
    if (!tick.lower.empty()) {
      svg += "<text x=\"" + centre(x, tick.lower) + "\" y=\"" + Num(lowest + 30) + "\">" +
             tick.lower + "</text>\n";
    }
  }
  svg += "</g>\n";
}

// Legend and notes.
void AppendLegendAndNotes(std::string& svg, const ChartLayout& l) {
  const Frame& frame = l.frame;
  if (!l.legend.empty()) {
    svg += "<g class=\"legend\" font-size=\"11\" fill=\"#3C4248\">\n";
    for (const LegendEntry& entry : l.legend) AppendLegendMark(svg, entry);
    svg += "</g>\n";
  }
  // Notes stand 15 pixels apart, so the third one lies at notes_top + 30.
  for (size_t i = 0; i < l.notes.size(); ++i) {
    svg += "<text class=\"note\" x=\"" + Num(frame.left) + "\" y=\"" +
           Num(l.notes_top + static_cast<double>(i) * 15.0) +
           "\" font-size=\"11\" fill=\"#5A6068\">" + Escape(l.notes[i], false, 400) + "</text>\n";
  }
}

}  // namespace

// Works in three steps: the drawings are read into contents, the layout places them, and the
// Append functions write the result. The layout refers to lines, zones and labels by index, so the
// contents passed on must be the very ones it was made from, unchanged. SVG paints later elements
// over earlier ones, so the order of the calls is the stacking order: moving one changes what
// covers what.
std::string RenderChartSvg(const ChartPicture& picture) {
  const ChartContents contents = ReadChartDrawings(picture.drawings);
  const ChartLayout l = LayOutChart(picture, contents);
  std::string svg;
  // Only an estimate to save repeated growing of the string; a longer document still fits.
  svg.reserve(20000 + picture.bars.size() * 160);
  AppendHead(svg, picture, l);
  AppendGrid(svg, l);
  // Everything up to the matching end tag is cut off at the plot's edge, so a zone or label
  // reaching past it cannot run into the axes. The grid is written before it, beneath all of this.
  svg += "<g clip-path=\"url(#plot-area)\">\n";
  AppendZones(svg, contents, l);
  // Candles need a time axis as well as the layout's choice of them; in all other cases the prices
  // are drawn as a line.
  if (l.candles && l.frame.has_time) {
    AppendCandles(svg, picture.bars, l);
  } else {
    AppendPriceLine(svg, picture.bars, l.frame);
  }
  AppendShareBars(svg, contents, l);
  AppendLastPrice(svg, l);
  AppendLevelLines(svg, contents, l.frame);
  AppendFills(svg, l);
  AppendLabels(svg, contents, l);
  AppendStaleBanner(svg, l);
  svg += "</g>\n";
  // From here on the parts lie outside the plot and would vanish if they were written inside the
  // clipped group.
  if (l.volume.Height() > 0) AppendVolume(svg, picture.bars, l);
  AppendPriceAxis(svg, contents, l);
  // Tags come after the axis so that they lie over its labels and zone bounds where they meet.
  AppendPriceTags(svg, contents, l);
  AppendDateAxis(svg, l);
  AppendLegendAndNotes(svg, l);
  svg += "</svg>\n";
  return svg;
}

}  // namespace corvane::runner
