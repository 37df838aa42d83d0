// chart_picture.cpp - the session runner's pictures: one chart as a standalone SVG, and the
// session page (HTML) that shows the pictures and the message log.
//
// Part of the session runner; changed by whoever maintains it.
//
// How the stand-in host reads the drawing fields that only a host interprets, in its pictures:
//  - Kinds. ShapeKind 3 is a horizontal line across the whole chart at StartPrice; 12 is a
//    rectangle between StartPrice and EndPrice (either may be the larger) and between
//    StartDateTime and EndDateTime; 6 is a text label. Drawings of any other kind are not drawn;
//    the summary line at the top right counts them.
//  - Hidden 1 hides a drawing of any kind (it is counted, not drawn); any other value shows it.
//  - Colours are 0x00BBGGRR and are written as #RRGGBB. A colour whose top byte is not 0
//    (0xFF000000 is the unset value) is no colour: a line or an outline without a colour is drawn
//    grey and dashed, a rectangle without a fill colour has no fill, a label without a colour is
//    grey. A zone of an unknown side therefore shows as a grey dashed frame, unfilled.
//  - Prices. A price that is not finite, is the reset value 0x00800000 ("no price", about
//    1.1754944e-38) or lies beyond +-1e9 is no price: a line or a label without a price, or a
//    rectangle missing either price, is not drawn (the summary counts it as "without a price").
//  - Date-times. A DateTimeValue after 1899-12-30 00:00 and not after 9999-12-31 is a place on
//    the time axis; anything else (the reset value 0.0 included) is none. A rectangle end without
//    a date-time reaches the edge of the chart on its side. A rectangle's ends are put in order,
//    and a rectangle reaching past the chart (a zone runs one day past the last bar) is cut at
//    the chart's edge.
//  - Labels. With DrawOptionD 1 the label's StartDateTime is a horizontal place, not a date: the
//    label's left edge stands that many percent of the chart's width in from the chart's left
//    edge (10.0: one tenth in; held to 0..100). Without DrawOptionD 1 the StartDateTime is a
//    date-time on the time axis (the left edge when it is none or the chart has no time axis).
//    The text's baseline stands at StartPrice (the text rises above the price), moved down just
//    enough to stay inside the chart. FontSize is in pixels; 0 or less means 10, and any size is
//    held to 6..48. FontFace keeps only letters, digits, spaces, '-' and '_' (at most 64) and is
//    followed by sans-serif; an empty face gives sans-serif. The text is one line (line breaks
//    become spaces), at most 200 characters, bytes that are not UTF-8 become U+FFFD.
//  - DrawOptionE 1 marks a line the user may move: it carries a small square grip at its left
//    end. The copies in the copy chart carry it too and are drawn like any line; DrawOptionA, B,
//    C, F and G do not change the picture.
//  - Every shown line carries its price in a tag of its colour on the price axis.
//
// The picture. The chart area has a price axis on the right (as wide as its longest price) and
// a date axis below. The price range takes in the usable bar prices, the shown lines, the
// rectangles and the labels, with a margin of 8% of the span on either side (a single price
// gets +-1% of itself, at least 0.5). The time range runs from the earliest to the latest bar
// (1% before, 4% after; a single bar: half a day before, a day and a half after); a chart
// without bars (a copy chart) takes it from its rectangles and dated labels; a chart with
// neither has no time axis. The bars are one price line through them in the order given; a bar
// without a price or a date-time breaks the line, and a bar standing alone is a dot. Rectangles
// lie under the bars, lines and labels above them.
//
// Determinism: numbers are written with std::to_chars (two decimals for coordinates), never
// with printf or streams, so the same input gives the same bytes everywhere; nothing depends on
// the clock, the locale or the environment. No value that reaches the document is NaN or
// infinite: every coordinate is held to the picture.
//
// The session page shows each picture with <img src="..."> of its file name (the SVG is not
// inlined); a name is taken as relative to the page (a leading '/' gets a "." before it), and
// every byte outside letters, digits and "-._~/" is percent-encoded, so no name reaches the
// network.
// The page has inline CSS only and no script.
#include "runner/chart_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>

