// session_page.cpp - the session page: one HTML file that travels alone.
//
// Part of the session runner; changed by whoever maintains it.
//
// The page holds every picture as inline SVG (each picture's ids get the picture's number, so
// that two pictures never share one), its CSS in a <style> element, and no script, image, font,
// link or address of any kind; a Content-Security-Policy forbids loading anything. Charts stand
// side by side in a grid whose columns follow the window's width (two from about 1300 pixels);
// the message log stands under them, and beside them in a window of 1800 pixels or more, and
// scrolls on its own. In a window under 900 pixels a chart keeps its own size (its text stays
// readable) and scrolls sideways, opening at its right end: the last bars, the labels and the
// price tags. Under the charts, the crowd over time: each trader's zone
// answers in order, a column each (crowd_history.h). A row of radio buttons above the log shows the
// lines of one trader or of all (CSS :checked rules, no script); the chart of the chosen trader
// is outlined. Every line that holds a zone answer ("ZONE DATA RESPONSE: ...") is followed by a
// table of its zones: side, range, count, total, percent and whether the trader's "Zone Filter
// (%)" in force then shows it on the chart; an answer like the trader's one before it says so
// instead of repeating the table, so that the page of a long session stays small. A trade data
// report (the data text after "TRADE DATA REQUEST:") gets a table of its fills, a trade data
// answer one of the fills it acknowledges.
#include "runner/picture/session_page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "protocol/zone_protocol.h"
#include "runner/picture/answer_numbers.h"
#include "runner/picture/crowd_history.h"
#include "runner/picture/picture_text.h"

