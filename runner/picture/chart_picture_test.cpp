// chart_picture_test.cpp - tests of the session runner's pictures: the chart SVG (lines, zones,
// labels, axes, hostile values, determinism) and the session page.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include "runner/picture/chart_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "runner/picture/picture_book.h"
#include "runner/picture/picture_text.h"

namespace corvane::runner {
namespace {

using namespace picture_test;  // NOLINT(google-build-using-namespace): the picture helpers

// ---- level lines ----

TEST(ChartPictureLines, ShownLinesTakeTheirColourAsRedGreenBlue) {
  struct Case {
    uint32_t color;
    const char* hex;
  };
  // Colours are held as 0x00BBGGRR, so the lowest byte is red and the SVG text lists the bytes in
  // reverse. 0x123456 has red 56, green 34 and blue 12 and comes out as #563412. That
  // unsymmetrical value and 0x64C800 catch a swap that pure green, black or white would let
  // through.
  const Case cases[] = {{0x0000FF, "#FF0000"}, {0x00FF00, "#00FF00"}, {0xFF0000, "#0000FF"},
                        {0x64C800, "#00C864"}, {0x6400C8, "#C80064"}, {0x123456, "#563412"},
                        {0x000000, "#000000"}, {0xFFFFFF, "#FFFFFF"}};
  Book book;
  std::vector<int32_t> numbers;
  float price = 100.0f;
  // The price steps up before each line is added, so the eight lines stand at 100.5 to 104.0, no
  // two at one price, and numbers[i] belongs to cases[i].
  for (const Case& c : cases) numbers.push_back(book.Line(price += 0.5f, c.color));
  const std::string svg = Render(book);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string line = Element(svg, "level", numbers[i]);
    ASSERT_FALSE(line.empty()) << cases[i].hex;
    EXPECT_EQ(Attr(line, "stroke"), cases[i].hex);
    EXPECT_EQ(Attr(line, "stroke-dasharray"), "");
    EXPECT_EQ(Number(line, "y1"), Number(line, "y2"));
  }
}

TEST(ChartPictureLines, HiddenLinesAreNotDrawnAndDoNotWidenTheRange) {
  Book book;
  const int32_t low = book.Line(100.0f, 0x64C800);
  const int32_t high = book.Line(110.0f, 0x6400C8);
  // The fourth argument, 1, hides the line. Its colour occurs nowhere else in the book, so a
  // search of the whole document for #0C0B0A shows that neither the line nor a tag in its colour
  // was drawn.
  const int32_t hidden = book.Line(500.0f, 0x0A0B0C, 1);
  const std::string svg = Render(book);
  EXPECT_EQ(Element(svg, "level", hidden), "");
  EXPECT_EQ(svg.find("#0C0B0A"), std::string::npos);
  EXPECT_EQ(svg.find("hidden"), std::string::npos) << "no count of hidden lines";
  // The shown lines take most of the height: the hidden line's price is not in the range.
  const PlotArea plot = Plot(svg);
  const double gap =
      Number(Element(svg, "level", low), "y1") - Number(Element(svg, "level", high), "y1");
  // The shown lines are 10 points apart. With 500 in the range they would share it with 400 points
  // and lie about 2.5% of the height apart, so three quarters of the height is out of reach unless
  // the hidden price is left out.
  EXPECT_GT(gap, plot.height * 0.75);
}

TEST(ChartPictureLines, LinesAreHorizontalAcrossThePlotHigherPriceHigherUp) {
  Book book;
  const int32_t low = book.Line(98.0f, 0x64C800);
  const int32_t high = book.Line(102.0f, 0x6400C8);
  const std::string svg = Render(book, HourlyBars({99.0f, 100.0f, 101.0f}));
  const PlotArea plot = Plot(svg);
  const std::string low_line = Element(svg, "level", low);
  const std::string high_line = Element(svg, "level", high);
  // SVG's y grows downwards, so the higher price must have the smaller y.
  EXPECT_LT(Number(high_line, "y1"), Number(low_line, "y1"));
  EXPECT_DOUBLE_EQ(Number(low_line, "x1"), plot.x);
  EXPECT_DOUBLE_EQ(Number(low_line, "x2"), plot.x + plot.width);
  for (const std::string& line : {low_line, high_line}) {
    // Both lines lie outside the bars' closes of 99 to 101. Being strictly inside the plot
    // therefore shows that shown lines widen the price range and that some margin is left beyond
    // the outermost ones.
    EXPECT_GT(Number(line, "y1"), plot.y);
    EXPECT_LT(Number(line, "y1"), plot.y + plot.height);
  }
  // Each line's price stands in a tag on the price axis.
  EXPECT_NE(svg.find(">98.00</text>"), std::string::npos);
  EXPECT_NE(svg.find(">102.00</text>"), std::string::npos);
}

TEST(ChartPictureLines, UnsetColourIsGreyDashedAndMovableLinesCarryAGrip) {
  Book book;
  const int32_t unset = book.Line(100.0f, kNoColor);
  book.Line(101.0f, 0x64C800, 0, /*movable=*/false);
  book.Line(102.0f, 0x6400C8);
  const std::string svg = Render(book);
  const std::string line = Element(svg, "level", unset);
  EXPECT_EQ(Attr(line, "stroke"), "#808080");
  EXPECT_NE(Attr(line, "stroke-dasharray"), "");
  // Three lines are drawn and one of them is not movable, which leaves two grips. The line of
  // unset colour keeps its grip, since movability does not depend on the colour.
  EXPECT_EQ(Count(svg, "class=\"grip\""), 2u);
}

// ---- zones ----

TEST(ChartPictureZones, RectanglesSpanTheirPricesInEitherOrder) {
  Book book;
  // The two level lines serve as rulers: their y values are the places of 103 and 101 on this
  // chart, so the zones' edges can be checked without repeating the price-to-pixel arithmetic
  // here.
  const int32_t top = book.Line(103.0f, 0x64C800);
  const int32_t bottom = book.Line(101.0f, 0x6400C8);
  const double from = kMonday, to = kMonday + 0.5;
  const int32_t first_above = book.Zone(103.0f, 101.0f, from, to, 0xFFFFFF, 0x7FFF9F);
  // The same rectangle given the other way round, with the lower price and the later date-time
  // first. Both corners must be put in order before drawing, or its width and height would come
  // out negative.
  const int32_t first_below = book.Zone(101.0f, 103.0f, to, from, 0x010203, 0x5B5BFF);
  const std::string svg = Render(book, HourlyBars({100.0f, 104.0f}));
  const double top_y = Number(Element(svg, "level", top), "y1");
  const double bottom_y = Number(Element(svg, "level", bottom), "y1");
  for (int32_t number : {first_above, first_below}) {
    const std::string zone = Element(svg, "zone", number);
    ASSERT_FALSE(zone.empty());
    EXPECT_NEAR(Number(zone, "y"), top_y, 0.011);
    EXPECT_NEAR(Number(zone, "y") + Number(zone, "height"), bottom_y, 0.011);
    EXPECT_GT(Number(zone, "width"), 1.0);
  }
  const std::string buy = Element(svg, "zone", first_above);
  // The fifth argument of Zone is the frame's colour and the sixth the fill. 0x7FFF9F is blue 7F,
  // green FF, red 9F, hence #9FFF7F; the second zone's frame 0x010203 likewise turns into #030201.
  EXPECT_EQ(Attr(buy, "fill"), "#9FFF7F");
  EXPECT_EQ(Attr(buy, "stroke"), "#FFFFFF");
  const std::string sell = Element(svg, "zone", first_below);
  EXPECT_EQ(Attr(sell, "fill"), "#FF5B5B");
  EXPECT_EQ(Attr(sell, "stroke"), "#030201");
  EXPECT_EQ(Attr(sell, "stroke-dasharray"), "");
}

TEST(ChartPictureZones, ZoneOfUnknownSideIsAGreyDashedFrameWithoutFill) {
  Book book;
  // With neither a frame nor a fill colour the side cannot be told. The zone must still be
  // visible, but must not pass for a buy or a sell zone, hence a dashed grey frame and no fill.
  const int32_t zone = book.Zone(101.0f, 102.0f, kMonday, kMonday + 1.0, kNoColor, kNoColor);
  const std::string svg = Render(book, HourlyBars({100.0f, 103.0f}));
  const std::string rect = Element(svg, "zone", zone);
  EXPECT_EQ(Attr(rect, "fill"), "none");
  EXPECT_EQ(Attr(rect, "stroke"), "#808080");
  EXPECT_NE(Attr(rect, "stroke-dasharray"), "");
}

TEST(ChartPictureZones, ZoneStartsAtItsFirstBarAndIsCutAtTheChartsEdge) {
  Book book;
  const std::vector<sim::Bar> bars = HourlyBars({100.0f, 101.0f, 100.5f, 102.0f, 101.5f});
  // As the study draws it: from the first bar to one day past the last.
  const int32_t zone = book.Zone(101.0f, 101.5f, bars.front().date_time,
                                 bars.back().date_time + 1.0, 0xFFFFFF, 0x7FFF9F);
  const std::string svg = Render(book, bars);
  const PlotArea plot = Plot(svg);
  const std::string rect = Element(svg, "zone", zone);
  // The first points attribute in the document is taken as the price line's. Its text starts 8
  // characters on, after points=" itself, and the number up to the first comma is the x of the
  // first bar.
  const size_t points = svg.find("points=\"") + 8;
  const double first_bar_x = std::stod(svg.substr(points, svg.find(',', points) - points));
  EXPECT_NEAR(Number(rect, "x"), first_bar_x, 0.011);
  // The bars span four hours while the zone runs a whole day past the last of them. Its right edge
  // must therefore be cut at the plot's edge and not drawn over the price axis.
  EXPECT_NEAR(Number(rect, "x") + Number(rect, "width"), plot.x + plot.width, 0.011);
}

// ---- labels ----

TEST(ChartPictureLabels, TextIsEscapedAndInvalidBytesReplaced) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // Control characters and undecodable bytes become U+FFFD, one for each bad byte: FF, then C3
  // without its continuation, then the two bytes of a cut-off euro sign give four marks around
  // "(x". A line break becomes a space. The literals are split after \x01 because a hex escape
  // would otherwise swallow the following b as another digit.
  const Case cases[] = {
      {"60%[12/20]", "60%[12/20]"},
      {"<b>\"Q&A\"</b> 'x'", "&lt;b&gt;&quot;Q&amp;A&quot;&lt;/b&gt; &#39;x&#39;"},
      {"]]><script>alert(1)</script>", "]]&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\x01"
       "b\nc",
       "a\xEF\xBF\xBD"
       "b c"},
      {"\xFF\xC3(x\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD(x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"B @1.10-1.20 60%[12/20] \xE2\x82\xAC", "B @1.10-1.20 60%[12/20] \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    Book book;
    const int32_t label = book.Label(101.0f, c.text);
    const std::string svg = Render(book);
    EXPECT_EQ(LabelText(svg, label), c.shown) << c.text;
    EXPECT_TRUE(IsValidUtf8(svg)) << c.text;
    EXPECT_EQ(svg.find("<script"), std::string::npos);
  }
}

// The escaping itself, at its limit of characters: runs of plain text are copied whole, and the
// limit counts characters (not bytes) across plain runs and escaped ones alike.
TEST(ChartPictureLabels, EscapingStopsAtItsLimitOfCharacters) {
  struct Case {
    const char* text;
    bool keep_breaks;
    size_t max_chars;
    const char* shown;
  };
  // The ellipsis stands for text that was left out and is not counted in the limit: six characters
  // at a limit of 6 get none, seven get it after the sixth. An empty text stays empty, while a
  // limit of 0 turns "xyz" into the ellipsis alone. Even with line breaks kept, a carriage return
  // or a tab turns into a space.
  const Case cases[] = {
      {"abcdef", false, 6, "abcdef"},               // exactly the limit: no mark
      {"abcdefg", false, 6, "abcdef\xE2\x80\xA6"},  // cut inside a plain run
      {"ab<cd", false, 3, "ab&lt;\xE2\x80\xA6"},    // an escaped character counts one
      {"ab<", false, 3, "ab&lt;"},                  // the escaped one the last
      {"\xE2\x82\xAC\xE2\x82\xAC"
       "ab",
       false, 3,
       "\xE2\x82\xAC\xE2\x82\xAC"
       "a\xE2\x80\xA6"},
      {"a\nb\rc\td", true, 20, "a\nbc d"},  // line breaks kept
      {"a\nb\rc\td", false, 20, "a b c d"},
      {"", false, 5, ""},
      {"xyz", false, 0, "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(c.text, c.keep_breaks, c.max_chars), c.shown)
        << c.text << " (at most " << c.max_chars << ")";
  }
}

TEST(ChartPictureLabels, FontSizeAndFaceAreHeldToSaneValues) {
  struct Case {
    int32_t size;
    const char* face;
    const char* pixels;
    const char* family;
  };
  // Zero and negative sizes, down to the smallest int, mean the default of 10; positive ones are
  // held between 6 and 48, so 3 gives 6 and 100000 gives 48. From the face's name the quotes and
  // the equals sign are dropped, so it cannot close its attribute and add another: x" onload="y is
  // left as "x onloady". An empty name leaves the bare sans-serif.
  const Case cases[] = {
      {10, "Verdana", "10", "Verdana, sans-serif"},
      {-1, "", "10", "sans-serif"},
      {0, "Arial Black", "10", "Arial Black, sans-serif"},
      {3, "Verdana", "6", "Verdana, sans-serif"},
      {100000, "Verdana", "48", "Verdana, sans-serif"},
      {std::numeric_limits<int32_t>::min(), "Verdana", "10", "Verdana, sans-serif"},
      {std::numeric_limits<int32_t>::max(), "x\" onload=\"y", "48", "x onloady, sans-serif"},
  };
  for (const Case& c : cases) {
    Book book;
    const int32_t label = book.Label(101.0f, "60%[12/20]", c.size, 10.0, c.face);
    const std::string text = Element(Render(book), "label", label);
    EXPECT_EQ(Attr(text, "font-size"), c.pixels) << c.size;
    EXPECT_EQ(Attr(text, "font-family"), c.family) << c.face;
  }
}

TEST(ChartPictureLabels, StandAtTheirPriceAndTheirPlaceInPercentOfTheWidth) {
  Book book;
  // This line marks the y of 103.25, the price the labels share. The second line, at 100, puts
  // another price into the range.
  const int32_t line = book.Line(103.25f, 0x64C800);
  book.Line(100.0f, 0x6400C8);
  const int32_t ten = book.Label(103.25f, "ten", 10, 10.0, "Verdana", 0x0000FF);
  const int32_t five = book.Label(103.25f, "five", 10, 5.0);
  // A place of 250 percent would lie far outside the picture; the label is held within the plot
  // instead of being lost.
  const int32_t beyond = book.Label(103.25f, "beyond", 10, 250.0);
  const int32_t unset = book.Label(103.25f, "unset", 10, 10.0, "Verdana", kNoColor);
  const std::string svg = Render(book, HourlyBars({101.0f, 102.0f}));
  const PlotArea plot = Plot(svg);
  const double line_y = Number(Element(svg, "level", line), "y1");
  // Labels at one price must keep that price's y exactly even though several share it; only their
  // x differs.
  for (int32_t label : {ten, five, beyond}) {
    EXPECT_DOUBLE_EQ(Number(Element(svg, "label", label), "y"), line_y);
  }
  EXPECT_NEAR(Number(Element(svg, "label", ten), "x"), plot.x + plot.width * 0.10, 3.0);
  EXPECT_NEAR(Number(Element(svg, "label", five), "x"), plot.x + plot.width * 0.05, 3.0);
  EXPECT_LE(Number(Element(svg, "label", beyond), "x"), plot.x + plot.width);
  EXPECT_EQ(Attr(Element(svg, "label", ten), "fill"), "#FF0000");
  EXPECT_EQ(Attr(Element(svg, "label", unset), "fill"), "#808080");
}

// ---- hostile values ----

TEST(ChartPictureHostile, UnusablePricesAreSkippedAndNeverReachTheDocument) {
  // Besides NaN and the infinities the list holds finite values such as 1e30 and -2e9. They count
  // as no price too, so a check for finiteness alone would not pass this test.
  const float cases[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         ResetPrice(),
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         1e30f,
                         -2e9f};
  for (const float bad : cases) {
    SCOPED_TRACE(bad);
    Book book;
    const int32_t good = book.Line(100.0f, 0x64C800);
    const int32_t line = book.Line(bad, 0x6400C8);
    // One bad bound is enough to drop a zone, although its other bound, 101, is usable.
    const int32_t zone = book.Zone(bad, 101.0f, kMonday, kMonday + 1.0, 0xFFFFFF, 0x7FFF9F);
    const int32_t label = book.Label(bad, "60%[12/20]");
    const std::string svg = Render(book, HourlyBars({99.0f, bad, 101.0f, bad}));
    ExpectOnlyFiniteNumbers(svg);
    EXPECT_FALSE(Element(svg, "level", good).empty());
    EXPECT_EQ(Element(svg, "level", line), "");
    EXPECT_EQ(Element(svg, "zone", zone), "");
    EXPECT_EQ(Element(svg, "label", label), "");
    // The three are the line, the zone and the label. The two bad bars are not counted, as they
    // are not drawings.
    EXPECT_NE(svg.find("3 drawings without a usable price"), std::string::npos);
    // The good line stays within the chart: the range was not stretched by the bad values.
    const PlotArea plot = Plot(svg);
    const double y = Number(Element(svg, "level", good), "y1");
    // The usable prices lie around 99 to 101, so the line at 100 belongs near the middle. Had a
    // bad value entered the range, the line would be pressed against the top or the bottom edge:
    // against the top for -2e9, against the bottom for 1e30.
    EXPECT_GT(y, plot.y + plot.height * 0.1);
    EXPECT_LT(y, plot.y + plot.height * 0.9);
  }
}

TEST(ChartPictureHostile, UnusableDateTimesSizesAndExtremePricesStayFinite) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  Book book;
  book.Line(-1e9f, 0x64C800);
  book.Line(1e9f, 0x6400C8);
  const int32_t timeless = book.Zone(101.0f, 102.0f, nan, inf, 0xFFFFFF, 0x7FFF9F);
  book.Zone(101.0f, 102.0f, -inf, 1e300, 0xFFFFFF, 0x7FFF9F);
  book.Label(101.0f, "no place", 10, nan);
  book.Label(101.0f, "dated", 10, -inf, "Verdana", 0, /*option_d=*/-1);
  // Two of these date-times are usable, and they lie a billionth of a day apart. That leaves a
  // time range of almost no width, which must not turn into an infinite scale when date-times are
  // mapped to pixels.
  const std::vector<sim::Bar> bars = {
      {nan, 100.0f}, {inf, 101.0f}, {kMonday, 100.0f}, {kMonday + 1e-9, 100.5f}, {1e300, 99.0f}};
  // Sizes that are negative, zero, tiny or huge must still give a plot into which everything can
  // be placed with finite numbers, and a complete document.
  for (const int size : {-5, 0, 1, 100000000}) {
    SCOPED_TRACE(size);
    ChartPicture picture;
    picture.title = "hostile";
    picture.bars = bars;
    picture.drawings = book.drawings();
    picture.width = size;
    picture.height = size;
    const std::string svg = RenderChartSvg(picture);
    ExpectOnlyFiniteNumbers(svg);
    // A rectangle without date-times spans the whole width.
    const PlotArea plot = Plot(svg);
    EXPECT_NEAR(Number(Element(svg, "zone", timeless), "width"), plot.width, 0.011);
    // The closing tag with its line break is 7 characters long, so finding its last occurrence at
    // size minus 7 means that nothing follows it.
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
  }
}

// ---- layout ----

TEST(ChartPictureLayout, EmptyChartIsACompleteDocument) {
  // The picture keeps its defaults: no bars, a null drawings pointer and 960 by 600 pixels.
  // Rendering has to accept the null pointer and still write a whole document.
  ChartPicture picture;
  picture.title = "Chart 2 - <none> & more";
  const std::string svg = RenderChartSvg(picture);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // checks that the document begins with the XML declaration.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
  EXPECT_NE(svg.find("width=\"960\" height=\"600\""), std::string::npos);
  EXPECT_NE(svg.find("<title>Chart 2 - &lt;none&gt; &amp; more</title>"), std::string::npos);
  EXPECT_NE(svg.find("no time axis"), std::string::npos);
  EXPECT_EQ(svg.find("class=\"legend\""), std::string::npos) << "nothing to explain";
  ExpectOnlyFiniteNumbers(svg);
}

TEST(ChartPictureLayout, DateAxisLabelsFollowTheBars) {
  struct Case {
    double first;
    double step;
    int count;
    std::vector<std::string> labels;
  };
  // Date-times count in days, so 1.0 / 24 is an hour and 1.0 / 1440 a minute. The labels get
  // coarser as the span grows: two hours from noon show clock times along with the date, three
  // days show dates, 400 days show months. The angle brackets in the strings make sure that a text
  // begins and ends there.
  const Case cases[] = {
      {kMonday, 1.0 / 24, 72, {">2024-03-05<", ">2024-03-06<"}},                 // hourly, 3 days
      {kMonday + 0.5, 1.0 / 1440, 120, {">12:30<", ">13:00<", ">2024-03-04<"}},  // minutes
      {kMonday, 1.0, 400, {">2024-07<", ">2025-01<"}},                           // daily, a year+
  };
  for (const Case& c : cases) {
    std::vector<sim::Bar> bars;
    for (int i = 0; i < c.count; ++i) bars.push_back(sim::Bar{c.first + i * c.step, 100.0f});
    Book book;
    const std::string svg = Render(book, bars);
    for (const std::string& label : c.labels) {
      EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
  }
}

TEST(ChartPictureLayout, CopyChartWithoutBarsTakesItsRangesFromTheDrawings) {
  Book book(2);
  const int32_t line = book.Line(98.0f, 0x64C800);
  // Without bars the zone is what supplies date-times, so the time axis runs over its five days
  // and the zone fills more than nine tenths of the width. This also explains why the note about a
  // missing time axis must be absent here, unlike on the empty chart.
  const int32_t zone = book.Zone(102.0f, 103.0f, kMonday, kMonday + 5.0, 0xFFFFFF, 0x5B5BFF);
  const int32_t label = book.Label(103.25f, "40%[4/10]", 10, 5.0);
  const std::string svg = Render(book);
  const PlotArea plot = Plot(svg);
  const std::string rect = Element(svg, "zone", zone);
  EXPECT_GT(Number(rect, "width"), plot.width * 0.9);
  EXPECT_GT(Number(rect, "y"), plot.y);
  // The line at 98 lies below the zone's lower bound of 102, so its y is greater than the zone's
  // bottom edge.
  EXPECT_GT(Number(Element(svg, "level", line), "y1"), Number(rect, "y") + Number(rect, "height"));
  EXPECT_FALSE(Element(svg, "label", label).empty());
  EXPECT_NE(svg.find(">2024-03-05<"), std::string::npos);
  EXPECT_EQ(svg.find("no time axis"), std::string::npos);
}

TEST(ChartPictureLayout, BarsWithoutAPriceBreakTheLine) {
  Book book;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two missing prices split the seven bars into runs of two, two and one. The first two runs
  // become lines; a run of one has no second point to be joined to and is drawn as a dot.
  const std::string svg =
      Render(book, HourlyBars({100.0f, 101.0f, nan, 102.0f, 101.0f, nan, 99.f}));
  EXPECT_EQ(Count(svg, "class=\"bars\""), 2u);
  EXPECT_EQ(Count(svg, "class=\"bar\""), 1u);  // the last bar stands alone: a dot
}

TEST(ChartPictureLayout, SameInputGivesTheSameBytes) {
  const auto build = [](Book& book) {
    book.Line(98.0f, 0x64C800);
    book.Line(97.5f, 0x64C800, 1);
    book.Zone(101.0f, 102.5f, kMonday, kMonday + 2.0, 0xFFFFFF, 0x7FFF9F);
    book.Label(102.75f, "60%[12/20]");
  };
  // Two books filled alike show that nothing of their own, such as an address, gets into the
  // bytes. Rendering the first one twice shows that a call leaves nothing behind that changes the
  // next.
  Book first, second;
  build(first);
  build(second);
  const std::vector<sim::Bar> bars = HourlyBars({100.0f, 100.25f, 99.75f, 101.125f});
  const std::string svg = Render(first, bars, "Chart 1 - XYZ");
  EXPECT_EQ(Render(first, bars, "Chart 1 - XYZ"), svg);
  EXPECT_EQ(Render(second, bars, "Chart 1 - XYZ"), svg);
}

// ---- a realistic picture, read back by a real SVG reader ----

std::vector<sim::Bar> RandomWalk() {
  std::vector<sim::Bar> bars;
  // The fixed start value makes the walk the same on each run and platform: the generator relies
  // on unsigned 32-bit overflow, which wraps by definition.
  uint32_t state = 12345;
  double price = 100.0;
  for (int i = 0; i < 240; ++i) {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2 to the 24th give a number from 0 to just under 1, so a step
    // lies between -0.3 and 0.3. The next line pulls the price 5% back towards 100, which keeps
    // the walk within 5.7 points of it.
    price += (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.6;
    price += (100.0 - price) * 0.05;
    bars.push_back(sim::Bar{kMonday + 0.375 + i / 48.0, static_cast<float>(price)});
  }
  return bars;
}

void FillRealistic(Book& book, const std::vector<sim::Bar>& bars) {
  // Of the six lines a side the nearest is shown and the other five are hidden, which is why the
  // realistic picture counts two level lines and not twelve.
  for (int i = 0; i < 6; ++i) book.Line(98.0f - 0.5f * i, 0x64C800, i == 0 ? 0 : 1);
  for (int i = 0; i < 6; ++i) book.Line(102.0f + 0.5f * i, 0x6400C8, i == 0 ? 0 : 1);
  const double first = bars.front().date_time, last = bars.back().date_time + 1.0;
  struct Band {
    float first, second;
    bool buy;
    const char* text;
  };
  const Band bands[] = {{97.5f, 98.25f, true, "60%[12/20]"},
                        {103.25f, 102.5f, false, "45%[9/20]"},
                        {99.5f, 100.25f, true, "B @99.50-100.25 25%[5/20]"}};
  for (const Band& b : bands) {
    book.Zone(b.second, b.first, first, last, 0xFFFFFF, b.buy ? 0x7FFF9F : 0x5B5BFF);
    book.Label(b.second + 0.25f, b.text);
  }
}

#ifdef CZ_RSVG_CONVERT
// Converts the picture in a folder of its own in the temporary folder, removed afterwards.
bool ConvertToPng(const std::string& svg, const std::string& stem) {
  // mkdtemp replaces the six X's in place with a unique ending. The string must therefore be
  // writable and is the folder's real name afterwards; tests running side by side do not share a
  // folder.
  std::string folder = ::testing::TempDir() + "corvane-picture-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return false;
  const std::string svg_path = folder + "/" + stem + ".svg";
  const std::string png_path = folder + "/" + stem + ".png";
  // The stream is a temporary and is closed at the end of this statement, so the whole picture is
  // on disk before the converter starts.
  std::ofstream(svg_path, std::ios::binary) << svg;
  const std::string command =
      std::string(CZ_RSVG_CONVERT) + " -o '" + png_path + "' '" + svg_path + "' 2>/dev/null";
  bool converted = std::system(command.c_str()) == 0;
  if (converted) {
    // Opened at its end, the file reports its size as the position. A converter that exits with 0
    // but leaves no file or a nearly empty one is thus counted as failed.
    std::ifstream png(png_path, std::ios::binary | std::ios::ate);
    converted = png.good() && png.tellg() > 1000;
  }
  // With an error code remove_all reports a failure instead of throwing, and the result of the
  // conversion stands even if the folder cannot be removed.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return converted;
}
#endif

TEST(ChartPictureRealistic, PicturesAreReadByAnSvgReader) {
#ifndef CZ_RSVG_CONVERT
  GTEST_SKIP() << "rsvg-convert was not found when the tests were configured";
#else
  const std::vector<sim::Bar> bars = RandomWalk();
  Book chart;
  FillRealistic(chart, bars);
  const std::string svg = Render(chart, bars, "Chart 1 - XYZ");
  EXPECT_EQ(Count(svg, "class=\"level\""), 2u);
  EXPECT_EQ(Count(svg, "class=\"zone\""), 3u);
  EXPECT_EQ(Count(svg, "class=\"label\""), 3u);
  EXPECT_TRUE(ConvertToPng(svg, "chart_picture_realistic"));

  // The copy chart: no bars, the same zones and the shown lines.
  Book copy(2);
  FillRealistic(copy, bars);
  EXPECT_TRUE(ConvertToPng(Render(copy, {}, "Chart 2 - copy"), "chart_picture_copy"));

  // Hostile texts and values.
  Book hostile;
  // Markup characters, a control byte, a byte that is not UTF-8 and the end mark of a CDATA
  // section in one label. A strict XML parser refuses the whole document if one of them gets
  // through raw.
  hostile.Label(100.0f, "<&>\"'\x01\xFF]]>");
  hostile.Line(std::numeric_limits<float>::quiet_NaN(), 0x64C800);
  hostile.Zone(1e9f, -1e9f, -1.0, 1e300, kNoColor, kNoColor);
  EXPECT_TRUE(ConvertToPng(Render(hostile, {}, "<title>&\xFF"), "chart_picture_hostile"));
#endif
}

}  // namespace
}  // namespace corvane::runner
