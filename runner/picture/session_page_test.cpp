// session_page_test.cpp - tests of the session page: one file that travels alone (pictures
// inline with ids of their own, nothing loaded from anywhere), the log escaped and in order,
// the filter per trader, and the table of each zone answer.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include "runner/picture/session_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/picture/chart_picture.h"
#include "runner/picture/picture_book.h"
#include "runner/picture/picture_text.h"

namespace corvane::runner {
namespace {

using namespace picture_test;  // NOLINT(google-build-using-namespace): the picture helpers

// Draws one small picture for a page to carry. The title ends up in the picture's own title
// element, which is what ThePageTravelsAlone searches for to tell the pictures apart. The book
// stays in scope until the picture is rendered.
std::string ChartSvg(const std::string& title) {
  Book book;
  book.Line(100.0f, 0x64C800);
  book.Zone(99.0f, 99.5f, kMonday, kMonday + 1, 0xFFFFFF, 0x7FFF9F);
  book.Label(99.25f, "60%[12/20]");
  ChartPicture picture;
  picture.title = title;
  picture.bars = HourlyBars({99.0f, 101.0f});
  picture.drawings = book.drawings();
  return RenderChartSvg(picture);
}

TEST(SessionPage, ThePageTravelsAlone) {
  SessionPage page;
  page.title = "Session";
  page.traders = {"ana", "ben"};
  // Three pictures for two traders, so ids numbered per trader would collide. The first caption
  // holds markup, which must come out escaped further down.
  page.charts = {{"ana", "ana - chart 1 <b>", ChartSvg("ana")},
                 {"ben", "ben - chart 1", ChartSvg("ben")},
                 {"ben", "ben - chart 2", ChartSvg("ben 2")}};
  const std::string html = RenderSessionHtml(page);
  // Every picture inline, in order, without its XML declaration.
  EXPECT_EQ(Count(html, "<svg "), 3u);
  // An XML declaration is valid only at the very start of an XML document; in the middle of HTML
  // it would be parsed as a broken comment.
  EXPECT_EQ(html.find("<?xml"), std::string::npos);
  // The closing tag is part of the search, so "ben" cannot match the title "ben 2".
  EXPECT_LT(html.find("<title>ana</title>"), html.find("<title>ben</title>"));
  EXPECT_LT(html.find("<title>ben</title>"), html.find("<title>ben 2</title>"));
  // Ids are the picture's own, and every reference names one of them.
  for (const char* id : {"plot-area-1", "plot-area-2", "plot-area-3"}) {
    // The pictures are rendered by separate calls that know nothing of one another, yet share one
    // document here. With a repeated id, url(#...) would resolve to the first element that has it,
    // and a later picture would use the plot area of an earlier one. The closing quote keeps
    // plot-area-1 from matching a longer number.
    EXPECT_EQ(Count(html, std::string("id=\"") + id + "\""), 1u) << id;
    EXPECT_EQ(Count(html, std::string("url(#") + id + ")"), 1u) << id;
  }
  // Three references in all, with one already found for each of the three ids, leaves no room for
  // a reference to some other id.
  EXPECT_EQ(Count(html, "url(#"), 3u);
  // Nothing refers outside the page.
  for (const char* outside : {"<img", "<script", "<link", "<iframe", "<object",
                              "src=", "href=", "@import", "http://", "https://"}) {
    // The search for the two address schemes also rules out an xmlns attribute on the inlined
    // pictures, since the SVG namespace is itself written as a web address. HTML parsers put svg
    // elements in that namespace without it.
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  // The content security policy backs up the searches above: a kind of load that has no directive
  // of its own is refused by the browser.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(html.find("ana - chart 1 &lt;b&gt;"), std::string::npos);
  EXPECT_TRUE(IsValidUtf8(html));
}

TEST(SessionPage, LogIsEscapedInOrderAndShownLinesStandOut) {
  SessionPage page;
  page.title = "Run <1> & \"two\"";
  // The fields are the time, the trader, the text and show_log; zone_filter stays at -1. The third
  // text holds a line break and the byte FF, which never occurs in valid UTF-8. It has the records
  // of a zone answer but not the words "ZONE DATA RESPONSE: ", so it must get no table.
  page.log = {{1000, "", "Corvane Zones started", false},
              {2500, "", "Error starting HTTP request: <b>", true},
              {3000, "", "answer\nB^1.1^1.2^0^12^20^60:\xFF", false}};
  const std::string html = RenderSessionHtml(page);
  // Searching backwards from position 0 can match only at position 0, so this tests how the page
  // starts.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<title>Run &lt;1&gt; &amp; &quot;two&quot;</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Run &lt;1&gt; &amp; &quot;two&quot;</h1>"), std::string::npos);
  // The class follows show_log, set on one line of the three. With no traders the attribute ends
  // right after that word; a page with traders adds a class such as t0.
  EXPECT_EQ(Count(html, "<li class=\"shown\">"), 1u);
  EXPECT_EQ(Count(html, "<li class=\"info\">"), 2u);
  const size_t started = html.find("Corvane Zones started");
  const size_t error = html.find("Error starting HTTP request: &lt;b&gt;");
  // The byte FF becomes the replacement character U+FFFD, which is EF BF BD in UTF-8, while the
  // line break stays as it was.
  const size_t answer = html.find("answer\nB^1.1^1.2^0^12^20^60:\xEF\xBF\xBD");
  ASSERT_NE(started, std::string::npos);
  ASSERT_NE(error, std::string::npos);
  ASSERT_NE(answer, std::string::npos);
  EXPECT_LT(started, error);
  EXPECT_LT(error, answer);
  const size_t shown = html.find("<li class=\"shown\">");
  // The item opens after the first text and before the second, so the class sits on the line that
  // had show_log set and not on a neighbour.
  EXPECT_LT(shown, error);
  EXPECT_GT(shown, started);
  // 2500 ms is written as seconds with three decimals. The bracket in front makes sure that the
  // number starts there.
  EXPECT_NE(html.find(">2.500</span>"), std::string::npos) << "the session time";
  EXPECT_NE(html.find("3 lines; 1 brought the log up"), std::string::npos);
  // The second log text brought in a b tag, so finding none shows that it was escaped wherever the
  // page repeats it.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<table"), std::string::npos) << "no zone answer, no table";
  EXPECT_TRUE(IsValidUtf8(html));
}

TEST(SessionPage, EmptyPageSaysSo) {
  const std::string html = RenderSessionHtml(SessionPage{});
  EXPECT_NE(html.find("No pictures."), std::string::npos);
  EXPECT_NE(html.find("The log is empty."), std::string::npos);
  EXPECT_EQ(html.find("type=\"radio\""), std::string::npos) << "no filter for one trader";
  // The closing tag and its newline are 8 characters, so a last match at size minus 8 means that
  // nothing follows them.
  EXPECT_EQ(html.rfind("</html>\n"), html.size() - 8);
}

TEST(SessionPage, EachTradersLinesCanBeShownAlone) {
  SessionPage page;
  // The second name has a dot, which would start a class in a CSS selector. Classes and ids
  // therefore go by the trader's position (t0, t1, who-1), and the name appears just as text.
  page.traders = {"ana", "b.e-n_2"};
  page.charts = {{"ana", "ana", ChartSvg("a")}, {"b.e-n_2", "ben", ChartSvg("b")}};
  page.log = {{0, "ana", "one", false}, {0, "b.e-n_2", "two", true}, {1, "ana", "three", false}};
  const std::string html = RenderSessionHtml(page);
  EXPECT_EQ(Count(html, "type=\"radio\""), 3u) << "everyone, and each trader";
  EXPECT_NE(html.find("id=\"who-all\" checked"), std::string::npos);
  EXPECT_EQ(Count(html, "<li class=\"info t0\">"), 2u);
  EXPECT_EQ(Count(html, "<li class=\"shown t1\">"), 1u);
  EXPECT_EQ(Count(html, "<figure class=\"t0\">"), 1u);
  EXPECT_EQ(Count(html, "<figure class=\"t1\">"), 1u);
  // The ~ combinator reaches only later siblings, so the radio buttons must stand before .layout
  // under the same parent. Moving them inside it would stop the filter from working without any
  // error.
  EXPECT_NE(html.find("#who-1:checked~.layout ol.log li:not(.t1){display:none}"),
            std::string::npos);
  EXPECT_NE(html.find("<label for=\"who-1\">b.e-n_2</label>"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"who-name\">b.e-n_2</span>"), std::string::npos);
}

TEST(SessionPage, EachZoneAnswerComesWithATableOfItsZones) {
  // One answer and the table expected for it. The cells of a row are the side, the price range,
  // the count, the total, the share and the state against the filter.
  struct Case {
    const char* name;
    std::string text;
    int filter;
    std::vector<std::string> rows;  // the cells of each row, joined by "|"
  };
  // In B^111.00^110.00^0^12^20^60 the field after the two prices is skipped, so "x" there does no
  // harm. The lower price comes first in the range. A share of 20 at a filter of 20 is shown, as
  // only less is filtered. Separators in a row count as one: b^^2^1^0^1 gives prices 2 and 1 and
  // count 1, and the missing total and share read as 0. The share is taken as sent, not worked
  // out: 7 of 8 stays 9%.
  const Case cases[] = {
      {"two zones, one below the filter",
       "ZONE DATA RESPONSE: B^111.00^110.00^0^12^20^60:S^116.00^117.00^0^3^20^15:",
       20,
       {"buy|110.00 &#8211; 111.00|12|20|60%|shown",
        "sell|116.00 &#8211; 117.00|3|20|15%|filtered (below 20%)"}},
      {"a zone at the filter is shown",
       "ZONE DATA RESPONSE: S^1.5^1.25^x^5^25^20",
       20,
       {"sell|1.25 &#8211; 1.50|5|25|20%|shown"}},
      {"separators in a row, short and odd records",
       "ZONE DATA RESPONSE: ::b^^2^1^0^1:S^3:<i>^4^5^6^7^8^9:",
       5,
       {"b|1.00 &#8211; 2.00|1|0|0%|filtered (below 5%)",
        "sell|0.00 &#8211; 3.00|0|0|0%|filtered (below 5%)",
        "&lt;i&gt;|4.00 &#8211; 5.00|7|8|9%|shown"}},
      {"the filter unknown",
       "ZONE DATA RESPONSE: B^2^1^0^1^2^50:",
       -1,
       {"buy|1.00 &#8211; 2.00|1|2|50%|?"}},
      {"an answer without zones", "ZONE DATA RESPONSE: ", 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPage page;
    page.log = {{0, "", c.text, false, c.filter}};
    const std::string html = RenderSessionHtml(page);
    // An answer without zones gets a sentence in place of a table, so there are no rows to walk
    // through.
    if (c.rows.empty()) {
      EXPECT_NE(html.find("No zones in this answer."), std::string::npos);
      continue;
    }
    const size_t table = html.find("<table class=\"zones\">");
    ASSERT_NE(table, std::string::npos);
    // The prefix is 20 characters long, so 25 take in the start of the records too, yet stop
    // before the "<i>" of the third case, which the page writes escaped.
    EXPECT_LT(html.find(c.text.substr(0, 25)), table) << "the raw text first";
    // Counts rows that have a class, so a heading row must go without one.
    EXPECT_EQ(Count(html, "<tr class=\""), c.rows.size());
    size_t at = table;
    for (const std::string& row : c.rows) {
      std::string cells;
      for (size_t from = 0; from <= row.size();) {
        const size_t bar = std::min(row.find('|', from), row.size());
        cells +=
            (cells.empty() ? "" : "</td><td") + std::string(">") + row.substr(from, bar - from);
        from = bar + 1;
      }
      // Compare the cell texts only: drop the attributes of the <td>s.
      std::string found;
      // Starting one past the last match moves on to the next row, so the rows must stand in the
      // expected order.
      at = html.find("<tr class=\"", at + 1);
      ASSERT_NE(at, std::string::npos) << row;
      const std::string tr = html.substr(at, html.find("</tr>", at) - at);
      for (size_t td = tr.find("<td"); td != std::string::npos; td = tr.find("<td", td + 1)) {
        const size_t begin = tr.find('>', td) + 1;
        found += (found.empty() ? "" : "|") + tr.substr(begin, tr.find("</td>", begin) - begin);
      }
      EXPECT_EQ(found, row);
      // Looks at the whole markup of the row, attributes included, so the row's class cannot say
      // "filtered" while its state cell says "shown", or the reverse.
      EXPECT_EQ(tr.find("filtered") != std::string::npos,
                row.find("filtered") != std::string::npos);
    }
  }
}

TEST(SessionPage, AnAnswerLikeTheOneBeforeIsNotTabledAgain) {
  const std::string answer = "ZONE DATA RESPONSE: B^111.00^110.00^0^12^20^60:";
  SessionPage page;
  page.traders = {"ana", "ben"};
  page.log = {{7000, "ana", answer, false, 20},                       // a table
              {7000, "ben", answer, false, 20},                       // a table: another trader
              {23000, "ana", answer, false, 20},                      // the same as at 7 s
              {39000, "ana", answer, false, 70},                      // another filter: a table
              {55000, "ana", answer + "S^1^2^0^1^2^50:", false, 70},  // other zones: a table
              {71000, "ana", answer, false, 70}};  // not the one right before: a table
  const std::string html = RenderSessionHtml(page);
  // Six answers less one repeat. An answer is compared with the one right before it from the same
  // trader, and both the zones and the filter must match. The last line repeats the zones and
  // filter of the fourth, but the fifth stands between them, so it is tabled again.
  EXPECT_EQ(Count(html, "<table class=\"zones\">"), 5u);
  EXPECT_EQ(Count(html, "The same zones as the answer at 7.000."), 1u);
  EXPECT_LT(html.find("23.000"), html.find("The same zones"));
}

}  // namespace
}  // namespace corvane::runner

namespace corvane::runner {
namespace {

// The text between the first `from` after `after` and the next `to`.
std::string Between(const std::string& text, const std::string& after, const std::string& from,
                    const std::string& to) {
  // The result includes `from` but not `to`. If `after` is missing, the inner search gives npos,
  // the outer one then finds nothing, and the result is empty. If only `to` is missing, the rest
  // of the text is returned.
  const size_t start = text.find(from, text.find(after));
  if (start == std::string::npos) return "";
  return text.substr(start, text.find(to, start) - start);
}

// A trade report reaches the log as two lines, its name and then its records, while an answer has
// both on one line. A case therefore lists its lines in order, and the table is looked for after
// the last.
TEST(SessionPage, TradeReportsAndTheirAnswersAreTabled) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> cells;  // each must stand in a cell of the table after the last line
    bool table;
  };
  // An order that cannot be read leaves an empty cell after the second time, rather than dropping
  // the fill. In the answer, the last field decides the state: T^0^1 is acknowledged and T^2^0 is
  // not.
  const Case cases[] = {
      {"a fill with its order",
       {"TRADE DATA REQUEST:",
        ":T^2^59^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^31^7^abc^def:"},
       {"<td>2</td><td>59</td>", "<td>98.50</td>", "<td>20240308140509</td>",
        "<td>abc</td><td>def</td>"},
       true},
      {"a fill whose order cannot be read",
       {"TRADE DATA REQUEST:", ":T^0^3^1^0^0^5.00^1.00^0.00^20240308140509^20240308140510^:"},
       {"<td>0</td><td>3</td>", "<td>20240308140510</td><td></td>"},
       true},
      {"a report with nothing to send", {"TRADE DATA REQUEST:", ":"}, {}, false},
      {"a zone data request's text is no trade report",
       {"ZONE DATA REQUEST:", ":B^111.50:S^115.50:P^113.50:M^XYZ:V^003:"},
       {},
       false},
      {"an answer acknowledging two fills",
       {"TRADE DATA RESPONSE: T^0^1:T^2^0:"},
       {"<td>0</td><td>1</td><td class=\"state\">acknowledged</td>",
        "<td>2</td><td>0</td><td class=\"state\">not acknowledged</td>"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPage page;
    for (const std::string& line : c.lines) page.log.push_back(PageLogLine{1000, "", line});
    const std::string html = RenderSessionHtml(page);
    // The line is searched for in its escaped form, as the page holds it. Where no table follows,
    // Between returns an empty text, which the next check reads as no table.
    const std::string table =
        Between(html, Escape(c.lines.back(), true, 20000), "<table", "</table>");
    EXPECT_EQ(table.find("trades") != std::string::npos, c.table) << table;
    for (const std::string& cell : c.cells) EXPECT_NE(table.find(cell), std::string::npos) << cell;
  }
}

TEST(SessionPage, TheCrowdOverTimeShowsEachTradersAnswersInOrder) {
  SessionPage page;
  page.traders = {"ana", "ben"};
  // Every answer is given a filter of 20, so the zone of 10% falls below it while those of 50% and
  // more do not.
  const auto answer = [](int64_t t, const char* trader, const std::string& zones) {
    return PageLogLine{t, trader, "ZONE DATA RESPONSE: " + zones, false, 20};
  };
  // Both traders send the same zones at 7 s. Since repeats are judged per trader, ben's answer
  // must still get its column.
  page.log = {answer(7000, "ana", "B^111.00^110.00^0^1^2^50:"),
              answer(7000, "ben", "B^111.00^110.00^0^1^2^50:"),
              answer(23000, "ana", "B^111.00^110.00^0^2^3^66:S^116.00^115.00^0^1^3^10:"),
              answer(39000, "ana", "B^111.00^110.00^0^2^3^66:S^116.00^115.00^0^1^3^10:"),
              answer(55000, "ana", "B^112.00^111.00^0^3^3^100:")};
  const std::string html = RenderSessionHtml(page);
  const size_t section = html.find("<h2>The crowd over time</h2>");
  ASSERT_NE(section, std::string::npos);
  EXPECT_LT(html.find("class=\"charts\""), section);
  EXPECT_LT(section, html.find("<h2>Message log</h2>"));
  const std::string ana = Between(html, "<figcaption>ana</figcaption>", "<svg", "</svg>");
  const std::string ben = Between(html, "<figcaption>ben</figcaption>", "<svg", "</svg>");
  // ana: 7 s, 23 s and 55 s (39 s is like 23 s), in order; ben: 7 s.
  EXPECT_EQ(Count(ana, "class=\"history-answer\""), 3u);
  EXPECT_LT(ana.find("data-t=\"7000\""), ana.find("data-t=\"23000\""));
  EXPECT_LT(ana.find("data-t=\"23000\""), ana.find("data-t=\"55000\""));
  EXPECT_EQ(ana.find("data-t=\"39000\""), std::string::npos);
  const std::string note = "3 of 4 answers: those like the one before left out";
  EXPECT_NE(ana.find(note), std::string::npos);
  // The width is read from the svg's opening tag alone, not from a shape inside it. The note has
  // 50 characters, so the picture must be at least 52 + 320 = 372 wide.
  EXPECT_GE(std::stod(Attr(ana.substr(0, ana.find('>') + 1), "width")), 52 + 6.4 * note.size())
      << "the note under the columns fits the picture";
  EXPECT_EQ(Count(ben, "class=\"history-answer\""), 1u);
  // A zone under the trader's filter is an outline; the denser, the larger the share.
  EXPECT_NE(ana.find("data-percent=\"10\" x="), std::string::npos);
  // Cuts out the attributes of that one zone, from its share up to its title, so that the fill of
  // a neighbouring zone cannot satisfy the check.
  const std::string filtered = Between(ana, "data-percent=\"10\"", "data-percent", "<title>");
  EXPECT_NE(filtered.find("fill=\"none\""), std::string::npos) << filtered;
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(SessionPage, TheLayoutFollowsTheWindow) {
  // Charts side by side where two of 640 pixels fit; the log beside them only from 1800 pixels
  // (under them otherwise, where its tables have the page's width); in a window under 900 pixels
  // a chart keeps its own size and scrolls sideways, opening at its right end.
  const std::string html = RenderSessionHtml(SessionPage{});
  // The rules are matched as exact text, so a change of spacing in the style sheet fails here too.
  // min(100%,640px) keeps a column from being wider than a narrow window, and minmax(0,1fr) lets a
  // column shrink below the width of its content, so that a wide table scrolls in its own box
  // instead of stretching the page.
  for (const char* rule :
       {".charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,640px),1fr))",
        ".layout{display:grid;grid-template-columns:minmax(0,1fr);",
        "@media (min-width:1800px){.layout{grid-template-columns:minmax(0,1fr) minmax(600px,32%)}",
        "@media (max-width:900px){body{padding:10px}figure{overflow-x:auto}.charts figure "
        "svg{width:auto;max-width:none}.charts figure{direction:rtl}",
        ".table-box{overflow-x:auto"}) {
    EXPECT_NE(html.find(rule), std::string::npos) << rule;
  }
  // The charts and the crowd over time make one column, the log the other.
  SessionPage page;
  // A single zone answer is enough to bring up the crowd over time, even with no traders named.
  page.log = {PageLogLine{7000, "", "ZONE DATA RESPONSE: B^111.00^110.00^0^1^2^50:"}};
  const std::string with_log = RenderSessionHtml(page);
  const size_t main = with_log.find("<div class=\"main\">");
  ASSERT_NE(main, std::string::npos);
  EXPECT_LT(main, with_log.find("class=\"charts\""));
  EXPECT_LT(with_log.find("class=\"charts\""), with_log.find("class=\"history\""));
  // The div must close right before the log panel opens. This makes the two siblings, which the
  // grid of .layout needs to set them out as its two columns.
  EXPECT_LT(with_log.find("class=\"history\""),
            with_log.find("</div>\n<section class=\"log-panel\""));
}

}  // namespace
}  // namespace corvane::runner