namespace corvane::runner {

namespace {

// ---------------------------------------------------------------------------------------------
// Numbers and texts
// ---------------------------------------------------------------------------------------------

constexpr double kPriceLimit = 1e9;
constexpr uint32_t kResetPriceBits = 0x00800000u;
constexpr double kLatestDateTime = 2958465.0;  // 9999-12-31 00:00:00

// `value` with `decimals` decimals, locale-free; NaN gives 0, values are held to +-1e15, and a
// negative zero loses its sign.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0.0;
  value = std::clamp(value, -1e15, 1e15);
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "0";
  std::string text(buffer.data(), result.ptr);
  if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

// A coordinate or length of the picture.
std::string Num(double value) {
  return Fixed(value, 2);
}

std::string Int(int64_t value) {
  return std::to_string(value);
}

bool IsPrice(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::isfinite(value) && bits != kResetPriceBits && std::fabs(value) <= kPriceLimit;
}

bool IsDateTime(double value) {
  return std::isfinite(value) && value > 0.0 && value <= kLatestDateTime;
}

bool HasColor(uint32_t color) {
  return (color & 0xFF000000u) == 0;
}

// #RRGGBB of a 0x00BBGGRR colour.
std::string Hex(uint32_t color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const uint32_t channels[3] = {color & 0xFFu, (color >> 8) & 0xFFu, (color >> 16) & 0xFFu};
  std::string text = "#";
  for (uint32_t channel : channels) {
    text += kDigits[channel >> 4];
    text += kDigits[channel & 0xFu];
  }
  return text;
}

constexpr const char* kGrey = "#808080";

// Black or white, whichever reads better on the colour.
const char* TextOn(uint32_t color) {
  if (!HasColor(color)) return "#FFFFFF";
  const double r = color & 0xFFu, g = (color >> 8) & 0xFFu, b = (color >> 16) & 0xFFu;
  return 0.299 * r + 0.587 * g + 0.114 * b > 150.0 ? "#000000" : "#FFFFFF";
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at `pos` and moves past it; a malformed sequence (overlong,
// surrogate, beyond U+10FFFF, cut short) gives U+FFFD for its first byte.
uint32_t NextCodePoint(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  uint32_t cp = 0;
  uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

// `text` made safe for XML and HTML character data and attribute values: valid UTF-8, no control
// characters, & < > " ' escaped. Line breaks are kept when `keep_breaks`, else they become
// spaces; tabs become spaces. At most `max_chars` characters, then an ellipsis.
std::string Escape(std::string_view text, bool keep_breaks = false, size_t max_chars = 200) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t pos = 0;
  size_t count = 0;
  while (pos < text.size()) {
    if (count == max_chars) {
      out += "\xE2\x80\xA6";  // U+2026
      break;
    }
    uint32_t cp = NextCodePoint(text, pos);
    ++count;
    switch (cp) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '\n':
        out += keep_breaks ? '\n' : ' ';
        continue;
      case '\r':
        if (!keep_breaks) out += ' ';
        continue;
      case '\t':
        out += ' ';
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// The CSS font-family of a label's FontFace.
std::string FontFamily(std::string_view face) {
  std::string kept;
  for (char c : face) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == '-' || c == '_';
    if (plain && kept.size() < 64) kept += c;
  }
  const size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "sans-serif";
  kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
  return kept + ", sans-serif";
}

int FontPixels(int32_t size) {
  if (size <= 0) return 10;
  return std::clamp<int32_t>(size, 6, 48);
}

// ---------------------------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------------------------

constexpr int64_t kDaysFrom1899To1970 = 25569;

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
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

struct Stamp {
  CivilDate date;
  int hour;
  int minute;
};

// The nearest minute of a DateTimeValue.
Stamp StampOf(double date_time) {
  const int64_t minutes = static_cast<int64_t>(std::llround(date_time * 1440.0));
  const int64_t days = FloorDiv(minutes, 1440);
  const int64_t of_day = minutes - days * 1440;
  return Stamp{CivilFromDays(days - kDaysFrom1899To1970), static_cast<int>(of_day / 60),
               static_cast<int>(of_day % 60)};
}

std::string DateText(const CivilDate& date) {
  return YearText(date.year) + "-" + TwoDigits(date.month) + "-" + TwoDigits(date.day);
}

// ---------------------------------------------------------------------------------------------
// The frame: the chart area and the mapping of prices and date-times onto it
// ---------------------------------------------------------------------------------------------

struct Frame {
  double left = 0, top = 0, right = 0, bottom = 0;
  double price_low = 0, price_high = 1;
  double time_low = 0, time_high = 1;
  bool has_time = false;

  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  double Y(double price) const {
    const double y = bottom - (price - price_low) / (price_high - price_low) * Height();
    return std::isfinite(y) ? std::clamp(y, top, bottom) : bottom;
  }
  double X(double date_time) const {
    const double x = left + (date_time - time_low) / (time_high - time_low) * Width();
    return std::isfinite(x) ? std::clamp(x, left, right) : left;
  }
};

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

struct Line {
  int32_t number;
  double price;
  uint32_t color;
  bool movable;
};

struct Zone {
  int32_t number;
  double price_a, price_b;
  double time_a, time_b;  // NaN when none
  uint32_t outline, fill;
};

struct Label {
  int32_t number;
  double price;
  double place;  // percent of the width when `relative`, else a date-time (NaN: none)
  bool relative;
  uint32_t color;
  int pixels;
  std::string family;
  std::string text;  // escaped
};

struct Contents {
  std::vector<Line> lines;
  std::vector<Zone> zones;
  std::vector<Label> labels;
  int hidden_lines = 0;
  int hidden_other = 0;
  int without_price = 0;
  int other_kinds = 0;
};

Contents Collect(const sim::Chartbook::DrawingMap* drawings) {
  Contents contents;
  if (drawings == nullptr) return contents;
  const double none = std::nan("");
  for (const auto& [number, stored] : *drawings) {
    const DrawingRecord& r = stored.record;
    const bool hidden = r.Hidden == 1;
    switch (r.ShapeKind) {
      case ShapeKindHorizontalLine:
        if (hidden) {
          ++contents.hidden_lines;
        } else if (!IsPrice(r.StartPrice)) {
          ++contents.without_price;
        } else {
          contents.lines.push_back(Line{number, r.StartPrice, r.MainColor, r.DrawOptionE == 1});
        }
        break;
      case ShapeKindRectangle:
        if (hidden) {
          ++contents.hidden_other;
        } else if (!IsPrice(r.StartPrice) || !IsPrice(r.EndPrice)) {
          ++contents.without_price;
        } else {
          contents.zones.push_back(Zone{number, r.StartPrice, r.EndPrice,
                                        IsDateTime(r.StartDateTime) ? r.StartDateTime : none,
                                        IsDateTime(r.EndDateTime) ? r.EndDateTime : none,
                                        r.MainColor, r.SecondColor});
        }
        break;
      case ShapeKindText:
        if (hidden) {
          ++contents.hidden_other;
        } else if (!IsPrice(r.StartPrice)) {
          ++contents.without_price;
        } else {
          const bool relative = r.DrawOptionD == 1;
          double place = r.StartDateTime;
          if (relative) {
            place = std::isfinite(place) ? std::clamp(place, 0.0, 100.0) : 0.0;
          } else if (!IsDateTime(place)) {
            place = none;
          }
          contents.labels.push_back(Label{number, r.StartPrice, place, relative, r.MainColor,
                                          FontPixels(r.FontSize), FontFamily(stored.font_face),
                                          Escape(stored.text)});
        }
        break;
      default:
        ++contents.other_kinds;
        break;
    }
  }
  return contents;
}

// Price and time ranges of the picture.
void FitRanges(const ChartPicture& picture, const Contents& contents, Frame& frame) {
  Range prices;
  Range bar_times;
  for (const sim::Bar& bar : picture.bars) {
    if (IsPrice(bar.price)) prices.Add(bar.price);
    if (IsDateTime(bar.date_time)) bar_times.Add(bar.date_time);
  }
  for (const Line& line : contents.lines) prices.Add(line.price);
  Range drawing_times;
  for (const Zone& zone : contents.zones) {
    prices.Add(zone.price_a);
    prices.Add(zone.price_b);
    if (!std::isnan(zone.time_a)) drawing_times.Add(zone.time_a);
    if (!std::isnan(zone.time_b)) drawing_times.Add(zone.time_b);
  }
  for (const Label& label : contents.labels) {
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

// ---------------------------------------------------------------------------------------------
// Axes
// ---------------------------------------------------------------------------------------------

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

struct TimeTick {
  double at;
  std::string upper;  // first line of the label
  std::string lower;  // second line ("" none)
};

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
        const int64_t day = DaysFromCivil(stamp.date.year, stamp.date.month, stamp.date.day);
        ticks.push_back(TimeTick{at, TwoDigits(stamp.hour) + ":" + TwoDigits(stamp.minute),
                                 day != previous_day ? DateText(stamp.date) : ""});
        previous_day = day;
      }
    }
    return ticks;
  }
  const CivilDate start = StampOf(frame.time_low).date;
  int64_t month_index = start.year * 12 + (start.month - 1);
  month_index = FloorDiv(month_index + step.months - 1, step.months) * step.months;
  for (int i = 0; i < 200; ++i, month_index += step.months) {
    const int64_t year = FloorDiv(month_index, 12);
    const int month = static_cast<int>(month_index - year * 12) + 1;
    const double at = static_cast<double>(DaysFromCivil(year, month, 1) + kDaysFrom1899To1970);
    if (at < frame.time_low) continue;
    if (at > frame.time_high) break;
    ticks.push_back(TimeTick{
        at, step.months >= 12 ? YearText(year) : YearText(year) + "-" + TwoDigits(month), ""});
  }
  return ticks;
}

// ---------------------------------------------------------------------------------------------
// The SVG
// ---------------------------------------------------------------------------------------------

std::string Plural(int count, const char* one, const char* many) {
  return Int(count) + " " + (count == 1 ? one : many);
}

std::string Summary(const Contents& c) {
  std::string text = Plural(static_cast<int>(c.lines.size()), "line", "lines") + " shown";
  if (c.hidden_lines > 0) text += ", " + Int(c.hidden_lines) + " hidden";
  text += " \xC2\xB7 " + Plural(static_cast<int>(c.zones.size()), "zone", "zones");
  text += " \xC2\xB7 " + Plural(static_cast<int>(c.labels.size()), "label", "labels");
  if (c.hidden_other > 0) text += " \xC2\xB7 " + Int(c.hidden_other) + " other hidden";
  if (c.without_price > 0) text += " \xC2\xB7 " + Int(c.without_price) + " without a price";
  if (c.other_kinds > 0) text += " \xC2\xB7 " + Int(c.other_kinds) + " of other kinds";
  return text;
}

void AppendBars(std::string& svg, const std::vector<sim::Bar>& bars, const Frame& frame) {
  std::vector<std::vector<std::pair<double, double>>> runs(1);
  for (const sim::Bar& bar : bars) {
    if (!IsPrice(bar.price) || !IsDateTime(bar.date_time)) {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().emplace_back(frame.X(bar.date_time), frame.Y(bar.price));
  }
  for (const auto& run : runs) {
    if (run.size() == 1) {
      svg += "<circle class=\"bar\" cx=\"" + Num(run[0].first) + "\" cy=\"" + Num(run[0].second) +
             "\" r=\"2\" fill=\"#1F3A5F\"/>\n";
    } else if (run.size() > 1) {
      svg +=
          "<polyline class=\"bars\" fill=\"none\" stroke=\"#1F3A5F\" stroke-width=\"1.5\" "
          "stroke-linejoin=\"round\" points=\"";
      for (size_t i = 0; i < run.size(); ++i) {
        if (i > 0) svg += ' ';
        svg += Num(run[i].first) + "," + Num(run[i].second);
      }
      svg += "\"/>\n";
    }
  }
}

}  // namespace

std::string RenderChartSvg(const ChartPicture& picture) {
  const int width = picture.width <= 0 ? 960 : std::clamp(picture.width, 320, 8000);
  const int height = picture.height <= 0 ? 540 : std::clamp(picture.height, 200, 8000);
  const Contents contents = Collect(picture.drawings);

  Frame frame;
  frame.left = 12;
  frame.top = 34;
  frame.right = width - 72.0;
  frame.bottom = height - 38.0;
  FitRanges(picture, contents, frame);
  const PriceTicks price_ticks = MakePriceTicks(frame);
  const int tag_decimals = std::max(2, price_ticks.decimals);
  // The price axis is as wide as its longest text (about 7.7 pixels a character), at least 72
  // pixels and at most a third of the picture.
  size_t longest = 0;
  for (double value : price_ticks.values) {
    longest = std::max(longest, Fixed(value, price_ticks.decimals).size());
  }
  for (const Line& line : contents.lines) {
    longest = std::max(longest, Fixed(line.price, tag_decimals).size());
  }
  frame.right = width - std::clamp(12.0 + 7.7 * static_cast<double>(longest), 72.0, width / 3.0);
  const std::vector<TimeTick> time_ticks = MakeTimeTicks(frame);

  std::string svg;
  svg.reserve(16384 + picture.bars.size() * 16);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Int(width) + "\" height=\"" +
         Int(height) + "\" viewBox=\"0 0 " + Int(width) + " " + Int(height) +
         "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
  const std::string title = Escape(picture.title);
  svg += "<title>" + title + "</title>\n";
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + Num(frame.left) + "\" y=\"" +
         Num(frame.top) + "\" width=\"" + Num(frame.Width()) + "\" height=\"" +
         Num(frame.Height()) + "\"/></clipPath></defs>\n";
  svg += "<rect width=\"" + Int(width) + "\" height=\"" + Int(height) + "\" fill=\"#F4F5F7\"/>\n";
  svg += "<rect class=\"plot\" x=\"" + Num(frame.left) + "\" y=\"" + Num(frame.top) +
         "\" width=\"" + Num(frame.Width()) + "\" height=\"" + Num(frame.Height()) +
         "\" fill=\"#FFFFFF\" stroke=\"#B0B4BA\"/>\n";
  svg += "<text class=\"title\" x=\"" + Num(frame.left) +
         "\" y=\"22\" font-size=\"15\" font-weight=\"bold\" fill=\"#202428\">" + title +
         "</text>\n";
  svg += "<text class=\"summary\" x=\"" + Num(frame.right) +
         "\" y=\"22\" font-size=\"11\" text-anchor=\"end\" fill=\"#5A6068\">" + Summary(contents) +
         "</text>\n";

  // Grid.
  svg += "<g class=\"grid\" stroke=\"#E6E8EB\" stroke-width=\"1\">\n";
  for (double value : price_ticks.values) {
    const std::string y = Num(frame.Y(value));
    svg += "<line x1=\"" + Num(frame.left) + "\" y1=\"" + y + "\" x2=\"" + Num(frame.right) +
           "\" y2=\"" + y + "\"/>\n";
  }
  for (const TimeTick& tick : time_ticks) {
    const std::string x = Num(frame.X(tick.at));
    svg += "<line x1=\"" + x + "\" y1=\"" + Num(frame.top) + "\" x2=\"" + x + "\" y2=\"" +
           Num(frame.bottom) + "\"/>\n";
  }
  svg += "</g>\n";

  svg += "<g clip-path=\"url(#plot-area)\">\n";
  // Zones, under everything else.
  for (const Zone& zone : contents.zones) {
    double x1 = std::isnan(zone.time_a) ? frame.left : frame.X(zone.time_a);
    double x2 = std::isnan(zone.time_b) ? frame.right : frame.X(zone.time_b);
    if (x1 > x2) std::swap(x1, x2);
    const double y1 = frame.Y(std::max(zone.price_a, zone.price_b));
    const double y2 = frame.Y(std::min(zone.price_a, zone.price_b));
    svg += "<rect class=\"zone\" data-drawing=\"" + Int(zone.number) + "\" x=\"" + Num(x1) +
           "\" y=\"" + Num(y1) + "\" width=\"" + Num(std::max(x2 - x1, 1.0)) + "\" height=\"" +
           Num(std::max(y2 - y1, 1.0)) + "\"";
    if (HasColor(zone.fill)) {
      svg += " fill=\"" + Hex(zone.fill) + "\" fill-opacity=\"0.55\"";
    } else {
      svg += " fill=\"none\"";
    }
    if (HasColor(zone.outline)) {
      svg += " stroke=\"" + Hex(zone.outline) + "\" stroke-width=\"1\"";
    } else {
      svg += " stroke=\"" + std::string(kGrey) + "\" stroke-width=\"1\" stroke-dasharray=\"5 3\"";
    }
    svg += "/>\n";
  }
  AppendBars(svg, picture.bars, frame);
  // Level lines.
  for (const Line& line : contents.lines) {
    const std::string y = Num(frame.Y(line.price));
    const std::string color = HasColor(line.color) ? Hex(line.color) : kGrey;
    svg += "<line class=\"level\" data-drawing=\"" + Int(line.number) + "\" x1=\"" +
           Num(frame.left) + "\" y1=\"" + y + "\" x2=\"" + Num(frame.right) + "\" y2=\"" + y +
           "\" stroke=\"" + color + "\" stroke-width=\"1.5\"" +
           (HasColor(line.color) ? "" : " stroke-dasharray=\"6 4\"") + "/>\n";
    if (line.movable) {
      svg += "<rect class=\"grip\" x=\"" + Num(frame.left + 2) + "\" y=\"" +
             Num(frame.Y(line.price) - 3.5) + "\" width=\"7\" height=\"7\" fill=\"" + color +
             "\" stroke=\"#FFFFFF\" stroke-width=\"1\"/>\n";
    }
  }
  // Labels.
  for (const Label& label : contents.labels) {
    double x = frame.left;
    if (label.relative) {
      x = frame.left + frame.Width() * label.place / 100.0;
    } else if (frame.has_time && !std::isnan(label.place)) {
      x = frame.X(label.place);
    }
    x = std::clamp(x + 2.0, frame.left, frame.right);
    const double y = std::clamp(frame.Y(label.price), frame.top + label.pixels, frame.bottom);
    svg += "<text class=\"label\" data-drawing=\"" + Int(label.number) + "\" x=\"" + Num(x) +
           "\" y=\"" + Num(y) + "\" font-size=\"" + Int(label.pixels) + "\" font-family=\"" +
           label.family + "\" fill=\"" + (HasColor(label.color) ? Hex(label.color) : kGrey) +
           "\" stroke=\"#FFFFFF\" stroke-width=\"3\" stroke-opacity=\"0.7\" "
           "stroke-linejoin=\"round\" paint-order=\"stroke\">" +
           label.text + "</text>\n";
  }
  svg += "</g>\n";

  // Price axis.
  svg += "<g class=\"price-axis\" font-size=\"11\" fill=\"#3C4248\">\n";
  for (double value : price_ticks.values) {
    const double y = frame.Y(value);
    svg += "<line x1=\"" + Num(frame.right) + "\" y1=\"" + Num(y) + "\" x2=\"" +
           Num(frame.right + 4) + "\" y2=\"" + Num(y) + "\" stroke=\"#B0B4BA\"/>\n";
    svg += "<text x=\"" + Num(frame.right + 7) + "\" y=\"" + Num(y + 4) + "\">" +
           Fixed(value, price_ticks.decimals) + "</text>\n";
  }
  svg += "</g>\n";
  // Price tags of the lines.
  for (const Line& line : contents.lines) {
    const double y = frame.Y(line.price);
    svg += "<rect class=\"line-tag\" x=\"" + Num(frame.right + 1) + "\" y=\"" + Num(y - 8) +
           "\" width=\"" + Num(width - frame.right - 3) + "\" height=\"16\" rx=\"2\" fill=\"" +
           (HasColor(line.color) ? Hex(line.color) : kGrey) + "\"/>\n";
    svg += "<text x=\"" + Num(frame.right + 5) + "\" y=\"" + Num(y + 4) +
           "\" font-size=\"11\" font-weight=\"bold\" fill=\"" + TextOn(line.color) + "\">" +
           Fixed(line.price, tag_decimals) + "</text>\n";
  }
  // Date axis.
  svg += "<g class=\"time-axis\" font-size=\"11\" fill=\"#3C4248\" text-anchor=\"middle\">\n";
  if (time_ticks.empty()) {
    svg += "<text x=\"" + Num((frame.left + frame.right) / 2) + "\" y=\"" + Num(frame.bottom + 16) +
           "\" fill=\"#8A9096\">no time axis</text>\n";
  }
  // A label is centred under its tick, but kept inside the picture (about 6.8 pixels a
  // character).
  const auto centre = [width](double x, const std::string& text) {
    const double half = 3.4 * static_cast<double>(text.size()) + 2.0;
    return Num(std::clamp(x, half, std::max(half, width - half)));
  };
  for (const TimeTick& tick : time_ticks) {
    const double x = frame.X(tick.at);
    svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(frame.bottom) + "\" x2=\"" + Num(x) +
           "\" y2=\"" + Num(frame.bottom + 4) + "\" stroke=\"#B0B4BA\"/>\n";
    svg += "<text x=\"" + centre(x, tick.upper) + "\" y=\"" + Num(frame.bottom + 16) + "\">" +
           tick.upper + "</text>\n";
    if (!tick.lower.empty()) {
      svg += "<text x=\"" + centre(x, tick.lower) + "\" y=\"" + Num(frame.bottom + 30) + "\">" +
             tick.lower + "</text>\n";
    }
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

// ---------------------------------------------------------------------------------------------
// The session page
// ---------------------------------------------------------------------------------------------

namespace {

// A file name as a relative URL: unreserved bytes and '/' as they are, everything else
// percent-encoded; a leading '/' gets "." before it.
std::string RelativeUrl(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string url = !name.empty() && name[0] == '/' ? "." : "";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kDigits[byte >> 4];
      url += kDigits[byte & 0xF];
    }
  }
  return url;
}

constexpr const char* kPageStyle =
    R"(body{font-family:"DejaVu Sans",Verdana,sans-serif;margin:24px;color:#202428;background:#F4F5F7}
h1{font-size:22px;margin:0 0 16px}
h2{font-size:17px;margin:24px 0 8px}
figure{margin:0 0 20px;background:#FFFFFF;border:1px solid #D5D8DC;padding:8px;display:inline-block;max-width:100%;box-sizing:border-box}
figure img{display:block;max-width:100%;height:auto}
figcaption{font-size:12px;color:#5A6068;margin-top:4px}
ol.log{font-family:"DejaVu Sans Mono",monospace;font-size:13px;background:#FFFFFF;border:1px solid #D5D8DC;padding:8px 8px 8px 56px;margin:0}
ol.log li{white-space:pre-wrap;overflow-wrap:anywhere;padding:1px 0}
ol.log li.shown{font-weight:bold;color:#9A1B1B;background:#FDECEC}
.mark{color:#C62828}
.call{color:#8A9096;font-weight:normal}
p.note{color:#5A6068})";

}  // namespace

std::string RenderSessionHtml(const SessionPage& page) {
  const std::string title = Escape(page.title);
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
      "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'\">\n";
  html += "<title>" + title + "</title>\n<style>\n" + std::string(kPageStyle) + "\n</style>\n";
  html += "</head>\n<body>\n<h1>" + title + "</h1>\n";

  html += "<h2>Charts</h2>\n";
  if (page.svg_files.empty()) html += "<p class=\"note\">No pictures.</p>\n";
  for (const std::string& file : page.svg_files) {
    const std::string name = Escape(file, false, 400);
    if (file.empty()) {
      html += "<p class=\"note\">A picture without a file name.</p>\n";
      continue;
    }
    html += "<figure><img src=\"" + RelativeUrl(file) + "\" alt=\"" + name + "\"><figcaption>" +
            name + "</figcaption></figure>\n";
  }

  int shown = 0;
  for (const sim::LogLine& line : page.log) shown += line.show_log ? 1 : 0;
  html += "<h2>Message log</h2>\n<p class=\"note\">" +
          Plural(static_cast<int>(page.log.size()), "line", "lines") + ", " + Int(shown) +
          " brought the log up (marked &#9650;, bold).</p>\n";
  if (page.log.empty()) {
    html += "<p class=\"note\">The log is empty.</p>\n";
  } else {
    html += "<ol class=\"log\">\n";
    for (const sim::LogLine& line : page.log) {
      html += line.show_log ? "<li class=\"shown\"><span class=\"mark\">&#9650; </span>"
                            : "<li class=\"info\">";
      html += "<span class=\"call\">[call " + Int(line.call) + "]</span> " +
              Escape(line.text, true, 20000) + "</li>\n";
    }
    html += "</ol>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace corvane::runner
