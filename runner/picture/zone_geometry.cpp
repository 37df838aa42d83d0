// zone_geometry.cpp - where a chart picture puts its zones: the bands, the share bars, the bounds
// on the price axis and the labels.
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
//
//  - A band runs between its two prices, widened about its middle to kMinimumBand pixels when it
//    is thinner, and is held to the plot; its share bar is as high as the band.
//  - A zone's bounds stand on the price axis in its colour, in the column of the axis labels,
//    where neither bound covers a bound already there (stronger zones first, both bounds or
//    none) and the axis labels they cover leave at least half the labels (three at least). A zone
//    whose bounds are not on the axis, and whose label does not carry its prices already ("B
//    @1.10-1.20 ..."), has them written before its label's text.
//  - A zone's label stands in the room right of the last bar, vertically in the middle of its
//    band; a line (a level line or the last price) that would strike it through moves it up or
//    down by as little as clears it (two sizes at most); where no place within that is clear of
//    the lines and of the stronger zones' labels, it stands on an opaque backing that hides the
//    line behind it. Where it would still cover a stronger zone's label, it is left out.
#include "runner/picture/zone_geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "runner/picture/picture_text.h"

namespace corvane::runner {

namespace {

constexpr double kBoundFont = 10.0;

// The zones in the order they are served: larger share first, then the answer's order.
std::vector<size_t> StrongestFirst(const ChartContents& contents) {
  std::vector<size_t> order(contents.zones.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return contents.zones[a].share > contents.zones[b].share;
  });
  return order;
}

bool CarriesPrices(const std::string& text) {
  return text.find('@') != std::string::npos;
}

std::string WithPrices(const ChartZone& zone, const std::string& text, int decimals) {
  const double low = std::min(zone.price_a, zone.price_b);
  const double high = std::max(zone.price_a, zone.price_b);
  return Fixed(low, decimals) + "-" + Fixed(high, decimals) + " " + text;
}

Box BoundBox(double left, double y, const std::string& text) {
  return Box{left, y - 6.5, left + 4.0 + TextWidth(text, kBoundFont), y + 6.5};
}

}  // namespace

void PlaceZoneBands(ChartLayout& layout, const ChartContents& contents) {
  const Frame& frame = layout.frame;
  for (size_t i = 0; i < contents.zones.size(); ++i) {
    const ChartZone& zone = contents.zones[i];
    double x1 = std::isnan(zone.time_a) ? frame.left : frame.X(zone.time_a);
    double x2 = std::isnan(zone.time_b) ? frame.right : frame.X(zone.time_b);
    if (x1 > x2) std::swap(x1, x2);
    double top = frame.Y(std::max(zone.price_a, zone.price_b));
    double bottom = frame.Y(std::min(zone.price_a, zone.price_b));
    if (bottom - top < kMinimumBand) {
      const double middle = std::clamp((top + bottom) / 2.0, frame.top + kMinimumBand / 2,
                                       std::max(frame.top, frame.bottom - kMinimumBand / 2));
      top = middle - kMinimumBand / 2;
      bottom = middle + kMinimumBand / 2;
    }
    layout.bands.push_back(
        ZoneBand{Box{x1, top, std::max(x2, x1 + 1.0), bottom}, zone.share >= kStrongShare});
    if (zone.share < 0) continue;
    const double length = layout.share_full * std::min(zone.share, 100) / 100.0;
    layout.share_bars.push_back(ShareBar{static_cast<int>(i), zone.share,
                                         Box{frame.right - length, top, frame.right, bottom}});
  }
}

void PlaceZoneBounds(ChartLayout& layout, const ChartContents& contents) {
  const Frame& frame = layout.frame;
  std::vector<AxisLabel>& labels = layout.axis_labels;
  const size_t keep = std::min(labels.size(), std::max<size_t>(3, (labels.size() + 1) / 2));
  size_t kept = labels.size();
  for (size_t index : StrongestFirst(contents)) {
    const ChartZone& zone = contents.zones[index];
    std::vector<BoundMark> marks;
    for (double price :
         {std::max(zone.price_a, zone.price_b), std::min(zone.price_a, zone.price_b)}) {
      const std::string text = Fixed(price, layout.tag_decimals);
      marks.push_back(BoundMark{static_cast<int>(index), price, text,
                                BoundBox(layout.axis_left, frame.Y(price), text)});
    }
    const bool clear =
        !marks[0].box.Overlaps(marks[1].box) &&
        std::none_of(marks.begin(), marks.end(), [&](const BoundMark& mark) {
          return mark.box.right > layout.width ||
                 std::any_of(layout.bounds.begin(), layout.bounds.end(),
                             [&](const BoundMark& other) { return mark.box.Overlaps(other.box); });
        });
    if (!clear) continue;
    std::vector<size_t> covered;
    for (size_t i = 0; i < labels.size(); ++i) {
      const Box around{labels[i].box.left, labels[i].box.top - 1.0, labels[i].box.right,
                       labels[i].box.bottom + 1.0};
      if (!labels[i].dropped && (marks[0].box.Overlaps(around) || marks[1].box.Overlaps(around))) {
        covered.push_back(i);
      }
    }
    if (kept - covered.size() < keep) continue;
    for (size_t i : covered) labels[i].dropped = true;
    kept -= covered.size();
    for (BoundMark& mark : marks) layout.bounds.push_back(std::move(mark));
  }
}

