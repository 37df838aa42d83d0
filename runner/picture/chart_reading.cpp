// chart_reading.cpp - how the stand-in host reads the drawing fields that only a host interprets,
// in its pictures:
//  - Kinds. ShapeKind 3 is a horizontal line across the whole chart at StartPrice; 12 is a
//    rectangle between StartPrice and EndPrice (either may be the larger) and between
//    StartDateTime and EndDateTime; 6 is a text label. Drawings of any other kind are not drawn;
//    the note under the chart counts them.
//  - Hidden 1 hides a drawing of any kind; any other value shows it.
//  - Colours are 0x00BBGGRR and are written as #RRGGBB. A colour whose top byte is not 0
//    (0xFF000000 is the unset value) is no colour: a line or an outline without a colour is drawn
//    grey and dashed, a rectangle without a fill colour has no fill, a label without a colour is
//    grey. A zone of an unknown side therefore shows as a grey dashed frame, unfilled.
//  - Prices. A price that is not finite, is the reset value 0x00800000 ("no price", about
//    1.1754944e-38) or lies beyond +-1e9 is no price: a line or a label without a price, or a
//    rectangle missing either price, is not drawn (the note counts it as "without a price").
//  - Date-times. A DateTimeValue after 1899-12-30 00:00 and not after 9999-12-31 is a place on
//    the time axis; anything else (the reset value 0.0 included) is none. A rectangle end without
//    a date-time reaches the edge of the chart on its side.
//  - Labels. With DrawOptionD 1 the label's StartDateTime is a horizontal place, not a date: the
//    label's left edge stands that many percent of the chart's width in from the chart's left
//    edge (10.0: one tenth in; held to 0..100). Without DrawOptionD 1 the StartDateTime is a
//    date-time on the time axis (the left edge when it is none or the chart has no time axis).
//    FontSize is in pixels; 0 or less means 10, and any size is held to 6..48. FontFace keeps
//    only letters, digits, spaces, '-' and '_' (at most 64) and is followed by sans-serif; an
//    empty face gives sans-serif.
//  - DrawOptionE 1 marks a line the user may move: it carries a small square grip at its left
//    end, unless it is a copy. DrawOptionG 1 marks a copy of a drawing of another chart (the
//    study's copies carry it, its own drawings do not): a copied line is drawn dashed without a
//    grip, its tag hollow, and a copied zone hatched. DrawOptionA, B, C and F do not change the
//    picture.
//  - A zone's strength. The study draws each zone as a rectangle followed at once by its label
//    (the next drawing number), whose text ends in "P%[C/T]". The rectangle takes P, the share of
//    traders, from that label; a rectangle without such a label right after it has no share.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/picture/chart_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::runner {

namespace {

constexpr double kPriceLimit = 1e9;
constexpr uint32_t kResetPriceBits = 0x00800000u;
constexpr double kLatestDateTime = 2958465.0;  // 9999-12-31 00:00:00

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

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool IsPrice(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::isfinite(value) && bits != kResetPriceBits && std::fabs(value) <= kPriceLimit;
}

bool IsDateTime(double value) {
  return std::isfinite(value) && value > 0.0 && value <= kLatestDateTime;
}

std::optional<LabelShare> ShareNumbersOfLabel(std::string_view text) {
  // The last "%[" that follows digits and is followed by digits, '/', digits and ']'.
  for (size_t at = text.rfind("%["); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : text.rfind("%[", at - 1)) {
    size_t begin = at;
    while (begin > 0 && IsDigit(text[begin - 1])) --begin;
    if (begin == at || at - begin > 4) continue;
    size_t pos = at + 2;
    // Digits from `pos` (at most nine, so that the number fits); -1 when there are none.
    const auto number = [&] {
      const size_t from = pos;
      int value = 0;
      while (pos < text.size() && IsDigit(text[pos])) {
        if (pos - from < 9) value = value * 10 + (text[pos] - '0');
        ++pos;
      }
      return pos > from ? value : -1;
    };
    const int count = number();
    if (count < 0 || pos >= text.size() || text[pos] != '/') continue;
    ++pos;
    const int total = number();
    if (total < 0 || pos >= text.size() || text[pos] != ']') continue;
    int share = 0;
    for (size_t i = begin; i < at; ++i) share = share * 10 + (text[i] - '0');
    return LabelShare{share, count, total};
  }
  return std::nullopt;
}

std::optional<int> ShareOfLabel(std::string_view text) {
  const std::optional<LabelShare> numbers = ShareNumbersOfLabel(text);
  if (!numbers) return std::nullopt;
  return numbers->share;
}

ChartContents ReadChartDrawings(const sim::Chartbook::DrawingMap* drawings) {
  ChartContents contents;
  if (drawings == nullptr) return contents;
  const double none = std::nan("");
  int32_t previous_number = 0;
  bool previous_was_zone = false;
  for (const auto& [number, stored] : *drawings) {
    const DrawingRecord& r = stored.record;
    const bool hidden = r.Hidden == 1;
    const bool follows_zone = previous_was_zone && number == previous_number + 1;
    previous_was_zone = false;
    previous_number = number;
    switch (r.ShapeKind) {
      case ShapeKindHorizontalLine:
        if (hidden) {
          ++contents.hidden;
        } else if (!IsPrice(r.StartPrice)) {
          ++contents.without_price;
        } else {
          const bool copy = r.DrawOptionG == 1;
          contents.lines.push_back(
              ChartLine{number, r.StartPrice, r.MainColor, r.DrawOptionE == 1 && !copy, copy});
        }
        break;
      case ShapeKindRectangle:
        if (hidden) {
          ++contents.hidden;
        } else if (!IsPrice(r.StartPrice) || !IsPrice(r.EndPrice)) {
          ++contents.without_price;
        } else {
          contents.zones.push_back(ChartZone{number, r.StartPrice, r.EndPrice,
                                             IsDateTime(r.StartDateTime) ? r.StartDateTime : none,
                                             IsDateTime(r.EndDateTime) ? r.EndDateTime : none,
                                             r.MainColor, r.SecondColor});
          contents.zones.back().copy = r.DrawOptionG == 1;
          previous_was_zone = true;
        }
        break;
      case ShapeKindText:
        if (hidden) {
          ++contents.hidden;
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
          contents.labels.push_back(ChartLabel{number, r.StartPrice, place, relative, r.MainColor,
                                               FontPixels(r.FontSize), FontFamily(stored.font_face),
                                               stored.text});
          if (follows_zone) {
            if (const std::optional<LabelShare> share = ShareNumbersOfLabel(stored.text)) {
              ChartZone& zone = contents.zones.back();
              zone.share = std::clamp(share->share, 0, 100);
              zone.count = share->count;
              zone.total = share->total;
              zone.label = static_cast<int>(contents.labels.size()) - 1;
            }
          }
        }
        break;
      default:
        ++contents.other_kinds;
        break;
    }
  }
  return contents;
}

}  // namespace corvane::runner
