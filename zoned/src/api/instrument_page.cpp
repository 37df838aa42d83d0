// instrument_page.cpp - the instrument's page, the list of instruments and the sign-in form.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/instrument_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "api/json_text.h"
#include "protocol/records.h"

namespace corvane::zoned {

namespace {

// The drawing's frame, in pixels.
constexpr double kWidth = 860, kHeight = 520;
// Both plots use this range, so a price is at the same height in each. SVG's y grows downwards:
// kTop belongs to the highest price.
constexpr double kTop = 20, kBottom = 470;        // the plots' price range
constexpr double kMapLeft = 70, kMapRight = 600;  // the heat map
constexpr double kProfileLeft = 620, kProfileRight = 850;
constexpr double kProfileMiddle = (kProfileLeft + kProfileRight) / 2;
// The two colours are written out again in kStyle and in the legend of InstrumentPage; change them
// together.
constexpr const char* kBuyColour = "#1f63c6";
constexpr const char* kSellColour = "#d9660b";

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:16px;color:#1a1a1a;background:#fff}"
    "h1{font-size:22px;margin:0 0 4px}p{margin:4px 0;font-size:14px}"
    ".wrap{display:flex;gap:20px;align-items:flex-start}"
    "table{border-collapse:collapse;font-size:13px}"
    "th,td{padding:2px 8px;text-align:right;border-bottom:1px solid #ddd;white-space:nowrap}"
    "th{background:#f2f2f2}td.buy{color:#1f63c6}td.sell{color:#d9660b}"
    "svg text{font-size:12px;fill:#333}"
    ".legend span{display:inline-block;margin-right:16px}"
    ".swatch{display:inline-block;width:12px;height:12px;vertical-align:middle;margin-right:4px}";

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Escapes the title itself, so callers pass it raw. The body is left open, and each page closes
// it.
std::string Head(std::string_view title) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         HtmlText(title) + "</title><style>" + std::string(kStyle) + "</style></head><body>";
}

// The price range of everything drawn, in hundredths, with a little room.
std::pair<double, double> PriceRange(const ZoneSnapshot& now,
                                     const std::vector<ZoneSnapshot>& history) {
  // The bounds start crossed, so the first price taken replaces both. If they are still crossed at
  // the end, there was nothing to draw.
  double low = 1e300, high = -1e300;
  const auto take = [&](const ZoneSnapshot& snapshot) {
    for (const Zone& zone : snapshot.zones) {
      low = std::min(low, static_cast<double>(zone.lower));
      high = std::max(high, static_cast<double>(zone.upper));
    }
    // The last price counts too, so that its dashed line falls inside the plot even when it lies
    // outside every zone.
    if (snapshot.last_price) {
      low = std::min(low, static_cast<double>(*snapshot.last_price));
      high = std::max(high, static_cast<double>(*snapshot.last_price));
    }
  };
  take(now);
  for (const ZoneSnapshot& snapshot : history) take(snapshot);
  if (low > high) low = high = 0;
  // At least one hundredth of room on each side keeps the range from being empty, which Y and
  // PriceAxis divide by. Prices from 10000 to 11000 get a room of 40 and so give 9960 to 11040;
  // with no prices at all the range is -1 to 1.
  const double room = std::max((high - low) * 0.04, 1.0);
  return {low - room, high + room};
}

// The smallest step of 1, 2 or 5 times a power of ten (hundredths) that puts ticks at least
// `pixels` apart.
double PriceStep(double span, double pixels_per_unit, double pixels) {
  // Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first that is wide enough. With a span of
  // 1080 over 450 pixels, a step of 50 is 20.8 pixels and 100 is 41.7, so a wish for 24 pixels
  // gives 100.
  for (double power = 1;; power *= 10) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      if (power * factor * pixels_per_unit >= pixels) return power * factor;
    }
    // Ends the search when the scale is so small that no reasonable step is wide enough.
    if (power > 1e15) return span;
  }
}

// Cuts hh:mm out of YYYY-MM-DDThh:mm:ssZ, where the hour starts at position 11.
std::string ClockText(std::int64_t unix_seconds) {
  return TimeText(unix_seconds).substr(11, 5);
}

