// chart_layout.cpp - the geometry of a chart picture.
//
// Part of the session runner; changed by whoever maintains it.
//
// The picture. A title on top; the plot of prices with a price axis on the right (as wide as its
// longest price or tag); a volume strip under the plot when the bars carry volumes; a date axis
// below; then the legend and the notes. The price range takes in the usable bar prices (highs and
// lows of candles), the shown lines, the rectangles and the labels, with a margin of 8% of the
// span on either side (a single price gets +-1% of itself, at least 0.5). The time range runs
// from the earliest to the latest bar (1% before, 4% after; a single bar: half a day before, a
// day and a half after; with share bars, room for them right of that); a chart without bars (a
// copy chart) takes it from its rectangles and dated labels; a chart with neither has no time
// axis.
//
// The rules that keep things apart:
//  - Price tags (one per shown line, one for the last bar's price) stand on the price axis, never
//    on each other: tags that would touch are pushed apart as little as possible, keeping their
//    order, and a tag away from its price is joined to it by a short leader. A tag that would
//    cover a price label of the axis drops that label.
//  - Each zone with a share carries a bar at the plot's right edge, as high as the zone, whose
//    length is its share (a 100 % bar is about a seventh of the plot's width, at most 140
//    pixels), in room of its own right of the last bar; the zone's fill is the stronger the larger
//    its share.
//  - The study's labels stay where the study put them. Where the labels of zones would cover each
//    other, those of the stronger zones are drawn and the others left out, and a note under the
//    chart says how many; other labels are always drawn.
//  - The plot is high enough for all its tags apart: a picture with more tags grows.
#include "runner/picture/chart_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <numeric>

#include "runner/picture/picture_text.h"