double ZoneLabelRoom(const ChartContents& contents, int decimals) {
  double room = 0;
  for (const ChartZone& zone : contents.zones) {
    if (zone.label < 0) continue;
    const ChartLabel& label = contents.labels[static_cast<size_t>(zone.label)];
    const std::string text =
        CarriesPrices(label.text) ? label.text : WithPrices(zone, label.text, decimals);
    room = std::max(room, TextWidth(text.substr(0, 200), label.pixels));
  }
  return room;
}

void PlaceLabels(ChartLayout& layout, const ChartContents& contents, double room_left) {
  const Frame& frame = layout.frame;
  std::vector<int> zone_of_label(contents.labels.size(), -1);
  for (size_t i = 0; i < contents.zones.size(); ++i) {
    if (contents.zones[i].label >= 0) {
      zone_of_label[static_cast<size_t>(contents.zones[i].label)] = static_cast<int>(i);
    }
  }
  const auto share_of = [&](size_t label) {
    return zone_of_label[label] >= 0
               ? contents.zones[static_cast<size_t>(zone_of_label[label])].share
               : -1;
  };
  std::vector<size_t> order(contents.labels.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return share_of(a) > share_of(b); });
  // The lines a label must stay off: the level lines and the last price.
  std::vector<double> line_ys;
  for (const PriceTag& tag : layout.tags) line_ys.push_back(tag.true_y);
  std::vector<int> bounds_of_zone(contents.zones.size(), 0);
  for (const BoundMark& mark : layout.bounds) ++bounds_of_zone[static_cast<size_t>(mark.zone)];

  layout.labels.resize(contents.labels.size());
  std::vector<Box> taken;
  int zone_labels = 0;
  for (size_t index : order) {
    const ChartLabel& label = contents.labels[index];
    const int zone = zone_of_label[index];
    LabelPlace place{static_cast<int>(index), 0, 0, Box{}, true, label.text};
    double x = frame.left;
    if (zone >= 0 && !std::isnan(room_left)) {
      x = room_left;
    } else if (label.relative) {
      x = frame.left + frame.Width() * label.place / 100.0 + 2.0;
    } else if (frame.has_time && !std::isnan(label.place)) {
      x = frame.X(label.place) + 2.0;
    } else {
      x += 2.0;
    }
    x = std::clamp(x, frame.left, frame.right);
    double y = std::clamp(frame.Y(label.price), frame.top + label.pixels, frame.bottom);
    if (zone >= 0) {
      const ChartZone& z = contents.zones[static_cast<size_t>(zone)];
      const Box& band = layout.bands[static_cast<size_t>(zone)].box;
      y = (band.top + band.bottom) / 2.0 + label.pixels * 0.35;
      if (!CarriesPrices(label.text) && bounds_of_zone[static_cast<size_t>(zone)] < 2) {
        place.text = WithPrices(z, label.text, layout.tag_decimals);
      }
    }
    const double width = TextWidth(place.text.substr(0, 800), label.pixels);
    // A line of text: 1.2 times the size, most of it above the baseline.
    const auto box_at = [&](double baseline) {
      return Box{x, baseline - label.pixels * 0.95, x + width, baseline + label.pixels * 0.25};
    };
    const auto struck = [&](const Box& box) {
      return std::any_of(line_ys.begin(), line_ys.end(), [&](double line) {
        return line > box.top - 1.5 && line < box.bottom + 1.5;
      });
    };
    const auto covers = [&](const Box& box) {
      return std::any_of(taken.begin(), taken.end(),
                         [&](const Box& other) { return box.Overlaps(other); });
    };
    if (zone < 0) {
      place.x = x;
      place.y = y;
      place.box = box_at(y);
      layout.labels[index] = place;
      continue;
    }
    // The nearest baseline, within two sizes, that no line strikes and no stronger label covers;
    // else the nearest that no stronger label covers, on a backing that hides the line.
    ++zone_labels;
    place.shown = false;
    const int reach = 2 * label.pixels;
    for (const bool mind_lines : {true, false}) {
      for (int step = 0; step <= 2 * reach && !place.shown; ++step) {
        const double shift = (step % 2 == 0 ? 1 : -1) * ((step + 1) / 2);
        const double baseline = y + shift;
        const Box box = box_at(baseline);
        if (box.top < frame.top || box.bottom > frame.bottom || covers(box)) continue;
        if (mind_lines && struck(box)) continue;
        place.y = baseline;
        place.box = box;
        place.shown = true;
        place.backed = !mind_lines;
      }
    }
    place.x = x;
    if (place.shown) {
      taken.push_back(place.box);
    } else {
      place.y = y;
      place.box = box_at(y);
      ++layout.labels_left_out;
    }
    layout.labels[index] = place;
  }
  if (layout.labels_left_out > 0) {
    layout.notes.push_back(
        Int(layout.labels_left_out) + " of " + Plural(zone_labels, "zone label", "zone labels") +
        " left out where they would cover a stronger zone's label or a line; every zone's share "
        "shows as its bar at the right.");
  }
}

}  // namespace corvane::runner