// Draws one SVG from the snapshot and the history, which it holds by reference: both must outlive
// it. The constructor fixes the price range once, and the parts then turn prices into heights
// through Y and append their elements to out_.
class Drawing {
 public:
  Drawing(const ZoneSnapshot& now, const std::vector<ZoneSnapshot>& history)
      : now_(now), history_(history) {
    std::tie(low_, high_) = PriceRange(now, history);
  }

  std::string Svg() {
    // Assigns rather than appends, so a second call starts afresh.
    out_ = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
           Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
           "\" role=\"img\" aria-label=\"profile and history of the zones\">";
    // SVG paints in document order. The grid comes first to lie under the bars, and the last price
    // comes last to stay visible over them.
    PriceAxis();
    HeatMap();
    Profile();
    LastPrice();
    out_ += "</svg>";
    return out_;
  }

 private:
  // Linear, with high_ at kTop and low_ at kBottom. In a range of 9960 to 11040, the price 10500
  // is halfway: 20 + 540 / 1080 * 450 = 245.
  double Y(double price) const {
    return kTop + (high_ - price) / (high_ - low_) * (kBottom - kTop);
  }

  void Rect(double x, double y, double width, double height, const char* fill, double opacity) {
    out_ += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
            "\" height=\"" + Number(height) + "\" fill=\"" + fill + "\"";
    // Without the attribute SVG fills opaquely, so a full opacity needs none.
    if (opacity < 1) out_ += " fill-opacity=\"" + Number(opacity * 100 / 100) + "\"";
    out_ += "/>";
  }

  // Here y is the text's baseline, not its top. The text is escaped here; the anchor is written as
  // it is and has to be an SVG keyword such as start, middle or end.
  void Text(double x, double y, std::string_view anchor, std::string_view text) {
    out_ += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" +
            std::string(anchor) + "\">" + HtmlText(text) + "</text>";
  }

  void PriceAxis() {
    out_ += "<rect x=\"" + Number(kMapLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
            Number(kMapRight - kMapLeft) + "\" height=\"" + Number(kBottom - kTop) +
            "\" fill=\"#fafafa\" stroke=\"#ccc\"/>";
    const double per_unit = (kBottom - kTop) / (high_ - low_);
    const double step = PriceStep(high_ - low_, per_unit, 24);
    // Starts at the first multiple of the step inside the range, so the labels are round prices:
    // from 9960 with a step of 100, the first line is at 10000.
    for (double price = std::ceil(low_ / step) * step; price <= high_; price += step) {
      const double y = Y(price);
      // One line crosses both plots, so the labels on the left serve the profile as well.
      out_ += "<line x1=\"" + Number(kMapLeft - 4) + "\" x2=\"" + Number(kProfileRight) +
              "\" y1=\"" + Number(y) + "\" y2=\"" + Number(y) + "\" stroke=\"#e4e4e4\"/>";
      // The 4 pixels lower the baseline so that the digits sit about centred on the line.
      Text(kMapLeft - 6, y + 4, "end", FormatHundredths(static_cast<std::int64_t>(price)));
    }
  }

  void HeatMap() {
    const double bottom_labels = kBottom + 18;
    // Has to come before the rest: front and back need an element, and the column width divides by
    // the number of snapshots.
    if (history_.empty()) {
      Text((kMapLeft + kMapRight) / 2, (kTop + kBottom) / 2, "middle", "no snapshot yet");
      return;
    }
    const std::int64_t first = history_.front().taken_at;
    const std::int64_t last = history_.back().taken_at;
    // A single snapshot has no span; one second stands in to avoid a division by zero.
    const double span = static_cast<double>(std::max<std::int64_t>(last - first, 1));
    // Each snapshot gets an equal share of the width by its position in the history, whatever the
    // time between two of them.
    const double column = (kMapRight - kMapLeft) / static_cast<double>(history_.size());
    for (std::size_t i = 0; i < history_.size(); ++i) {
      const double x = kMapLeft + column * static_cast<double>(i);
      for (const Zone& zone : history_[i].zones) {
        const double top = Y(static_cast<double>(zone.upper));
        // The upper price gives the smaller y, so the top comes from it. The minimum height keeps
        // a narrow band visible when the price range is wide.
        const double height = std::max(1.5, Y(static_cast<double>(zone.lower)) - top);
        // The extra 0.3 pixels overlap the next column and hide the seam. The opacity passed runs
        // from 0.12 at 0 percent to 1 at 100, so even a tiny share leaves a trace.
        Rect(x, top, column + 0.3, height, zone.side == 'B' ? kBuyColour : kSellColour,
             0.12 + 0.88 * zone.percent / 100.0);
      }
    }
    // Time labels at least 80 pixels apart, on whole steps of the clock.
    const double pixels_per_second = (kMapRight - kMapLeft - column) / span;
    std::int64_t step = 60;
    for (const std::int64_t candidate :
         {60, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800}) {
      // Set before the test, so the largest candidate remains if none reaches 80 pixels. With 48
      // snapshots half an hour apart, 10800 seconds make about 66 pixels and 21600 about 132, so
      // labels come every six hours.
      step = candidate;
      if (static_cast<double>(candidate) * pixels_per_second >= 80) break;
    }
    // Rounds the first time up to a multiple of the step: 1000 with a step of 600 gives 1200.
    // Multiples counted from the Unix epoch fall on whole UTC minutes and hours.
    for (std::int64_t t = (first + step - 1) / step * step; t <= last; t += step) {
      const double x = kMapLeft + column / 2 + static_cast<double>(t - first) * pixels_per_second;
      // A label is centred on its tick, so one this near the edge would stick out of the map.
      if (x < kMapLeft + 20 || x > kMapRight - 20) continue;
      out_ += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x) + "\" y1=\"" + Number(kBottom) +
              "\" y2=\"" + Number(kBottom + 5) + "\" stroke=\"#888\"/>";
      Text(x, bottom_labels, "middle", ClockText(t));
    }
    // The tick labels carry no date; this gives the day of the oldest snapshot.
    Text(kMapLeft, bottom_labels + 20, "start", "UTC, " + TimeText(first).substr(0, 10));
  }