namespace corvane::runner {

namespace {

// ---------------------------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------------------------

namespace chrono = std::chrono;

// The host's day 0, 1899-12-30, is this many days before 1970-01-01.
constexpr chrono::days kDaysFrom1899To1970{25569};

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::string TwoDigits(int64_t value) {
  std::string text = Int(value);
  if (value >= 0 && value < 10) text.insert(text.begin(), '0');
  return text;
}

std::string YearText(int64_t year) {
  const std::string digits = Int(year);
  if (digits.size() >= 4) return digits;
  return std::string(4 - digits.size(), '0') + digits;
}

// A moment to the minute: its day and date, its hour and minute.
struct Stamp {
  chrono::sys_days day;
  chrono::year_month_day date;
  int hour;
  int minute;
};

// The nearest minute of a DateTimeValue.
Stamp StampOf(double date_time) {
  const chrono::minutes minutes(std::llround(date_time * 1440.0));
  const chrono::days days = chrono::floor<chrono::days>(minutes);
  const auto of_day = static_cast<int>((minutes - days).count());
  const chrono::sys_days day{days - kDaysFrom1899To1970};
  return Stamp{day, chrono::year_month_day{day}, of_day / 60, of_day % 60};
}

std::string DateText(const chrono::year_month_day& date) {
  return YearText(static_cast<int>(date.year())) + "-" +
         TwoDigits(static_cast<unsigned>(date.month())) + "-" +
         TwoDigits(static_cast<unsigned>(date.day()));
}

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

struct PriceTicks {
  double step = 1.0;
  int decimals = 0;
  std::vector<double> values;
};

PriceTicks MakePriceTicks(const Frame& frame) {
  PriceTicks ticks;
  const double span = frame.price_high - frame.price_low;
  const double wanted = std::max(2.0, frame.Height() / 45.0);
  const double raw = span / wanted;
  if (!(raw > 0.0) || !std::isfinite(raw)) return ticks;
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  double base = std::pow(10.0, exponent);
  const double mantissa = raw / base;
  double nice = 10.0;
  for (double candidate : {1.0, 2.0, 2.5, 5.0}) {
    if (mantissa <= candidate * (1.0 + 1e-9)) {
      nice = candidate;
      break;
    }
  }
  if (nice == 10.0) {
    nice = 1.0;
    ++exponent;
    base *= 10.0;
  }
  ticks.step = nice * base;
  ticks.decimals =
      std::clamp(std::max(0, -exponent) + (nice == 2.5 && exponent <= 0 ? 1 : 0), 0, 10);
  const double first = std::ceil(frame.price_low / ticks.step - 1e-9);
  for (int i = 0; i < 100; ++i) {
    const double value = (first + i) * ticks.step;
    if (value > frame.price_high + ticks.step * 1e-9) break;
    ticks.values.push_back(value);
  }
  return ticks;
}

std::vector<TimeTick> MakeTimeTicks(const Frame& frame) {
  std::vector<TimeTick> ticks;
  if (!frame.has_time) return ticks;
  const double span = frame.time_high - frame.time_low;
  const double wanted = std::max(2.0, frame.Width() / 100.0);
  struct Step {
    double days;
    int months;
  };
  static constexpr Step kSteps[] = {
      {1.0 / 1440, 0},  {2.0 / 1440, 0}, {5.0 / 1440, 0}, {10.0 / 1440, 0}, {15.0 / 1440, 0},
      {30.0 / 1440, 0}, {1.0 / 24, 0},   {2.0 / 24, 0},   {3.0 / 24, 0},    {6.0 / 24, 0},
      {12.0 / 24, 0},   {1, 0},          {2, 0},          {7, 0},           {14, 0},
      {0, 1},           {0, 2},          {0, 3},          {0, 6},           {0, 12},
      {0, 24},          {0, 60},         {0, 120},        {0, 240},         {0, 600},
      {0, 1200},        {0, 2400},       {0, 6000},       {0, 12000},       {0, 24000}};
  Step step = kSteps[std::size(kSteps) - 1];
  for (const Step& candidate : kSteps) {
    const double days = candidate.months > 0 ? candidate.months * 30.44 : candidate.days;
    if (span / days <= wanted) {
      step = candidate;
      break;
    }
  }
  if (step.months == 0) {
    // Weeks start on Mondays (day 2 is Monday 1900-01-01).
    const double origin = step.days >= 7 ? 2.0 : 0.0;
    const double first = std::ceil((frame.time_low - origin) / step.days - 1e-9);
    int64_t previous_day = INT64_MIN;
    for (int i = 0; i < 200; ++i) {
      const double at = origin + (first + i) * step.days;
      if (at > frame.time_high) break;
      const Stamp stamp = StampOf(at);
      if (step.days >= 1.0) {
        ticks.push_back(TimeTick{at, DateText(stamp.date), ""});
      } else {
        const int64_t day = stamp.day.time_since_epoch().count();
        ticks.push_back(TimeTick{at, TwoDigits(stamp.hour) + ":" + TwoDigits(stamp.minute),
                                 day != previous_day ? DateText(stamp.date) : ""});
        previous_day = day;
      }
    }
    return ticks;
  }
  // Months counted from January of year 0, the first tick on a whole number of steps.
  const chrono::year_month_day start = StampOf(frame.time_low).date;
  int64_t month_index =
      static_cast<int>(start.year()) * int64_t{12} + (static_cast<unsigned>(start.month()) - 1);
  month_index = FloorDiv(month_index + step.months - 1, step.months) * step.months;
  for (int i = 0; i < 200; ++i, month_index += step.months) {
    const chrono::year_month month =
        chrono::year(0) / chrono::January + chrono::months(month_index);
    const chrono::sys_days first{month / 1};
    const auto at = static_cast<double>((first.time_since_epoch() + kDaysFrom1899To1970).count());
    if (at < frame.time_low) continue;
    if (at > frame.time_high) break;
    const std::string year = YearText(static_cast<int>(month.year()));
    ticks.push_back(TimeTick{
        at, step.months >= 12 ? year : year + "-" + TwoDigits(static_cast<unsigned>(month.month())),
        ""});
  }
  return ticks;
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

std::vector<LegendEntry> LegendOf(const ChartPicture& picture, const ChartContents& contents,
                                  bool last_price, bool share_bars) {
  std::vector<LegendEntry> legend;
  const auto meaning = [](const std::vector<ColorMeaning>& meanings, uint32_t color,
                          const char* otherwise) {
    for (const ColorMeaning& m : meanings) {
      if (HasColor(color) && m.color == color) return m.words;
    }
    return std::string(otherwise);
  };
  std::vector<std::string> seen;
  const auto add = [&](LegendEntry::Mark mark, uint32_t color, std::string words) {
    const std::string key = Int(static_cast<int>(mark)) + "/" + words + "/" + Hex(color);
    if (std::find(seen.begin(), seen.end(), key) != seen.end() || seen.size() >= 12) return;
    seen.push_back(key);
    legend.push_back(LegendEntry{mark, color, std::move(words), Box{}});
  };
  bool movable = false;
  for (const ChartLine& line : contents.lines) {
    add(LegendEntry::Mark::Line, line.color,
        meaning(picture.line_meanings, line.color, "level line"));
    movable = movable || line.movable;
  }
  if (movable) add(LegendEntry::Mark::Grip, 0x505050, "drag a line by its square");
  for (const ChartZone& zone : contents.zones) {
    add(LegendEntry::Mark::Zone, zone.fill, meaning(picture.zone_meanings, zone.fill, "zone"));
  }
  if (share_bars) {
    add(LegendEntry::Mark::ShareBar, 0x505050, "bar at the right: share of traders, full = 100%");
  }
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

ChartLayout LayOutChart(const ChartPicture& picture, const ChartContents& contents) {
  ChartLayout layout;
  const int width = picture.width <= 0 ? 960 : std::clamp(picture.width, 320, 8000);
  int height = picture.height <= 0 ? 600 : std::clamp(picture.height, 200, 8000);

  bool any_bar = false;
  bool all_candles = true;
  bool any_volume = false;
  const sim::Bar* last_bar = nullptr;
  for (const sim::Bar& bar : picture.bars) {
    if (!Usable(bar)) continue;
    any_bar = true;
    all_candles = all_candles && HasCandle(bar);
    any_volume = any_volume || HasVolume(bar);
    if (HasVolume(bar)) layout.volume_max = std::max(layout.volume_max, bar.volume);
    last_bar = &bar;
  }
  layout.candles = any_bar && all_candles;
  const bool volume = any_volume && layout.volume_max > 0.0;
  if (!volume) layout.volume_max = 0;

  Frame& frame = layout.frame;
  frame.left = 12;
  frame.top = 34;
  frame.right = width - 72.0;
  frame.bottom = height - 38.0;
  FitRanges(picture, contents, frame);

  // The bottom part: legend and notes under the date axis, the volume strip above it.
  bool shares = false;
  for (const ChartZone& zone : contents.zones) shares = shares || zone.share >= 0;
  layout.legend = LegendOf(picture, contents, last_bar != nullptr, shares);
  const int legend_rows = PlaceLegend(layout.legend, frame.left, width - 12.0, 0.0);
  // Notes are known only once the labels are placed; their room is kept for up to three.
  const auto bottom_part = [&](int notes) {
    return kTimeAxis + (legend_rows > 0 ? 6.0 + legend_rows * kLegendRow : 0.0) + notes * kNoteRow +
           (volume ? kVolumeStrip : 0.0);
  };

  // Notes that do not depend on the places.
  if (contents.without_price > 0) {
    layout.notes.push_back(Plural(contents.without_price, "drawing", "drawings") +
                           " without a usable price: not drawn.");
  }
  if (contents.other_kinds > 0) {
    layout.notes.push_back(Plural(contents.other_kinds, "drawing", "drawings") +
                           " of a kind this picture does not draw.");
  }
  // Labels that would cover others: known after the frame; one note at most.
  const int reserved_notes = static_cast<int>(layout.notes.size()) + 1;
  // The plot is high enough for every tag apart (the picture grows when it is not).
  const size_t tag_count = contents.lines.size() + (last_bar != nullptr ? 1 : 0);
  const double wanted_room =
      std::max(160.0, static_cast<double>(tag_count) * (kTagHeight + kTagGap));
  const double plot_room = height - 34.0 - bottom_part(reserved_notes);
  if (plot_room < wanted_room) {
    height = std::min(8000, height + static_cast<int>(std::ceil(wanted_room - plot_room)));
  }
  frame.bottom = height - bottom_part(reserved_notes);
  if (volume) {
    layout.volume = Box{frame.left, frame.bottom + 6.0, 0, frame.bottom + kVolumeStrip};
  }

  const PriceTicks price_ticks = MakePriceTicks(frame);
  layout.price_decimals = price_ticks.decimals;
  layout.tag_decimals = std::max(2, price_ticks.decimals);
  // The price axis is as wide as its longest text (about 7.7 pixels a character), at least 72
  // pixels and at most a third of the picture, plus the room of the leaders.
  size_t longest = 0;
  for (double value : price_ticks.values) {
    longest = std::max(longest, Fixed(value, price_ticks.decimals).size());
  }
  for (const ChartLine& line : contents.lines) {
    longest = std::max(longest, Fixed(line.price, layout.tag_decimals).size());
  }
  if (last_bar != nullptr) {
    longest = std::max(longest, Fixed(last_bar->price, layout.tag_decimals).size());
  }
  frame.right =
      width - std::clamp(12.0 + 7.7 * static_cast<double>(longest), 72.0, width / 3.0) - kLeader;
  if (volume) layout.volume.right = frame.right;
  // The share bars stand in room of their own at the right edge, right of the last bar.
  bool shares_shown = false;
  for (const ChartZone& zone : contents.zones) shares_shown = shares_shown || zone.share >= 0;
  layout.share_full = std::clamp(frame.Width() / 7.0, 40.0, 140.0);
  if (shares_shown && any_bar && frame.has_time) {
    const double room = frame.Width() - layout.share_full - 10.0;
    if (room > 40.0) {
      frame.time_high = frame.time_low + (frame.time_high - frame.time_low) * frame.Width() / room;
    }
  }
  layout.time_ticks = MakeTimeTicks(frame);
  layout.grid = price_ticks.values;
  layout.width = width;

  // Candles: about two thirds of the narrowest space between two bars.
  if (layout.candles && frame.has_time) {
    double spacing = frame.Width();
    double previous = std::nan("");
    for (const sim::Bar& bar : picture.bars) {
      if (!Usable(bar)) continue;
      if (!std::isnan(previous)) {
        const double dx =
            (bar.date_time - previous) / (frame.time_high - frame.time_low) * frame.Width();
        if (dx > 0) spacing = std::min(spacing, dx);
      }
      previous = bar.date_time;
    }
    layout.candle_width = std::clamp(spacing * 0.66, 1.0, 14.0);
  }

  // Price tags, pushed apart.
  const double tag_left = frame.right + kLeader;
  const double tag_right = width - 2.0;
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

  // Axis labels, dropped where a tag covers them.
  for (double value : price_ticks.values) {
    const double y = frame.Y(value);
    AxisLabel label{
        value, y, Fixed(value, price_ticks.decimals),
        Box{frame.right + 7.0, y - 7.0,
            frame.right + 7.0 + TextWidth(Fixed(value, price_ticks.decimals), kAxisFont), y + 5.0}};
    for (const PriceTag& tag : layout.tags) {
      // The tags fill the axis's width: any overlap in height covers the label.
      if (label.box.top - 1.0 < tag.box.bottom && tag.box.top < label.box.bottom + 1.0) {
        label.dropped = true;
      }
    }
    layout.axis_labels.push_back(label);
  }

  // Share bars at the right edge of the plot.
  for (size_t i = 0; i < contents.zones.size(); ++i) {
    const ChartZone& zone = contents.zones[i];
    if (zone.share < 0) continue;
    double top = frame.Y(std::max(zone.price_a, zone.price_b));
    double bottom = frame.Y(std::min(zone.price_a, zone.price_b));
    if (bottom - top < 2.0) {
      const double middle = (top + bottom) / 2.0;
      top = middle - 1.0;
      bottom = middle + 1.0;
    }
    const double length = layout.share_full * std::min(zone.share, 100) / 100.0;
    layout.share_bars.push_back(ShareBar{static_cast<int>(i), zone.share,
                                         Box{frame.right - length, top, frame.right, bottom}});
  }

  // Labels: where the study put them; those of stronger zones first where they would overlap.
  std::vector<int> share_of_label(contents.labels.size(), -1);
  for (const ChartZone& zone : contents.zones) {
    if (zone.label >= 0) share_of_label[static_cast<size_t>(zone.label)] = zone.share;
  }
  std::vector<size_t> order(contents.labels.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return share_of_label[a] > share_of_label[b]; });
  layout.labels.resize(contents.labels.size());
  std::vector<Box> taken;
  int zone_labels = 0;
  for (size_t index : order) {
    const ChartLabel& label = contents.labels[index];
    double x = frame.left;
    if (label.relative) {
      x = frame.left + frame.Width() * label.place / 100.0;
    } else if (frame.has_time && !std::isnan(label.place)) {
      x = frame.X(label.place);
    }
    x = std::clamp(x + 2.0, frame.left, frame.right);
    const double y = std::clamp(frame.Y(label.price), frame.top + label.pixels, frame.bottom);
    // A line of text: 1.2 times the size, most of it above the baseline.
    const Box box{x, y - label.pixels * 0.95,
                  x + TextWidth(label.text.substr(0, 800), label.pixels), y + label.pixels * 0.25};
    LabelPlace place{static_cast<int>(index), x, y, box, true};
    // Only a zone's label gives way, and only to a stronger zone's.
    if (share_of_label[index] >= 0) {
      ++zone_labels;
      for (const Box& other : taken) {
        if (box.Overlaps(other)) place.shown = false;
      }
      if (place.shown) {
        taken.push_back(box);
      } else {
        ++layout.labels_left_out;
      }
    }
    layout.labels[index] = place;
  }
  if (layout.labels_left_out > 0) {
    layout.notes.push_back(
        Int(layout.labels_left_out) + " of " + Plural(zone_labels, "zone label", "zone labels") +
        " left out where they would cover a stronger zone's label; every zone's share shows as "
        "its bar at the right.");
  }

  // The legend and notes go under the date axis.
  const double below = (volume ? layout.volume.bottom : frame.bottom) + kTimeAxis;
  for (LegendEntry& entry : layout.legend) {
    entry.box.top += below + 4.0;
    entry.box.bottom += below + 4.0;
  }
  layout.notes_top = below + (legend_rows > 0 ? 6.0 + legend_rows * kLegendRow : 0.0) + 10.0;
  const double needed = layout.notes_top + static_cast<double>(layout.notes.size()) * kNoteRow;
  layout.height = std::max(height, static_cast<int>(std::ceil(needed)));
  return layout;
}

}  // namespace corvane::runner