namespace corvane::runner {

namespace {

constexpr std::string_view kZoneAnswer = "ZONE DATA RESPONSE: ";

constexpr const char* kPageStyle =
    R"(*{box-sizing:border-box}
body{font-family:"DejaVu Sans",Verdana,sans-serif;margin:0;padding:16px 20px;color:#202428;background:#F4F5F7}
h1{font-size:21px;margin:0 0 4px}
p.about{margin:0 0 12px;color:#5A6068;font-size:13px;max-width:70em}
h2{font-size:16px;margin:0 0 8px}
.layout{display:grid;grid-template-columns:minmax(0,1fr);gap:16px;align-items:start}
.main{min-width:0}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,640px),1fr));gap:12px}
figure{margin:0;background:#FFFFFF;border:1px solid #D5D8DC;padding:6px}
figure svg{display:block;width:100%;height:auto}
figcaption{font-size:12px;color:#5A6068;margin-top:3px}
.log-panel{background:#FFFFFF;border:1px solid #D5D8DC;padding:8px;max-height:85vh;overflow:auto}
.history{background:#FFFFFF;border:1px solid #D5D8DC;padding:8px;margin:0 0 16px}
.history .multiples{display:flex;flex-wrap:wrap;gap:8px 24px;align-items:flex-start}
.history figure{border:none;padding:0;margin:0;overflow-x:auto;max-width:100%}
.history svg{display:block;width:auto;height:auto;max-width:none}
.table-box{overflow-x:auto;max-width:100%}
.filter{font-size:13px;margin:0 0 6px;display:flex;flex-wrap:wrap;gap:4px 6px;align-items:center}
.filter label{border:1px solid #C4C8CE;border-radius:10px;padding:1px 8px;cursor:pointer;background:#F4F5F7}
input.who{position:absolute;opacity:0;pointer-events:none}
ol.log{font-family:"DejaVu Sans Mono",monospace;font-size:12px;list-style:none;padding:0;margin:0}
ol.log li{white-space:pre-wrap;overflow-wrap:anywhere;padding:2px 4px;border-bottom:1px solid #EEF0F2}
ol.log li.shown{font-weight:bold;color:#9A1B1B;background:#FDECEC}
.time{color:#8A9096;font-weight:normal}
.who-name{display:inline-block;min-width:3.2em;color:#1F3A5F;font-weight:bold}
.mark{color:#C62828}
table.zones{border-collapse:collapse;margin:3px 0 2px 0;font-size:11px;white-space:normal}
table.zones th,table.zones td{border:1px solid #D5D8DC;padding:1px 6px;text-align:right;white-space:nowrap;overflow-wrap:normal}
table.zones td.state,table.zones th.state{text-align:left}
table.zones th{background:#F4F5F7;font-weight:normal;color:#5A6068}
table.zones td.side{text-align:left}
tr.buy td.side{color:#0B7A3B}
tr.sell td.side{color:#A0105E}
tr.filtered td{color:#8A9096}
p.note{color:#5A6068;font-size:13px;margin:4px 0}
@media (min-width:1800px){.layout{grid-template-columns:minmax(0,1fr) minmax(600px,32%)}.log-panel{position:sticky;top:8px;max-height:calc(100vh - 16px)}}
@media (max-width:900px){body{padding:10px}figure{overflow-x:auto}.charts figure svg{width:auto;max-width:none}.charts figure{direction:rtl}.charts figure>*{direction:ltr}})";

std::string TimeText(int64_t t_ms) {
  if (t_ms < 0) return "&#8211;";  // not known
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(t_ms / 1000),
                static_cast<long long>(t_ms % 1000 < 0 ? -(t_ms % 1000) : t_ms % 1000));
  return text;
}

// The picture without its XML declaration and namespace, its ids made its own with `suffix`.
std::string InlineSvg(std::string svg, const std::string& suffix) {
  if (svg.rfind("<?xml", 0) == 0) svg.erase(0, svg.find('\n') + 1);
  // Inside HTML an <svg> is SVG without its namespace attribute.
  const std::string xmlns = " xmlns=\"http://www.w3.org/2000/svg\"";
  if (const size_t at = svg.find(xmlns); at != std::string::npos) svg.erase(at, xmlns.size());
  for (const std::string& from : {std::string("id=\""), std::string("url(#")}) {
    for (size_t at = svg.find(from); at != std::string::npos; at = svg.find(from, at + 1)) {
      const size_t end = svg.find_first_of("\")", at + from.size());
      if (end == std::string::npos) break;
      svg.insert(end, suffix);
    }
  }
  return svg;
}

int TraderIndex(const SessionPage& page, const std::string& trader) {
  const auto it = std::find(page.traders.begin(), page.traders.end(), trader);
  return it == page.traders.end() ? -1 : static_cast<int>(it - page.traders.begin());
}

std::string ZoneTable(const std::vector<AnswerZone>& zones, int filter) {
  if (zones.empty()) return "<p class=\"note\">No zones in this answer.</p>";
  std::string html =
      "<table class=\"zones\"><tr><th>side</th><th>range</th><th>count</th><th>total</th>"
      "<th>percent</th><th class=\"state\">on the chart</th></tr>";
  for (const AnswerZone& zone : zones) {
    const bool buy = zone.side == "B", sell = zone.side == "S";
    const double low = std::min(zone.first_price, zone.second_price);
    const double high = std::max(zone.first_price, zone.second_price);
    std::string state = "?";
    bool filtered = false;
    if (filter >= 0) {
      filtered = zone.percent < filter;
      state = filtered ? "filtered (below " + Int(filter) + "%)" : "shown";
    }
    html += std::string("<tr class=\"") +
            (buy    ? "buy"
             : sell ? "sell"
                    : "other") +
            (filtered ? " filtered" : "") + "\"><td class=\"side\">" +
            (buy    ? "buy"
             : sell ? "sell"
                    : Escape(zone.side, false, 40)) +
            "</td><td>" + Fixed(low, 2) + " &#8211; " + Fixed(high, 2) + "</td><td>" +
            Int(zone.count) + "</td><td>" + Int(zone.total) + "</td><td>" + Int(zone.percent) +
            "%</td><td class=\"state\">" + state + "</td></tr>";
  }
  html += "</table>";
  return html;
}

constexpr std::string_view kTradeAnswer = "TRADE DATA RESPONSE: ";

// The fields of a record, empty ones kept.
std::vector<std::string_view> FieldsOf(std::string_view record) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  for (size_t at = record.find(protocol::kFieldSeparator); at != std::string_view::npos;
       at = record.find(protocol::kFieldSeparator, from)) {
    fields.push_back(record.substr(from, at - from));
    from = at + 1;
  }
  if (from < record.size()) fields.push_back(record.substr(from));
  return fields;
}

std::string Cell(std::string_view text) {
  return "<td>" + Escape(text, false, 60) + "</td>";
}

// A trade data report's fills ("T^slot^index^...:"), one row each; "" when it holds none.
std::string TradeReportTable(std::string_view data) {
  static const char* const kHeads[] = {"slot",           "fill",
                                       "integer 1",      "integer 2",
                                       "integer 3",      "number 1",
                                       "number 2",       "number 3",
                                       "date-time",      "second date-time",
                                       "order",          "order's integer",
                                       "order's text 2", "order's text 1"};
  std::string rows;
  protocol::Splitter records(data, protocol::kRecordSeparator);
  for (std::string_view record = records.Next(); !record.empty(); record = records.Next()) {
    const std::vector<std::string_view> fields = FieldsOf(record);
    if (fields.empty() || fields[0] != "T") continue;
    rows += "<tr>";
    for (size_t i = 1; i < std::size(kHeads) + 1; ++i)
      rows += Cell(i < fields.size() ? fields[i] : "");
    rows += "</tr>";
  }
  if (rows.empty()) return "";
  std::string html = "<div class=\"table-box\"><table class=\"zones trades\"><tr>";
  for (const char* head : kHeads) html += std::string("<th>") + head + "</th>";
  return html + "</tr>" + rows + "</table></div>";
}

// A trade data answer's acknowledgements ("T^slot^flag:"), one row each.
std::string TradeAnswerTable(std::string_view answer) {
  std::string rows;
  protocol::Splitter records(answer, protocol::kRecordSeparator);
  for (std::string_view record = records.Next(); !record.empty(); record = records.Next()) {
    const std::vector<std::string_view> fields = FieldsOf(record);
    if (fields.empty() || fields[0] != "T") continue;
    const bool acknowledged = fields.size() > 2 && fields[2] == "1";
    rows += "<tr>" + Cell(fields.size() > 1 ? fields[1] : "") +
            Cell(fields.size() > 2 ? fields[2] : "") + "<td class=\"state\">" +
            (acknowledged ? "acknowledged" : "not acknowledged") + "</td></tr>";
  }
  if (rows.empty()) return "<p class=\"note\">No fill acknowledged in this answer.</p>";
  return "<div class=\"table-box\"><table class=\"zones trades\"><tr><th>slot</th><th>flag</th>"
         "<th class=\"state\">the fill</th></tr>" +
         rows + "</table></div>";
}

// The crowd over time: each trader's zone answers in order (the one trader's, alone).
std::string CrowdOverTime(const SessionPage& page) {
  std::vector<std::string> who = page.traders;
  if (who.empty()) who.push_back("");
  std::string html;
  for (const std::string& trader : who) {
    std::vector<TimedAnswer> answers;
    for (const PageLogLine& line : page.log) {
      if (line.trader != trader || line.text.rfind(kZoneAnswer, 0) != 0) continue;
      answers.push_back(TimedAnswer{line.t_ms, line.zone_filter,
                                    ZonesOfAnswer(line.text.substr(kZoneAnswer.size()))});
    }
    const std::string svg = CrowdHistorySvg(answers);
    if (svg.empty()) continue;
    html += "<figure><figcaption>" +
            (trader.empty() ? std::string("The zone answers") : Escape(trader, false, 40)) +
            "</figcaption>\n" + svg + "</figure>\n";
  }
  if (html.empty()) return "";
  return "<section class=\"history\" aria-label=\"The crowd over time\">\n<h2>The crowd over "
         "time</h2>\n"
         "<p class=\"note\">Each zone answer a column, in the order they came (seconds from the "
         "start): buy zones green, sell zones red, the denser "
         "the "
         "larger the share of traders; a zone the trader's filter kept off the chart is an "
         "outline.</p>\n<div class=\"multiples\">\n" +
         html + "</div>\n</section>\n";
}

}  // namespace

std::vector<AnswerZone> ZonesOfAnswer(const std::string& answer) {
  std::vector<AnswerZone> zones;
  protocol::Splitter records(answer, protocol::kRecordSeparator);
  for (std::string_view record = records.Next(); !record.empty(); record = records.Next()) {
    const protocol::ZoneRecordFields fields = protocol::SplitZoneRecord(record);
    zones.push_back(
        AnswerZone{std::string(fields.side), ReadDecimalField(fields.first_price),
                   ReadDecimalField(fields.second_price), ReadWholeNumberField(fields.count),
                   ReadWholeNumberField(fields.total), ReadWholeNumberField(fields.percent)});
  }
  return zones;
}

std::string RenderSessionHtml(const SessionPage& page) {
  const std::string title = Escape(page.title);
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:; script-src 'none'; connect-src 'none'; "
      "object-src 'none'; base-uri 'none'; form-action 'none'\">\n";
  html += "<title>" + title + "</title>\n<style>\n" + std::string(kPageStyle) + "\n";
  // The filter: one rule per trader.
  for (size_t i = 0; i < page.traders.size(); ++i) {
    const std::string n = Int(static_cast<int64_t>(i));
    html += "#who-" + n + ":checked~.layout ol.log li:not(.t" + n + "){display:none}\n";
    html += "#who-" + n + ":checked~.layout figure.t" + n + "{outline:3px solid #1F3A5F}\n";
    html += "#who-" + n + ":checked~.layout label[for=who-" + n +
            "]{background:#1F3A5F;color:#FFFFFF;border-color:#1F3A5F}\n";
  }
  if (!page.traders.empty()) {
    html +=
        "#who-all:checked~.layout label[for=who-all]{background:#1F3A5F;color:#FFFFFF;"
        "border-color:#1F3A5F}\n";
  }
  html += "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
  if (!page.description.empty()) {
    html += "<p class=\"about\">" + Escape(page.description, false, 2000) + "</p>\n";
  }
  if (!page.traders.empty()) {
    html += "<input type=\"radio\" class=\"who\" name=\"who\" id=\"who-all\" checked>\n";
    for (size_t i = 0; i < page.traders.size(); ++i) {
      html += "<input type=\"radio\" class=\"who\" name=\"who\" id=\"who-" +
              Int(static_cast<int64_t>(i)) + "\">\n";
    }
  }
  html +=
      "<div class=\"layout\">\n<div class=\"main\">\n<section class=\"charts\" "
      "aria-label=\"Charts\">\n";
  if (page.charts.empty()) html += "<p class=\"note\">No pictures.</p>\n";
  for (size_t i = 0; i < page.charts.size(); ++i) {
    const PageChart& chart = page.charts[i];
    const int who = TraderIndex(page, chart.trader);
    html += "<figure" + (who >= 0 ? " class=\"t" + Int(who) + "\"" : std::string()) + ">\n" +
            InlineSvg(chart.svg, "-" + Int(static_cast<int64_t>(i + 1))) + "<figcaption>" +
            Escape(chart.caption, false, 400) + "</figcaption></figure>\n";
  }
  html += "</section>\n";
  html += CrowdOverTime(page) + "</div>\n";
  html += "<section class=\"log-panel\" aria-label=\"Message log\">\n";
  int shown = 0;
  for (const PageLogLine& line : page.log) shown += line.show_log ? 1 : 0;
  html += "<h2>Message log</h2>\n";
  if (!page.traders.empty()) {
    html += "<div class=\"filter\">Show: <label for=\"who-all\">everyone</label>";
    for (size_t i = 0; i < page.traders.size(); ++i) {
      html += "<label for=\"who-" + Int(static_cast<int64_t>(i)) + "\">" +
              Escape(page.traders[i], false, 40) + "</label>";
    }
    html += "</div>\n";
  }
  html += "<p class=\"note\">" + Plural(static_cast<int64_t>(page.log.size()), "line", "lines") +
          "; " + Int(shown) +
          " brought the log up for the trader (marked &#9650;, bold). Times "
          "are seconds from the start.</p>\n";
  if (page.log.empty()) {
    html += "<p class=\"note\">The log is empty.</p>\n";
  } else {
    html += "<ol class=\"log\">\n";
    std::map<std::string, std::pair<std::string, int64_t>> last_answer;  // by trader
    std::map<std::string, bool> after_trade_request;                     // by trader
    for (const PageLogLine& line : page.log) {
      const int who = TraderIndex(page, line.trader);
      std::string classes = line.show_log ? "shown" : "info";
      if (who >= 0) classes += " t" + Int(who);
      html += "<li class=\"" + classes + "\">";
      if (line.show_log) html += "<span class=\"mark\">&#9650; </span>";
      html += "<span class=\"time\">" + TimeText(line.t_ms) + "</span> ";
      if (!line.trader.empty()) {
        html += "<span class=\"who-name\">" + Escape(line.trader, false, 40) + "</span> ";
      }
      html += Escape(line.text, true, 20000);
      bool& trade_data_next = after_trade_request[line.trader];
      if (trade_data_next) html += TradeReportTable(line.text);
      trade_data_next = line.text == "TRADE DATA REQUEST:";
      if (line.text.rfind(kTradeAnswer, 0) == 0) {
        html += TradeAnswerTable(std::string_view(line.text).substr(kTradeAnswer.size()));
      }
      if (line.text.rfind(kZoneAnswer, 0) == 0) {
        // An answer like the trader's one before (with the same filter) is not tabled again.
        const std::string key = line.text + '\n' + Int(line.zone_filter);
        auto& [previous, previous_ms] = last_answer[line.trader];
        if (previous == key) {
          html += "<p class=\"note\">The same zones as the answer at " + TimeText(previous_ms) +
                  ".</p>";
        } else {
          html += "<div class=\"table-box\">" +
                  ZoneTable(ZonesOfAnswer(line.text.substr(kZoneAnswer.size())), line.zone_filter) +
                  "</div>";
          previous = key;
          previous_ms = line.t_ms;
        }
      }
      html += "</li>\n";
    }
    html += "</ol>\n";
  }
  html += "</section>\n</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace corvane::runner