  void Profile() {
    out_ += "<line x1=\"" + Number(kProfileMiddle) + "\" x2=\"" + Number(kProfileMiddle) +
            "\" y1=\"" + Number(kTop) + "\" y2=\"" + Number(kBottom) + "\" stroke=\"#999\"/>";
    const double half = (kProfileRight - kProfileLeft) / 2;
    for (const Zone& zone : now_.zones) {
      const double top = Y(static_cast<double>(zone.upper));
      const double height = std::max(1.5, Y(static_cast<double>(zone.lower)) - top);
      // A share of 100 percent fills one half, 115 pixels, so 40 percent is 46. A share of zero
      // still shows as a thin bar.
      const double length = std::max(1.0, half * zone.percent / 100.0);
      if (zone.side == 'B') {
        // A rectangle is placed by its left edge, so a buy bar starts its own length left of the
        // middle to end there; a sell bar starts at the middle.
        Rect(kProfileMiddle - length, top, length, height, kBuyColour, 1);
      } else {
        Rect(kProfileMiddle, top, length, height, kSellColour, 1);
      }
    }
    Text(kProfileMiddle - 6, kBottom + 18, "end", "buy");
    Text(kProfileMiddle + 6, kBottom + 18, "start", "sell");
    Text(kProfileMiddle, kBottom + 38, "middle", "share of traders now");
  }

  void LastPrice() {
    if (!now_.last_price) return;
    const double y = Y(static_cast<double>(*now_.last_price));
    out_ += "<line x1=\"" + Number(kMapLeft) + "\" x2=\"" + Number(kProfileRight) + "\" y1=\"" +
            Number(y) + "\" y2=\"" + Number(y) +
            "\" stroke=\"#111\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>";
    // Above the line, unless that leaves the frame.
    const double label_y = y - 5 < kTop + 12 ? y + 15 : y - 5;
    Text(kProfileRight, label_y, "end", "last " + FormatHundredths(*now_.last_price));
  }

  const ZoneSnapshot& now_;
  const std::vector<ZoneSnapshot>& history_;
  double low_ = 0, high_ = 1;
  std::string out_;
};

