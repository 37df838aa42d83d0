// crowd_history.cpp - the crowd over time: a trader's zone answers as columns of one picture.
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
//
// Each column is one answer, headed by its session time; its zones are bands between their
// prices, green for buy and red for sell, the denser the larger their share (a zone the trader's
// "Zone Filter (%)" left off the chart is an outline only). The price axis on the left is the
// same for every column, so a zone that moved, formed or faded shows from one column to the next.
#include "runner/picture/crowd_history.h"

#include <algorithm>
#include <cmath>

#include "runner/picture/chart_axes.h"
#include "runner/picture/picture_text.h"

namespace corvane::runner {

namespace {

constexpr double kLeft = 52, kTop = 30, kPlotHeight = 220, kBottom = 16;

bool SameZones(const TimedAnswer& a, const TimedAnswer& b) {
  if (a.zones.size() != b.zones.size() || a.zone_filter != b.zone_filter) return false;
  for (size_t i = 0; i < a.zones.size(); ++i) {
    const AnswerZone &x = a.zones[i], &y = b.zones[i];
    if (x.side != y.side || x.first_price != y.first_price || x.second_price != y.second_price ||
        x.count != y.count || x.total != y.total || x.percent != y.percent) {
      return false;
    }
  }
  return true;
}

// The answers shown: each unlike the one before, at most kHistoryColumns of them.
std::vector<const TimedAnswer*> Columns(const std::vector<TimedAnswer>& answers) {
  std::vector<const TimedAnswer*> changed;
  for (const TimedAnswer& answer : answers) {
    if (changed.empty() || !SameZones(*changed.back(), answer)) changed.push_back(&answer);
  }
  if (changed.size() <= kHistoryColumns) return changed;
  std::vector<const TimedAnswer*> chosen;
  for (size_t i = 0; i < kHistoryColumns; ++i) {
    chosen.push_back(changed[i * (changed.size() - 1) / (kHistoryColumns - 1)]);
  }
  return chosen;
}

bool Usable(double price) {
  return std::isfinite(price) && std::fabs(price) <= 1e9;
}

}  // namespace

std::string CrowdHistorySvg(const std::vector<TimedAnswer>& answers) {
  const std::vector<const TimedAnswer*> columns = Columns(answers);
  if (columns.empty()) return "";
  Frame frame;
  bool any = false;
  for (const TimedAnswer* answer : columns) {
    for (const AnswerZone& zone : answer->zones) {
      for (double price : {zone.first_price, zone.second_price}) {
        if (!Usable(price)) continue;
        frame.price_low = any ? std::min(frame.price_low, price) : price;
        frame.price_high = any ? std::max(frame.price_high, price) : price;
        any = true;
      }
    }
  }
  const double span = std::max(frame.price_high - frame.price_low, 1.0);
  frame.price_low -= span * 0.06;
  frame.price_high += span * 0.06;
  const double column = std::clamp(900.0 / static_cast<double>(columns.size()), 26.0, 90.0);
  frame.left = kLeft;
  frame.top = kTop;
  frame.right = kLeft + column * static_cast<double>(columns.size());
  frame.bottom = kTop + kPlotHeight;
  std::string note;
  if (columns.size() < answers.size()) {
    note = Int(static_cast<int64_t>(columns.size())) + " of " +
           Plural(static_cast<int64_t>(answers.size()), "answer", "answers") +
           ": those like the one before left out" +
           (columns.size() == kHistoryColumns ? ", and an even choice of the others" : "");
  }
  // As wide as the columns, or as the note under them (about 6.4 pixels a character).
  const int width = static_cast<int>(std::ceil(
      std::max(frame.right + 10, frame.left + 6.4 * static_cast<double>(note.size()) + 10)));
  const int height = static_cast<int>(kTop + kPlotHeight + kBottom + 14);

  std::string svg = "<svg class=\"crowd-history\" width=\"" + Int(width) + "\" height=\"" +
                    Int(height) + "\" viewBox=\"0 0 " + Int(width) + " " + Int(height) +
                    "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"11\">\n";
  svg += "<rect x=\"" + Num(frame.left) + "\" y=\"" + Num(frame.top) + "\" width=\"" +
         Num(frame.Width()) + "\" height=\"" + Num(frame.Height()) +
         "\" fill=\"#FFFFFF\" stroke=\"#B0B4BA\"/>\n";
  const PriceTicks ticks = MakePriceTicks(frame);
  svg += "<g class=\"history-axis\" fill=\"#3C4248\" text-anchor=\"end\">\n";
  for (double value : ticks.values) {
    const double y = frame.Y(value);
    svg += "<line x1=\"" + Num(frame.left) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(frame.right) +
           "\" y2=\"" + Num(y) + "\" stroke=\"#E6E8EB\"/>\n";
    svg += "<text x=\"" + Num(frame.left - 4) + "\" y=\"" + Num(y + 4) + "\">" +
           Fixed(value, ticks.decimals) + "</text>\n";
  }
  svg += "</g>\n";
  if (!note.empty()) {
    svg += "<text class=\"history-note\" x=\"" + Num(frame.left) + "\" y=\"" + Num(height - 4) +
           "\" fill=\"#5A6068\">" + note + "</text>\n";
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    const TimedAnswer& answer = *columns[c];
    const double x = frame.left + column * static_cast<double>(c);
    svg += "<g class=\"history-answer\" data-t=\"" + Int(answer.t_ms) + "\">\n";
    svg += "<text x=\"" + Num(x + column / 2) + "\" y=\"" + Num(frame.top - 8) +
           "\" text-anchor=\"middle\" fill=\"#5A6068\">" + Int(answer.t_ms / 1000) + " s</text>\n";
    if (c > 0) {
      svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(frame.top) + "\" x2=\"" + Num(x) +
             "\" y2=\"" + Num(frame.bottom) + "\" stroke=\"#D5D8DC\"/>\n";
    }
    for (const AnswerZone& zone : answer.zones) {
      if (!Usable(zone.first_price) || !Usable(zone.second_price)) continue;
      const double top = frame.Y(std::max(zone.first_price, zone.second_price));
      const double bottom =
          std::max(frame.Y(std::min(zone.first_price, zone.second_price)), top + 2);
      const bool shown = answer.zone_filter < 0 || zone.percent >= answer.zone_filter;
      const char* color = zone.side == "B" ? "#2E9E5B" : zone.side == "S" ? "#D0344A" : "#808080";
      const double opacity = 0.15 + 0.8 * std::clamp(zone.percent, 0, 100) / 100.0;
      svg +=
          "<rect class=\"history-zone\" data-percent=\"" + Int(zone.percent) + "\" x=\"" +
          Num(x + 3) + "\" y=\"" + Num(top) + "\" width=\"" + Num(column - 6) + "\" height=\"" +
          Num(bottom - top) + "\"" +
          (shown
               ? std::string(" fill=\"") + color + "\" fill-opacity=\"" + Fixed(opacity, 2) + "\""
               : std::string(" fill=\"none\" stroke=\"") + color + "\" stroke-dasharray=\"2 2\"") +
          "><title>" +
          (zone.side == "B"   ? "buy "
           : zone.side == "S" ? "sell "
                              : "") +
          Fixed(std::min(zone.first_price, zone.second_price), 2) + "-" +
          Fixed(std::max(zone.first_price, zone.second_price), 2) + " " + Int(zone.percent) +
          "%</title></rect>\n";
    }
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace corvane::runner
