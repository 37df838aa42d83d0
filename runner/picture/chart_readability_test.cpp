// chart_readability_test.cpp - what keeps a chart readable on a busy or a volatile day, case by
// case on the layout and the SVG: bands a few pixels high beside their lines, the zones' prices
// on the axis or in the label, the axis labels beside the tags, labels off the candles and off
// the lines, strong and weak zones apart, a legend that explains the label and keeps its order,
// a time axis that ends with the bars, the volume's scale named, and stale zones, copies and
// fills marked.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runner/picture/chart_layout.h"
#include "runner/picture/chart_picture.h"
#include "runner/picture/chart_reading.h"
#include "runner/picture/picture_book.h"

namespace corvane::runner {
namespace {

using namespace picture_test;  // NOLINT(google-build-using-namespace): the picture helpers

// Colours as 0x00BBGGRR. The lines and fills are drawn with these values and the legend test gives
// the same ones their meanings, so a colour is what ties a drawing to its words.
constexpr uint32_t kBuyLine = 0x64C800;
constexpr uint32_t kSellLine = 0x6400C8;
constexpr uint32_t kBuyFill = 0x7FFF9F;
constexpr uint32_t kSellFill = 0x5B5BFF;

// `count` one-minute candles from Monday 09:30 swinging between about 239 and 281, last 259.
std::vector<sim::Bar> VolatileMinutes(int count = 300) {
  std::vector<sim::Bar> bars;
  float previous = 259.0f;
  for (int i = 0; i < count; ++i) {
    // The sine has a period of about 144 bars, so 300 bars make roughly two full swings with
    // closes from 239.5 to 280.5. The last close is set to 259 whatever the count, which gives the
    // last-price tag a known place.
    const float close =
        i == count - 1 ? 259.0f : 260.0f + 20.5f * static_cast<float>(std::sin(i / 23.0));
    sim::Bar bar{kMonday + 0.39583 + i / 1440.0, close};
    // A candle opens at the close before it, and its high and low reach half a point beyond both,
    // so the body lies within the wick. The lows and highs therefore span about 239 to 281.
    bar.open = previous;
    bar.high = std::max(previous, close) + 0.5f;
    bar.low = std::min(previous, close) - 0.5f;
    bar.volume = 500 + (i * 37) % 4000;
    bars.push_back(bar);
    previous = close;
  }
  return bars;
}

// Daily closes from Monday, at midnight.
std::vector<sim::Bar> DailyBars(const std::vector<float>& closes) {
  std::vector<sim::Bar> bars;
  for (size_t i = 0; i < closes.size(); ++i) {
    // Only the date-time and the price are set. A test that wants candles from these bars has to
    // fill in open, high and low itself.
    bars.push_back(sim::Bar{kMonday + static_cast<double>(i), closes[i]});
  }
  return bars;
}

struct Drawn {
  ChartContents contents;
  ChartLayout layout;
  std::string svg;
};

// Reads, lays out and renders one and the same picture, so a test can check the boxes in the
// layout and the text in the SVG against each other. The layout is filled in last because it needs
// the contents read before it. The picture just points at the book's drawings, so the book must
// outlive the call.
Drawn Draw(const Book& book, std::vector<sim::Bar> bars, ChartPicture picture = {}) {
  picture.bars = std::move(bars);
  picture.drawings = book.drawings();
  Drawn drawn{ReadChartDrawings(picture.drawings), {}, RenderChartSvg(picture)};
  drawn.layout = LayOutChart(picture, drawn.contents);
  return drawn;
}

// The volatile day: six lines a side from 241 to 290, a zone a half point wide at each.
void VolatileDay(Book& book) {
  const float buy[] = {258.0f, 255.5f, 252.25f, 248.5f, 245.25f, 241.0f};
  const float sell[] = {260.5f, 264.25f, 269.0f, 273.25f, 281.5f, 290.0f};
  const int shares[] = {71, 45, 30, 62, 25, 22, 55, 38, 80, 27, 33, 21};
  for (int i = 0; i < 12; ++i) {
    const bool is_buy = i < 6;
    const float line = is_buy ? buy[i] : sell[i - 6];
    book.Line(line, is_buy ? kBuyLine : kSellLine);
    // Doubling, rounding down and halving gives the half point at or below the line: 252.25
    // becomes 504.5, then 504, then 252.0, and the zone runs from 252.0 to 252.5. A line already
    // on a half point, such as 258.0, lies on its zone's lower edge.
    const float low = std::floor(line * 2.0f) / 2.0f;  // the half point the line is in or on
    book.Zone(low + 0.5f, low, kMonday, kMonday + 2.0, 0xFFFFFF, is_buy ? kBuyFill : kSellFill);
    const std::string text =
        std::to_string(shares[i]) + "%[" + std::to_string(shares[i] * 40 / 100) + "/40]";
    book.Label(low + 0.25f, text.c_str());
  }
}

bool Apart(const Box& a, const Box& b) {
  return !a.Overlaps(b);
}

TEST(ChartReadability, BandsStayVisibleBesideTheirLines) {
  struct Case {
    const char* name;
    float low, high, line;
  };
  // The bars alone span about 42 points on a picture 600 pixels high, so half a point is at most 7
  // pixels and a tenth of a point at most 1.4. Drawn to scale, the narrow zones would vanish under
  // their own line, which is why bands have a minimum height.
  const Case cases[] = {
      {"half a point on a day of forty points, the line on its top", 257.5f, 258.0f, 258.0f},
      {"half a point, the line in its middle", 252.0f, 252.5f, 252.25f},
      {"a zone of no height", 260.0f, 260.0f, 260.0f},
      {"a tenth of a point, the line under it", 270.0f, 270.1f, 269.95f},
      {"ten points wide", 240.0f, 250.0f, 245.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    book.Line(c.line, kBuyLine);
    book.Zone(c.high, c.low, kMonday, kMonday + 2.0, 0xFFFFFF, kBuyFill);
    book.Label(c.low + 0.25f, "60%[24/40]");
    const Drawn d = Draw(book, VolatileMinutes());
    ASSERT_EQ(d.layout.bands.size(), 1u);
    const Box& band = d.layout.bands[0].box;
    EXPECT_GE(band.Height(), kMinimumBand - 1e-9);
    // A line of 1.5 pixels leaves 3 pixels of the band at least on one side, more than itself.
    const double y = d.layout.frame.Y(c.line);
    // The line covers 0.75 pixels on either side of its y. With y growing downwards, the first
    // value is what is left of the band over the line and the second what is left under it; a
    // negative value means that the line lies beyond that edge.
    const double above = (y - 0.75) - band.top, below = band.bottom - (y + 0.75);
    EXPECT_GE(std::max(above, below), 3.0) << above << " " << below;
    const ShareBar& bar = d.layout.share_bars.at(0);
    // The share bar has to follow the band as drawn, widened if need be, and not the zone's bare
    // prices, or the two would part on narrow zones.
    EXPECT_DOUBLE_EQ(bar.box.top, band.top);
    EXPECT_DOUBLE_EQ(bar.box.bottom, band.bottom);
  }
}

TEST(ChartReadability, ZonePricesStandOnTheAxisOrInTheLabel) {
  struct Case {
    const char* name;
    float first, second;
    const char* label;
    size_t bounds;      // on the axis
    const char* shown;  // the label as drawn
  };
  // The prices are to be readable in one place. A zone wide enough puts both bounds on the axis
  // and leaves its label alone; a narrow one puts none there and gets its prices, lower first, in
  // front of the label. A label that already names its prices is not given them again.
  const Case cases[] = {
      {"two points wide: its bounds on the axis", 112.0f, 110.0f, "60%[12/20]", 2, "60%[12/20]"},
      {"a tenth of a point: its prices in the label", 110.1f, 110.0f, "60%[12/20]", 0,
       "110.00-110.10 60%[12/20]"},
      {"a label that carries its prices keeps its text", 110.1f, 110.0f,
       "B @110.10-110.00 60%[12/20]", 0, "B @110.10-110.00 60%[12/20]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    book.Zone(c.second, c.first, kMonday, kMonday + 2.0, 0xFFFFFF, kBuyFill);
    book.Label(c.second + 0.25f, c.label);
    const Drawn d = Draw(book, DailyBars({100.0f, 104.0f, 108.0f, 112.0f, 120.0f, 113.5f}));
    EXPECT_EQ(d.layout.bounds.size(), c.bounds);
    ASSERT_EQ(d.layout.labels.size(), 1u);
    EXPECT_EQ(d.layout.labels[0].text, c.shown);
    for (const BoundMark& mark : d.layout.bounds) {
      EXPECT_NE(d.svg.find(">" + mark.text + "</text>"), std::string::npos) << mark.text;
      EXPECT_GE(mark.box.left, d.layout.tag_right);
    }
    const auto kept = std::count_if(d.layout.axis_labels.begin(), d.layout.axis_labels.end(),
                                    [](const AxisLabel& l) { return !l.dropped; });
    // Labels that had to give way stay in the list with dropped set, so its size is the full
    // count. Doubling the kept ones avoids a fraction: of nine labels at least five must remain.
    EXPECT_GE(2 * static_cast<size_t>(kept), d.layout.axis_labels.size());
  }
}

TEST(ChartReadability, TheAxisKeepsItsLabelsBesideTheTags) {
  struct Case {
    const char* name;
    bool volatile_day;
    int zones;  // zones two points wide from 100 (many-zones' kind of chart)
  };
  const Case cases[] = {
      {"the volatile day: 13 tags", true, 0},
      {"ten zones two points wide, their bounds on the axis", false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    std::vector<sim::Bar> bars;
    if (c.volatile_day) {
      VolatileDay(book);
      bars = VolatileMinutes();
    } else {
      for (int i = 0; i < c.zones; ++i) {
        // The zones adjoin, from 100 to 102 up to 118 to 120, so neighbours share a bound and the
        // axis is as crowded with bounds as zones of this width can make it. No level lines are
        // drawn here.
        const float low = 100.0f + 2.0f * static_cast<float>(i);
        book.Zone(low + 2.0f, low, kMonday, kMonday + 9, 0xFFFFFF, kSellFill);
        book.Label(low + 0.25f, (std::to_string(20 + 7 * i) + "%[1/5]").c_str());
      }
      bars = DailyBars({100.0f, 110.0f, 120.0f, 113.5f});
    }
    const Drawn d = Draw(book, bars);
    size_t kept = 0;
    for (const AxisLabel& label : d.layout.axis_labels) {
      if (label.dropped) continue;
      ++kept;
      for (const PriceTag& tag : d.layout.tags)
        EXPECT_TRUE(Apart(label.box, tag.box)) << label.text;
    }
    EXPECT_GE(kept, 5u);
    EXPECT_GE(2 * kept, d.layout.axis_labels.size());
    // The axis labels have a column of their own to the right of the tags, so a tag that is moved
    // up or down cannot run into them.
    EXPECT_GE(d.layout.axis_left, d.layout.tag_right);
  }
}

TEST(ChartReadability, ZoneLabelsStandOffTheCandlesAndTheLines) {
  struct Case {
    const char* name;
    bool volatile_day;
  };
  const Case cases[] = {{"the volatile day", true},
                        {"a line right at a label (ben's 118.30)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    std::vector<sim::Bar> bars;
    if (c.volatile_day) {
      VolatileDay(book);
      bars = VolatileMinutes();
    } else {
      // The two lines lie just above and just below the zone from 117 to 118, 0.3 and 0.05 points
      // from its bounds, so its label at 117.25 has hardly any room free of lines.
      book.Line(118.3f, kSellLine);
      book.Line(117.05f, kSellLine);
      book.Zone(118.0f, 117.0f, kMonday, kMonday + 60, 0xFFFFFF, kSellFill);
      book.Label(117.25f, "33%[2/6]", 9);
      book.Zone(116.0f, 115.0f, kMonday, kMonday + 60, 0xFFFFFF, kSellFill);
      book.Label(115.25f, "66%[4/6]", 9);
      bars = DailyBars({100.0f, 112.0f, 118.5f, 113.5f});
      // Daily bars come with a close alone. Open, high and low are added here so that there are
      // candles for the labels to avoid.
      for (sim::Bar& bar : bars) {
        bar.open = bar.price - 1;
        bar.high = bar.price + 1;
        bar.low = bar.price - 1.5f;
      }
    }
    const Drawn d = Draw(book, bars);
    const Frame& f = d.layout.frame;
    int shown = 0;
    for (const LabelPlace& place : d.layout.labels) {
      if (!place.shown) continue;
      ++shown;
      for (const sim::Bar& bar : bars) {
        const double x = f.X(bar.date_time);
        // The box takes the candle's full width from its high to its low, so a label may not touch
        // the wick or the space beside it either. The high gives the top edge because y grows
        // downwards.
        const Box candle{x - d.layout.candle_width / 2, f.Y(bar.high),
                         x + d.layout.candle_width / 2, f.Y(bar.low)};
        EXPECT_TRUE(Apart(place.box, candle)) << place.text;
      }
      for (const PriceTag& tag : d.layout.tags) {
        // What counts is where the line itself runs, not the tag's box. A line through the inside
        // of a label is allowed if the label has a backing that keeps its text readable.
        const bool struck = tag.true_y > place.box.top && tag.true_y < place.box.bottom;
        EXPECT_TRUE(!struck || place.backed) << place.text << " struck by " << tag.text;
      }
    }
    // A label without a free place may be left out, but no more than two of them. The size is cast
    // to int first, so that the subtraction cannot wrap.
    EXPECT_GE(shown, static_cast<int>(d.layout.labels.size()) - 2);
  }
}

TEST(ChartReadability, StrongAndWeakZonesDifferAtAGlance) {
  struct Case {
    int weak, strong;
  };
  // The middle pair sets the boundary: 49 percent is weak and 50 is strong. The fill must differ
  // by 0.25 in opacity even there, so it cannot simply grow in proportion to the share; there has
  // to be a step at 50.
  for (const Case& c : {Case{0, 100}, Case{49, 50}, Case{20, 80}}) {
    SCOPED_TRACE(std::to_string(c.weak) + " and " + std::to_string(c.strong));
    Book book;
    const int32_t weak = book.Zone(101.0f, 100.0f, kMonday, kMonday + 3, 0xFFFFFF, kBuyFill);
    // Both zones have the same colours and height and both labels the same [1/2], so the
    // percentage at the start of the label is the one thing that can tell strong from weak.
    book.Label(100.25f, (std::to_string(c.weak) + "%[1/2]").c_str());
    const int32_t strong = book.Zone(106.0f, 105.0f, kMonday, kMonday + 3, 0xFFFFFF, kBuyFill);
    book.Label(105.25f, (std::to_string(c.strong) + "%[1/2]").c_str());
    const Drawn d = Draw(book, DailyBars({100.0f, 106.0f}));
    const std::string w = Element(d.svg, "zone", weak), s = Element(d.svg, "zone", strong);
    EXPECT_GE(Number(s, "fill-opacity") - Number(w, "fill-opacity"), 0.25);
    EXPECT_EQ(Attr(s, "data-strong"), "1");
    EXPECT_EQ(Attr(s, "stroke-width"), "2");
    EXPECT_EQ(Attr(s, "stroke-dasharray"), "");
    EXPECT_EQ(Attr(w, "data-strong"), "");
    EXPECT_NE(Attr(w, "stroke-dasharray"), "");
  }
}

// The words of the legend, in order.
std::vector<std::string> LegendWords(const ChartLayout& layout) {
  std::vector<std::string> words;
  for (const LegendEntry& entry : layout.legend) words.push_back(entry.words);
  return words;
}

TEST(ChartReadability, TheLegendExplainsTheLabelAndKeepsItsOrder) {
  struct Case {
    const char* name;
    bool sell_first;
  };
  std::vector<std::vector<std::string>> legends;
  for (const Case& c : {Case{"buy zone drawn first", false}, Case{"sell zone drawn first", true}}) {
    SCOPED_TRACE(c.name);
    Book book;
    for (int k = 0; k < 2; ++k) {
      // Picks the side for each pass: with sell_first false the first pass gives the buy side and
      // the second the sell side, with true the reverse. Both runs draw the same things in a
      // different order.
      const bool sell = (k == 0) == c.sell_first;
      book.Line(sell ? 116.0f : 110.0f, sell ? kSellLine : kBuyLine);
      book.Zone(sell ? 117.0f : 109.0f, sell ? 116.0f : 108.0f, kMonday, kMonday + 3, 0xFFFFFF,
                sell ? kSellFill : kBuyFill);
      book.Label(sell ? 116.25f : 108.25f, sell ? "33%[2/6]" : "83%[5/6]");
    }
    ChartPicture picture;
    picture.line_meanings = {{kBuyLine, "buy line"}, {kSellLine, "sell line"}};
    picture.zone_meanings = {{kBuyFill, "buy zone"}, {kSellFill, "sell zone"}};
    const Drawn d = Draw(book, DailyBars({110.0f, 113.5f}), picture);
    legends.push_back(LegendWords(d.layout));
    const std::vector<std::string>& words = legends.back();
    const auto at = [&](const std::string& w) {
      // A word that is not in the legend gets the position one past the end. A missing sell zone
      // would thus pass the comparison with the buy zone, which is why its presence is checked
      // separately.
      return std::find(words.begin(), words.end(), w) - words.begin();
    };
    EXPECT_LT(at("buy line"), at("sell line"));
    EXPECT_LT(at("buy zone"), at("sell zone"));
    EXPECT_LT(at("sell zone"), static_cast<long>(words.size()));
    // The legend explains the label by a real one from the chart. Of the two labels it must take
    // 83%[5/6] in both runs, so the choice may not follow the order of drawing.
    EXPECT_NE(std::find(words.begin(), words.end(),
                        "83%[5/6]: 5 of 6 traders have a line in the zone (83%)"),
              words.end());
  }
  EXPECT_EQ(legends[0], legends[1]);
}

TEST(ChartReadability, TheTimeAxisEndsWithTheBars) {
  struct Case {
    const char* name;
    std::vector<sim::Bar> bars;
    bool daily;
  };
  const Case cases[] = {
      {"two daily bars", DailyBars({100.0f, 101.0f}), true},
      {"one daily bar", DailyBars({100.0f}), true},
      {"sixty daily bars", DailyBars(std::vector<float>(60, 100.0f)), true},
      {"300 one-minute bars", VolatileMinutes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    // The zone runs 70 days from Monday, beyond the last bar in each case. If its end counted for
    // the time axis, ticks would appear after the bars.
    book.Zone(101.0f, 100.0f, kMonday, kMonday + 70, 0xFFFFFF, kBuyFill);
    book.Label(100.25f, "60%[3/5]");
    const Drawn d = Draw(book, c.bars);
    ASSERT_FALSE(d.layout.time_ticks.empty());
    for (const TimeTick& tick : d.layout.time_ticks) {
      EXPECT_LE(tick.at, c.bars.back().date_time + 1e-9) << tick.upper;
      if (c.daily) {
        // Daily bars stand at midnight, so a clock time under them would say nothing. A chart of
        // one or two days is short enough to tempt the axis into hours, hence the small cases.
        EXPECT_EQ(tick.upper.find(':'), std::string::npos) << tick.upper;
      }
    }
  }
}

TEST(ChartReadability, TheVolumeScaleIsNamed) {
  Book book;
  // These bars carry volumes, which the daily ones do not set. The twentieth has the greatest, 500
  // + 19 * 37 = 1203; the test checks the word in front of the figure and leaves the figure's
  // format open.
  const Drawn d = Draw(book, VolatileMinutes(20));
  const size_t at = d.svg.find("class=\"volume-max\"");
  ASSERT_NE(at, std::string::npos);
  const size_t text = d.svg.find('>', at) + 1;
  EXPECT_EQ(d.svg.substr(text, 4), "max ");
  EXPECT_NE(d.svg.find(">volume per bar<"), std::string::npos);
}

TEST(ChartReadability, StaleZonesCopiesAndFillsAreMarked) {
  struct Case {
    const char* name;
    bool stale, copies, fill;
  };
  const Case cases[] = {
      {"zones after a failed answer", true, false, false},
      {"a copy chart's copies", false, true, false},
      {"a fill", false, false, true},
      {"current zones of the study's own", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    const int32_t line = c.copies ? book.CopiedLine(111.5f, kBuyLine) : book.Line(111.5f, kBuyLine);
    const int32_t zone =
        book.Zone(111.0f, 110.0f, kMonday, kMonday + 3, 0xFFFFFF, kBuyFill, c.copies);
    book.Label(110.25f, "60%[3/5]");
    ChartPicture picture;
    // A reason that is not empty is what marks the zones as stale; the text is repeated in the
    // banner after "Zones not renewed: ".
    if (c.stale) picture.stale = "NF (user not found) at 38.000 s; the zones are those of 22.000 s";
    if (c.fill) picture.fills.push_back(FillMark{kMonday + 1, 112.25});
    const Drawn d = Draw(book, DailyBars({110.0f, 113.5f}), picture);
    const std::string z = Element(d.svg, "zone", zone), l = Element(d.svg, "level", line);
    // These checks compare the presence of a mark with the case's flag, so they also fail when a
    // mark appears where it should not. The last case, with no flag set, relies on that.
    EXPECT_EQ(Attr(z, "data-stale") == "1", c.stale);
    EXPECT_EQ(d.svg.find("class=\"stale-banner\"") != std::string::npos, c.stale);
    if (c.stale) {
      EXPECT_NE(d.svg.find("Zones not renewed: NF (user not found) at 38.000 s"),
                std::string::npos);
    }
    EXPECT_EQ(Attr(l, "data-copy") == "1", c.copies);
    // A copied line is dashed even though it has a colour, and it has no grip, while the study's
    // own line is solid and can be taken hold of. The two must not be confused, as they are drawn
    // at the same price in the same colour.
    EXPECT_EQ(Attr(l, "stroke-dasharray").empty(), !c.copies);
    EXPECT_EQ(Count(d.svg, "class=\"grip\""), c.copies ? 0u : 1u);
    EXPECT_EQ(Count(d.svg, "data-kind=\"copy\""), c.copies ? 1u : 0u);
    EXPECT_EQ(Attr(z, "data-copy") == "1", c.copies);
    EXPECT_EQ(Count(d.svg, "class=\"copy-hatch\""), c.copies ? 1u : 0u);
    EXPECT_EQ(Count(d.svg, "class=\"fill\""), c.fill ? 1u : 0u);
    if (c.fill) {
      ASSERT_EQ(d.layout.fills.size(), 1u);
      // The fill must stand at its own price, 112.25, which is neither of the two closes, so a
      // mark snapped to a bar would be noticed.
      EXPECT_NEAR(d.layout.fills[0].y, d.layout.frame.Y(112.25), 1e-9);
      EXPECT_NE(d.svg.find(">fill 112.25<"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane::runner