std::string BandTable(const ZoneSnapshot& now) {
  // A copy, because the caller's snapshot is const and keeps its order.
  std::vector<Zone> zones = now.zones;
  std::sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) {
    // Highest price first, so the table reads downwards like the drawing. Bands with the same low
    // price are ordered by their side character.
    return a.lower != b.lower ? a.lower > b.lower : a.side < b.side;
  });
  std::string table =
      "<table><thead><tr><th>Side</th><th>Low</th><th>High</th><th>Traders</th><th>of</th>"
      "<th>Share</th><th>Lines</th></tr></thead><tbody>";
  for (const Zone& zone : zones) {
    const char* side = zone.side == 'B' ? "buy" : "sell";
    table += std::string("<tr><td class=\"") + side + "\">" + side + "</td><td>" +
             FormatHundredths(zone.lower) + "</td><td>" + FormatHundredths(zone.upper) +
             "</td><td>" + std::to_string(zone.count) + "</td><td>" + std::to_string(zone.total) +
             "</td><td>" + std::to_string(zone.percent) + " %</td><td>" +
             std::to_string(zone.lines) + "</td></tr>";
  }
  if (zones.empty()) table += "<tr><td colspan=\"7\">no zone now</td></tr>";
  return table + "</tbody></table>";
}

}  // namespace

std::string InstrumentPage(const ZoneSnapshot& now, const std::vector<ZoneSnapshot>& history) {
  std::string page = Head(now.instrument + " - Corvane Zones");
  page += "<h1>" + HtmlText(now.instrument) + "</h1>";
  page += "<p>" + std::to_string(now.active_users) + " active traders, band width " +
          FormatHundredths(now.band_width) + ", last reported price " +
          (now.last_price ? FormatHundredths(*now.last_price) : std::string("none")) + ", at " +
          TimeText(now.taken_at) + "</p>";
  page += "<p>History: ";
  // The history's ends are read only when it has any.
  page += history.empty()
              ? std::string("no snapshot yet")
              : std::to_string(history.size()) + " snapshots from " +
                    TimeText(history.front().taken_at) + " to " + TimeText(history.back().taken_at);
  page +=
      "</p><p class=\"legend\"><span><i class=\"swatch\" style=\"background:#1f63c6\"></i>"
      "buy lines</span><span><i class=\"swatch\" style=\"background:#d9660b\"></i>sell "
      "lines</span><span>darker: a larger share of the traders</span><span>dashed: the last "
      "reported price</span></p>";
  page += "<div class=\"wrap\"><div>" + Drawing(now, history).Svg() + "</div><div>" +
          BandTable(now) + "</div></div></body></html>";
  return page;
}

std::string InstrumentListPage(const std::vector<InstrumentLoad>& instruments, std::int64_t now) {
  std::string page = Head("Instruments - Corvane Zones");
  page += "<h1>Instruments</h1><p>With active traders at " + TimeText(now) + "</p><ul>";
  for (const InstrumentLoad& load : instruments) {
    // The name is encoded twice for two places: percent-encoded in the link, where no quote is
    // left that could end the attribute, and HTML-escaped in the visible text.
    page += "<li><a href=\"/zones/" + PathSegment(load.instrument) + "\">" +
            HtmlText(load.instrument) + "</a> " + std::to_string(load.active_users) +
            " traders</li>";
  }
  if (instruments.empty()) page += "<li>none now</li>";
  return page + "</ul></body></html>";
}

// The script stops the browser's own submit and sends the token with fetch, since a plain form
// cannot set an Authorization header. Only status 204 counts as signed in and opens the list;
// another status is shown under the form.
std::string SignInPage() {
  return Head("Sign in - Corvane Zones") +
         "<h1>Sign in</h1><p>Your token, as corvane-zoned user add printed it. It is sent once, "
         "in a header; the pages then know you by a cookie of this site.</p>"
         "<form id=\"f\"><input id=\"t\" type=\"password\" size=\"70\" autocomplete=\"off\">"
         " <button>Sign in</button></form><p id=\"m\"></p><script>"
         "document.getElementById('f').addEventListener('submit',function(e){e.preventDefault();"
         "fetch('/zones/session',{headers:{Authorization:'Bearer '+"
         "document.getElementById('t').value}}).then(function(r){if(r.status===204)"
         "{location.href='/zones/';}else{document.getElementById('m').textContent="
         "'Not signed in ('+r.status+')';}});});</script></body></html>";
}

}  // namespace corvane::zoned
