// chart_geometry_test.cpp - the rules that keep a chart picture readable, checked on the SVG the
// picture writes: price tags never touch each other or the price labels they would cover, and
// lead to their true price; the traders' share bars are as long as their share; the study's
// labels stay where the study put them, those that would cover a stronger zone's are left out
// and the note says so; candles and volumes when the bars carry them; a legend in the trader's
// words.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/picture/chart_layout.h"
#include "runner/picture/chart_picture.h"
#include "runner/picture/chart_reading.h"
#include "runner/picture/picture_book.h"
#include "runner/picture/picture_text.h"

namespace corvane::runner {
namespace {

using namespace picture_test;  // NOLINT(google-build-using-namespace): the picture helpers

// The tests draw with these colours, and the legend test gives the same values their buy and sell
// words, so both sides change together.
constexpr uint32_t kBuyLine = 0x64C800;
constexpr uint32_t kSellLine = 0x6400C8;
constexpr uint32_t kBuyFill = 0x7FFF9F;
constexpr uint32_t kSellFill = 0x5B5BFF;

// Every element of the SVG whose class is `kind`, as its start tag.
std::vector<std::string> Elements(const std::string& svg, const std::string& kind) {
  std::vector<std::string> found;
  // The closing quote is part of the key, so "label" does not also match a class that merely
  // begins with it.
  const std::string key = "class=\"" + kind + "\"";
  // The elements come back in document order, which the tests use to pair the tags and leaders
  // with the lines they drew.
  for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
    // The class can stand anywhere among the attributes, so the search goes back to the tag's
    // opening bracket and then forward to its closing one.
    const size_t begin = svg.rfind('<', at);
    found.push_back(svg.substr(begin, svg.find('>', at) - begin + 1));
  }
  return found;
}

// A box in SVG coordinates, where y grows downward, so the bottom is the larger y.
struct Rect {
  double x, y, width, height;
  double Bottom() const { return y + height; }
};

Rect RectOf(const std::string& element) {
  return Rect{Number(element, "x"), Number(element, "y"), Number(element, "width"),
              Number(element, "height")};
}

// The price labels of the axis: the box of the text (11 px: 7 above the line, 5 below; about
// 6.8 px a character).
std::vector<Rect> AxisLabelBoxes(const std::string& svg) {
  std::vector<Rect> boxes;
  for (const std::string& e : Elements(svg, "axis-price")) {
    // The text starts right after the start tag and ends at the closing tag; only its length
    // matters, for the estimated width.
    const size_t at = svg.find(e) + e.size();
    const size_t characters = svg.find("</text>", at) - at;
    boxes.push_back(
        Rect{Number(e, "x"), Number(e, "y") - 11.0, 6.8 * static_cast<double>(characters), 12.0});
  }
  return boxes;
}

// Boxes are apart when they are separated along either axis, and sharing an edge still counts as
// apart. The tags among themselves are held to a stricter test below.
bool Apart(const Rect& a, const Rect& b) {
  return a.Bottom() <= b.y || b.Bottom() <= a.y || a.x + a.width <= b.x || b.x + b.width <= a.x;
}

// The y where a tag's leader starts (the plot's edge at the true price), from "x1,y1 ...".
double LeaderStart(const std::string& leader) {
  // For "800,120.5 810,130" the comma is at 3 and the space at 9, so the five characters after the
  // comma, 120.5, are read.
  const std::string points = Attr(leader, "points");
  const size_t comma = points.find(',');
  return std::stod(points.substr(comma + 1, points.find(' ') - comma - 1));
}

// ---- price tags ----

TEST(ChartGeometryTags, TagsNeverTouchEachOtherOrTheLabelsTheyCover) {
  // The bars' closes help set the price range and the last one gets a tag of its own, so the cases
  // vary both how crowded the lines are and where in the plot the crowd falls.
  struct Case {
    const char* name;
    std::vector<float> buy, sell;  // line prices
    std::vector<float> closes;     // the bars' prices (the last is the last price)
    int height = 600;
  };
  // Six prices counted from the first, so ladder(111.5f, -0.5f) ends at 109.0.
  const auto ladder = [](float from, float step) {
    std::vector<float> prices;
    for (int i = 0; i < 6; ++i) prices.push_back(from + step * static_cast<float>(i));
    return prices;
  };
  const Case cases[] = {
      {"six a side 0.50 apart",
       ladder(111.5f, -0.5f),
       ladder(115.5f, 0.5f),
       {110.0f, 112.0f, 113.5f}},
      {"all twelve within one point",
       ladder(113.0f, -0.1f),
       ladder(113.6f, 0.1f),
       {100.0f, 120.0f, 113.5f}},
      {"lines on one price with the last price",
       {113.5f, 113.5f},
       {113.5f, 113.5f},
       {110.0f, 113.5f}},
      {"lines at the top edge", {}, ladder(150.0f, 0.01f), {100.0f, 101.0f}},
      {"lines at the bottom edge", ladder(50.0f, -0.01f), {}, {100.0f, 101.0f}},
      {"one line far from the others", {90.0f}, {140.0f}, {100.0f, 120.0f}},
      {"a small picture", ladder(111.5f, -0.5f), ladder(115.5f, 0.5f), {110.0f, 113.5f}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    std::vector<int32_t> lines;
    // Buy lines go in before sell lines, and their numbers are kept in that order. The checks
    // below take tag i and leader i to belong to line i.
    for (float price : c.buy) lines.push_back(book.Line(price, kBuyLine));
    for (float price : c.sell) lines.push_back(book.Line(price, kSellLine));
    ChartPicture picture;
    picture.bars = HourlyBars(c.closes);
    picture.drawings = book.drawings();
    picture.height = c.height;
    const std::string svg = RenderChartSvg(picture);
    const PlotArea plot = Plot(svg);

    const std::vector<std::string> tags = Elements(svg, "price-tag");
    const std::vector<std::string> leaders = Elements(svg, "leader");
    // These counts must hold before the loops below index tags and leaders by line, hence ASSERT
    // and not EXPECT.
    ASSERT_EQ(tags.size(), lines.size() + 1) << "a tag for each line and the last price";
    ASSERT_EQ(leaders.size(), tags.size());
    std::vector<Rect> boxes;
    for (const std::string& tag : tags) boxes.push_back(RectOf(tag));
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_GE(boxes[i].y, plot.y - 0.01) << tags[i];
      EXPECT_LE(boxes[i].Bottom(), plot.y + plot.height + 0.01) << tags[i];
      for (size_t k = i + 1; k < boxes.size(); ++k) {
        // Strict comparisons make tags that merely touch fail, and only the vertical extent
        // counts, so standing side by side is no excuse.
        const bool apart = boxes[i].Bottom() < boxes[k].y || boxes[k].Bottom() < boxes[i].y;
        EXPECT_TRUE(apart) << tags[i] << " and " << tags[k];
      }
      for (const Rect& label : AxisLabelBoxes(svg)) {
        EXPECT_TRUE(Apart(label, boxes[i]))
            << "a price label at " << label.y << " under " << tags[i];
      }
    }
    // Each leader starts at its price; a higher price never has a lower tag.
    for (size_t i = 0; i < lines.size(); ++i) {
      // The drawn level line gives the true height of the price. The leader must start there even
      // when its tag was moved away to make room.
      const double y = Number(Element(svg, "level", lines[i]), "y1");
      EXPECT_NEAR(LeaderStart(leaders[i]), y, 0.006) << leaders[i];
      for (size_t k = 0; k < lines.size(); ++k) {
        const double other = Number(Element(svg, "level", lines[k]), "y1");
        // A smaller y is a higher price. The margin leaves out lines on the same price, as in the
        // third case, whose tags may stand in either order.
        if (y < other - 0.01) {
          EXPECT_LT(boxes[i].y, boxes[k].y) << tags[i] << " " << tags[k];
        }
      }
    }
    // The tag after those of the lines is the last price's: its kind differs from theirs, and it
    // shows the last close with two decimals.
    EXPECT_NE(Attr(tags.back(), "data-kind"), "line");
    EXPECT_EQ(Attr(tags.back(), "data-price"), Fixed(c.closes.back(), 2));
  }
}

TEST(ChartGeometryTags, AxisLabelsStayWhereNoTagCoversThem) {
  // Lines far apart: the axis keeps most of its labels, and drops only those near a tag.
  Book book;
  book.Line(101.0f, kBuyLine);
  ChartPicture picture;
  picture.bars = HourlyBars({100.0f, 110.0f});
  picture.drawings = book.drawings();
  const std::string svg = RenderChartSvg(picture);
  const size_t shown = Elements(svg, "axis-price").size();
  EXPECT_GE(shown, 5u);
  // The line's tag comes first and the last price's tag after it, so this checks the labels
  // against the line's tag alone.
  const Rect tag = RectOf(Elements(svg, "price-tag").front());
  for (const Rect& label : AxisLabelBoxes(svg)) EXPECT_TRUE(Apart(label, tag));
}

TEST(ChartGeometryTags, SpreadingMovesTagsAsLittleAsNeeded) {
  // Positions are the centres of the tags, and low and high bound those centres. The results keep
  // the order of the input, so {100, 50, 200} comes back unsorted.
  struct Case {
    const char* name;
    std::vector<double> wanted;
    double low, high;
    std::vector<double> placed;
  };
  // Tags 16 high with 2 between: 18 from centre to centre.
  const Case cases[] = {
      {"apart already", {100, 50, 200}, 0, 1000, {100, 50, 200}},
      {"two on one place share the move", {100, 100}, 0, 1000, {91, 109}},
      {"three on one place", {100, 100, 100}, 0, 1000, {82, 100, 118}},
      {"a chain pushes its neighbours",
       {100, 110, 125},
       0,
       1000,
       {281.0 / 3, 335.0 / 3, 389.0 / 3}},
      {"held at the top", {0, 0}, 8, 1000, {8, 26}},
      {"held at the bottom", {500, 500}, 8, 500, {482, 500}},
      {"too many for the room: closer", {10, 10, 10}, 0, 20, {0, 10, 20}},
      {"none", {}, 0, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the chain case, taking 0, 18 and 36 off the wanted 100, 110 and 125 leaves 100, 92 and
    // 89. Their mean, 281/3, is the first place, and the others follow 18 apart. At the top edge
    // two tags wanted at 0 would centre on -9 and 9, so they shift to 8 and 26. Three tags need 36
    // between the outer centres; with a room of 20 they close up to 10 apart.
    const std::vector<double> placed = SpreadTags(c.wanted, 16, 2, c.low, c.high);
    ASSERT_EQ(placed.size(), c.placed.size());
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_NEAR(placed[i], c.placed[i], 1e-9) << i;
  }
}

// ---- zone strength ----

TEST(ChartGeometryShares, ShareBarsAreAsLongAsTheirShare) {
  struct Zone {
    float low, high;
    const char* label;  // "" none
    int share;          // -1: no bar
  };
  const Zone zones[] = {
      {110.0f, 111.0f, "83%[5/6]", 83},
      {111.5f, 112.0f, "33%[2/6]", 33},
      {113.0f, 114.0f, "B @113.00-114.00 100%[6/6]", 100},
      {114.5f, 115.0f, "S @115.00-114.50 50%[3/6]", 50},
      {116.0f, 117.0f, "10%[1/10]", 10},
      {117.5f, 118.0f, "no share here", -1},
      {119.0f, 119.5f, "", -1},
  };
  Book book;
  std::vector<int32_t> numbers;
  for (const Zone& z : zones) {
    numbers.push_back(book.Zone(z.low, z.high, kMonday, kMonday + 2.0, 0xFFFFFF, kBuyFill));
    // The label is placed 0.25 above the zone's low price, which is inside each zone here, as the
    // narrowest is 0.5 high.
    if (*z.label != '\0') book.Label(z.low + 0.25f, z.label);
  }
  ChartPicture picture;
  picture.bars = HourlyBars({110.0f, 118.0f, 113.0f});
  picture.drawings = book.drawings();
  const std::string svg = RenderChartSvg(picture);
  const PlotArea plot = Plot(svg);

  // Taken from the picture itself, so the test fixes the proportions and not the pixel length: a
  // 33 % bar must be 0.33 of this.
  double full = 0;  // the length of a 100 % bar
  for (const std::string& bar : Elements(svg, "share-bar")) {
    if (Attr(bar, "data-share") == "100") full = Number(bar, "width");
  }
  // Without a 100 % bar the length would stay 0 and the proportions below would mean nothing, so
  // the test stops here.
  ASSERT_GT(full, 40.0);
  for (size_t i = 0; i < std::size(zones); ++i) {
    SCOPED_TRACE(zones[i].label);
    std::string bar;
    // Zones without a share have no bar, so positions do not match up; the bar is looked up by its
    // drawing number, and an empty string means none was found.
    for (const std::string& e : Elements(svg, "share-bar")) {
      if (Attr(e, "data-drawing") == std::to_string(numbers[i])) bar = e;
    }
    if (zones[i].share < 0) {
      EXPECT_EQ(bar, "");
      continue;
    }
    ASSERT_NE(bar, "");
    EXPECT_EQ(Attr(bar, "data-share"), std::to_string(zones[i].share));
    const Rect r = RectOf(bar);
    EXPECT_NEAR(r.width, full * zones[i].share / 100.0, 0.011);
    EXPECT_NEAR(r.x + r.width, plot.x + plot.width, 0.011) << "from the plot's right edge";
    const Rect zone = RectOf(Element(svg, "zone", numbers[i]));
    // The bar covers exactly the height of its zone, so it can be read against the prices.
    EXPECT_NEAR(r.y, zone.y, 0.011);
    EXPECT_NEAR(r.height, zone.height, 0.011);
  }
  // The fill is the denser, the larger the share.
  const double strong = std::stod(Attr(Element(svg, "zone", numbers[2]), "fill-opacity"));
  const double weak = std::stod(Attr(Element(svg, "zone", numbers[4]), "fill-opacity"));
  // The two zones have shares of 100 % and 10 %. The required gap of 0.3 also fails a scale that
  // rises too little to be seen.
  EXPECT_GT(strong, weak + 0.3);
  // The bars stand right of the last bar: nothing of the price line under them.
  const std::string line = Elements(svg, "bars").front();
  const std::string points = Attr(line, "points");
  // The text after the last space is the last point, "x,y"; stod stops at the comma and so returns
  // its x.
  const double last_x = std::stod(points.substr(points.rfind(' ') + 1));
  EXPECT_LT(last_x, plot.x + plot.width - full);
}

TEST(ChartGeometryShares, ReadsTheShareOfAZoneLabel) {
  // A share counts only as digits, a percent sign directly after them and a complete
  // [digits/digits]; leaving out or splitting a part gives none. Of two shares in one text the
  // last is taken, and a number as long as 123456 is refused.
  struct Case {
    const char* text;
    int share;  // -1: none
  };
  const Case cases[] = {
      {"60%[12/20]", 60},
      {"B @1.10-1.20 60%[12/20]", 60},
      {"0%[0/20]", 0},
      {"100%[20/20]", 100},
      {"b @1.00-2.00 7%[1/14]", 7},
      {"60%[12/20] and 5%[1/20]", 5},
      {"60%", -1},
      {"%[12/20]", -1},
      {"60%[12/]", -1},
      {"60%[12/20", -1},
      {"60 %[12/20]", -1},
      {"", -1},
      {"123456%[1/2]", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<int> share = ShareOfLabel(c.text);
    if (c.share < 0) {
      EXPECT_FALSE(share.has_value());
    } else {
      // Reading an empty optional is undefined, so the test must stop here when there is no value.
      ASSERT_TRUE(share.has_value());
      EXPECT_EQ(*share, c.share);
    }
  }
}

// ---- labels of many zones ----

// Boxes of the shown labels, as the layout estimates the text (a line of 1.2 times the size).
std::vector<Rect> LabelBoxes(const std::string& svg) {
  std::vector<Rect> boxes;
  for (const std::string& e : Elements(svg, "label")) {
    // At size 10 a label of eleven characters counts as 68.2 wide and 12 high, its top 9.5 above
    // the baseline. The boxes are only as good as this estimate.
    const double size = Number(e, "font-size");
    const size_t at = svg.find(e) + e.size();
    const std::string text = svg.substr(at, svg.find("</text>", at) - at);
    boxes.push_back(Rect{Number(e, "x"), Number(e, "y") - size * 0.95,
                         0.62 * size * static_cast<double>(text.size()), size * 1.2});
  }
  return boxes;
}

TEST(ChartGeometryLabels, LabelsThatWouldCoverAStrongerZonesAreLeftOutAndTheNoteSaysSo) {
  struct Case {
    const char* name;
    int zones;
    float width;   // of each zone, in price
    // With -1 the exact number is left open, since it depends on the layout; the test then only
    // asks that some labels go and that enough stay.
    int left_out;  // -1: some
  };
  const Case cases[] = {
      {"three zones far apart", 3, 3.0f, 0},
      {"forty zones a tenth of a point wide", 40, 0.1f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    std::vector<std::pair<int32_t, int>> labels;  // number, share
    for (int i = 0; i < c.zones; ++i) {
      const float low = 100.0f + c.width * static_cast<float>(i);
      // 37 and 75 have no common factor, so the shares differ for up to 75 zones and lie between
      // 20 and 94. Zone 2 gets 94 in both cases, which makes the strongest zone unique and puts it
      // away from the first place drawn.
      const int share = 20 + (i * 37) % 75;
      book.Zone(low, low + c.width, kMonday, kMonday + 2.0, 0xFFFFFF,
                low < 110.0f ? kBuyFill : kSellFill);
      const std::string text = std::to_string(share) + "%[" + std::to_string(share) + "/100]";
      labels.emplace_back(book.Label(low + 0.25f, text.c_str()), share);
    }
    ChartPicture picture;
    // Closes at the bottom of the first zone and the top of the last keep all zones within the
    // price range.
    picture.bars = HourlyBars({100.0f, 100.0f + c.width * c.zones});
    picture.drawings = book.drawings();
    const std::string svg = RenderChartSvg(picture);
    const std::vector<Rect> boxes = LabelBoxes(svg);
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t k = i + 1; k < boxes.size(); ++k) {
        const bool apart = boxes[i].Bottom() <= boxes[k].y || boxes[k].Bottom() <= boxes[i].y ||
                           boxes[i].x + boxes[i].width <= boxes[k].x ||
                           boxes[k].x + boxes[k].width <= boxes[i].x;
        EXPECT_TRUE(apart) << i << " " << k;
      }
    }
    const int shown = static_cast<int>(Elements(svg, "label").size());
    const std::vector<std::string> notes = Elements(svg, "note");
    // When all labels fit, the picture must carry no note at all, not one that counts zero.
    if (c.left_out == 0) {
      EXPECT_EQ(shown, c.zones);
      EXPECT_TRUE(notes.empty());
      continue;
    }
    EXPECT_LT(shown, c.zones);
    // Guards against a layout that avoids overlap by dropping nearly everything: of forty labels,
    // more than ten must stay.
    EXPECT_GT(shown, c.zones / 4);
    // The number left out comes from the labels really found in the SVG: with 18 of 40 shown, the
    // note must say "22 of 40 zone labels left out".
    const std::string note = std::to_string(c.zones - shown) + " of " + std::to_string(c.zones) +
                             " zone labels left out";
    EXPECT_NE(svg.find(note), std::string::npos) << note;
    // The strongest zone keeps its label; a shown label stands right of the last bar, off the
    // candles and the price line.
    const auto strongest =
        std::max_element(labels.begin(), labels.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NE(Element(svg, "label", strongest->first), "");
    for (const auto& [number, share] : labels) {
      const std::string e = Element(svg, "label", number);
      // Labels that were left out have no element, and so no position to check.
      if (e.empty()) continue;
      const std::string points = Attr(Elements(svg, "bars").front(), "points");
      EXPECT_GT(Number(e, "x"), std::stod(points.substr(points.rfind(' ') + 1)) + 4.0);
    }
  }
}

// ---- bars ----

sim::Bar Candle(double at, float open, float high, float low, float close, double volume) {
  // Time and close alone make a bar without an open or a volume, as the last case below uses; the
  // candle's other values are set afterwards.
  sim::Bar bar{at, close};
  bar.open = open;
  bar.high = high;
  bar.low = low;
  bar.volume = volume;
  return bar;
}

TEST(ChartGeometryBars, CandlesAndVolumesWhenTheBarsCarryThem) {
  struct Case {
    const char* name;
    std::vector<sim::Bar> bars;
    // Candles are all or nothing: one bar without an open turns the whole picture into a line, as
    // the last case shows. Volumes count bar by bar, so that same case still has one.
    size_t candles;
    size_t volumes;
    bool line;
  };
  const double d = 1.0 / 24;
  const Case cases[] = {
      {"candles with volumes",
       {Candle(kMonday, 100, 102, 99, 101, 1000), Candle(kMonday + d, 101, 101.5f, 98, 99, 4000),
        Candle(kMonday + 2 * d, 99, 103, 99, 103, 2000)},
       3,
       3,
       false},
      {"candles without volumes",
       {Candle(kMonday, 100, 102, 99, 101, std::nan("")),
        Candle(kMonday + d, 101, 101.5f, 98, 99, std::nan(""))},
       2,
       0,
       false},
      {"closes only", HourlyBars({100, 101, 99}), 0, 0, true},
      {"one bar without an open: a line",
       {Candle(kMonday, 100, 102, 99, 101, 5), sim::Bar{kMonday + d, 99}},
       0,
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    ChartPicture picture;
    picture.bars = c.bars;
    picture.drawings = book.drawings();
    const std::string svg = RenderChartSvg(picture);
    EXPECT_EQ(Elements(svg, "candle").size(), c.candles);
    EXPECT_EQ(Elements(svg, "volume-bar").size(), c.volumes);
    // The price line and the candles exclude each other: the line must be missing exactly where
    // candles are expected.
    EXPECT_EQ(Elements(svg, "bars").empty(), !c.line);
    EXPECT_EQ(Elements(svg, "volume-strip").size(), c.volumes > 0 ? 1u : 0u);
    // A missing volume is a NaN in these bars, and it must not reach the SVG as a coordinate.
    ExpectOnlyFiniteNumbers(svg);
  }
  // A candle's body runs from open to close, its wick from low to high; volumes in proportion.
  Book book;
  ChartPicture picture;
  picture.bars = cases[0].bars;
  picture.drawings = book.drawings();
  const std::string svg = RenderChartSvg(picture);
  const std::vector<std::string> volumes = Elements(svg, "volume-bar");
  // The volumes are 1000, 4000 and 2000, so the second and third bars must be 4 and 2 times as
  // high as the first, which holds only for a scale that starts at zero.
  EXPECT_NEAR(Number(volumes[1], "height"), 4 * Number(volumes[0], "height"), 0.02);
  EXPECT_NEAR(Number(volumes[2], "height"), 2 * Number(volumes[0], "height"), 0.02);
  const std::vector<std::string> candles = Elements(svg, "candle");
  const double per_point = Number(candles[2], "height") / 4.0;  // 99 .. 103
  // The first bar opens at 100 and closes at 101 but ranges from 99 to 102. A height of one point
  // shows that the element measures the body and not the whole range.
  EXPECT_NEAR(Number(candles[0], "height"), per_point * 1.0, 0.02);
  EXPECT_NEAR(Number(candles[1], "height"), per_point * 2.0, 0.02);
  EXPECT_EQ(Attr(candles[0], "fill"), "#FFFFFF") << "a bar that rose is hollow";
  EXPECT_NE(Attr(candles[1], "fill"), "#FFFFFF");
}

// ---- legend ----

TEST(ChartGeometryLegend, TheLegendSpeaksTheTradersWords) {
  // The second case draws the same picture without meanings for the colours, and the legend must
  // then fall back on neutral words. The brackets in ">zone<" demand the whole text, so "buy zone"
  // would not satisfy it.
  struct Case {
    const char* name;
    bool meanings;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"with the trader's colours",
       true,
       {"buy line", "sell line", "buy zone", "sell zone", "drag a line by its square",
        "share of traders", "last price"}},
      {"colours of nobody's settings", false, {"level line", ">zone<", "last price"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    book.Line(111.5f, kBuyLine);
    book.Line(112.0f, kBuyLine, 1);
    book.Line(115.5f, kSellLine);
    book.Zone(110.0f, 111.0f, kMonday, kMonday + 2, 0xFFFFFF, kBuyFill);
    book.Label(110.25f, "60%[12/20]");
    book.Zone(116.0f, 117.0f, kMonday, kMonday + 2, 0xFFFFFF, kSellFill);
    book.Label(116.25f, "45%[9/20]");
    ChartPicture picture;
    picture.bars = HourlyBars({112.0f, 113.5f});
    picture.drawings = book.drawings();
    if (c.meanings) {
      picture.line_meanings = {{kBuyLine, "buy line"}, {kSellLine, "sell line"}};
      picture.zone_meanings = {{kBuyFill, "buy zone"}, {kSellFill, "sell zone"}};
    }
    const std::string svg = RenderChartSvg(picture);
    const size_t legend = svg.find("class=\"legend\"");
    // Without a legend the position is npos, and the substr below would throw.
    ASSERT_NE(legend, std::string::npos);
    // The part ends at the first closing group tag, so the legend must not contain a nested group,
    // or the words after it would be missed.
    const std::string part = svg.substr(legend, svg.find("</g>", legend) - legend);
    for (const std::string& word : c.words) EXPECT_NE(part.find(word), std::string::npos) << word;
    // These words must not appear anywhere in the part, and it holds tags and attributes as well
    // as text, so an attribute such as data-drawing inside the legend would fail too.
    for (const char* jargon : {"shown", "hidden", "drawing"}) {
      EXPECT_EQ(part.find(jargon), std::string::npos) << jargon;
    }
  }
}

}  // namespace
}  // namespace corvane::runner
