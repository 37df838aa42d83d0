// picture_book.h - helpers of the picture tests: a chartbook filled by hand the way the study
// fills its records (through the boundary header and the stand-in host), bars, and readers of
// the SVG the pictures write.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#ifndef CORVANE_RUNNER_PICTURE_PICTURE_BOOK_H
#define CORVANE_RUNNER_PICTURE_PICTURE_BOOK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/study_context.h"
#include "runner/picture/chart_picture.h"
#include "simhost/chartbook.h"
#include "simhost/heap_text.h"

namespace corvane::runner::picture_test {

constexpr int32_t kChart = 1;
constexpr double kMonday = 45355.0;  // 2024-03-04 00:00:00

inline constexpr uint32_t kNoColor = 0xFF000000u;  // no colour given

inline float ResetPrice() {
  return std::numeric_limits<float>::min();  // bit pattern 0x00800000
}

// A record as the study resets it before it fills one, in the members that the chartbook and a
// picture read (the others 0): a new drawing, no price, no colour, no font size, the options unset.
inline DrawingRecord ResetRecord() {
  DrawingRecord r{};
  r.DrawingNumber = -1;
  r.StartPrice = ResetPrice();
  r.EndPrice = ResetPrice();
  r.MainColor = kNoColor;
  r.SecondColor = kNoColor;
  r.FontSize = -1;
  r.DrawOptionA = -1;
  r.DrawOptionB = -1;
  r.DrawOptionC = 3;
  r.DrawOptionD = -1;
  r.DrawOptionE = -1;
  r.Hidden = -1;
  r.Text = sim::MakeHostTextBuffer();
  r.FontFace = sim::MakeHostTextBuffer();
  return r;
}

// A text buffer that shows `text` (not owned: the chartbook copies it when the record is
// submitted).
inline TextBuffer ShownText(const char* text) {
  TextBuffer buffer = sim::MakeHostTextBuffer();
  buffer.Chars = text;
  buffer.Changed = 1;
  return buffer;
}

// A chartbook filled by hand the way the study fills its records.
class Book {
 public:
  explicit Book(int32_t chart = kChart) : chart_(chart) { book_.Open(chart, "XYZ"); }

  int32_t Line(float price, uint32_t color, int16_t hidden = 0, bool movable = true) {
    DrawingRecord r = ResetRecord();
    r.TargetChart = chart_;
    r.ShapeKind = ShapeKindHorizontalLine;
    r.StartPrice = price;
    r.MainColor = color;
    r.DrawOptionA = 0;
    r.DrawOptionB = 1;
    r.DrawOptionC = 3;
    if (movable) r.DrawOptionE = 1;
    r.DrawOptionF = 1;
    r.Hidden = hidden;
    return Submit(r);
  }

  // A copy of a level line, as the study makes one in the copy chart.
  int32_t CopiedLine(float price, uint32_t color) {
    DrawingRecord r = ResetRecord();
    r.TargetChart = chart_;
    r.ShapeKind = ShapeKindHorizontalLine;
    r.StartPrice = price;
    r.MainColor = color;
    r.DrawOptionA = 0;
    r.DrawOptionB = 1;
    r.DrawOptionC = 2;
    r.DrawOptionE = 1;
    r.DrawOptionF = 1;
    r.DrawOptionG = 1;
    return Submit(r);
  }

  int32_t Zone(float start_price, float end_price, double start_time, double end_time,
               uint32_t outline, uint32_t fill, bool copy = false) {
    DrawingRecord r = ResetRecord();
    r.TargetChart = chart_;
    r.ShapeKind = ShapeKindRectangle;
    r.DrawOptionA = 0;
    r.StartDateTime = start_time;
    r.EndDateTime = end_time;
    r.StartPrice = start_price;
    r.EndPrice = end_price;
    r.MainColor = outline;
    r.SecondColor = fill;
    r.DrawOptionB = 1;
    r.DrawOptionC = 2;
    if (copy) {
      r.DrawOptionF = 1;
      r.DrawOptionG = 1;
    }
    return Submit(r);
  }

  int32_t Label(float price, const char* text, int32_t font_size = 10, double place = 10.0,
                const char* face = "Verdana", uint32_t color = 0x000000, int32_t option_d = 1) {
    DrawingRecord r = ResetRecord();
    r.TargetChart = chart_;
    r.ShapeKind = ShapeKindText;
    r.DrawOptionA = 0;
    r.StartDateTime = place;
    r.StartPrice = price;
    r.MainColor = color;
    r.Text = ShownText(text);
    r.FontFace = ShownText(face);
    r.FontSize = font_size;
    r.DrawOptionC = 2;
    r.DrawOptionD = option_d;
    return Submit(r);
  }

  const sim::Chartbook::DrawingMap* drawings() const { return &book_.Drawings(chart_); }

 private:
  int32_t Submit(const DrawingRecord& r) {
    const auto number = book_.Submit(r);
    EXPECT_TRUE(number.has_value());
    return number.value_or(0);
  }

  int32_t chart_;
  sim::Chartbook book_;
};

// Hourly bars from Monday 2024-03-04, prices from `prices`.
inline std::vector<sim::Bar> HourlyBars(const std::vector<float>& prices) {
  std::vector<sim::Bar> bars;
  for (size_t i = 0; i < prices.size(); ++i) {
    bars.push_back(sim::Bar{kMonday + static_cast<double>(i) / 24.0, prices[i]});
  }
  return bars;
}

inline std::string Render(const Book& book, std::vector<sim::Bar> bars = {},
                          std::string title = "T") {
  ChartPicture picture;
  picture.title = std::move(title);
  picture.bars = std::move(bars);
  picture.drawings = book.drawings();
  return RenderChartSvg(picture);
}

// ---- reading the SVG ----

// The start tag of the element of `kind` ("level", "zone", "label") for a drawing; "" when none.
inline std::string Element(const std::string& svg, const std::string& kind, int32_t number) {
  const std::string key = "class=\"" + kind + "\" data-drawing=\"" + std::to_string(number) + "\"";
  const size_t at = svg.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = svg.rfind('<', at);
  return svg.substr(begin, svg.find('>', at) - begin + 1);
}

// The text content of a label element.
inline std::string LabelText(const std::string& svg, int32_t number) {
  const std::string key = "class=\"label\" data-drawing=\"" + std::to_string(number) + "\"";
  const size_t at = svg.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = svg.find('>', at) + 1;
  return svg.substr(begin, svg.find("</text>", begin) - begin);
}

inline std::string Attr(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = element.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  return element.substr(begin, element.find('"', begin) - begin);
}

inline double Number(const std::string& element, const std::string& name) {
  const std::string text = Attr(element, name);
  EXPECT_FALSE(text.empty()) << name << " missing in " << element;
  return text.empty() ? std::nan("") : std::stod(text);
}

struct PlotArea {
  double x, y, width, height;
};

inline PlotArea Plot(const std::string& svg) {
  const size_t at = svg.find("class=\"plot\"");
  const std::string e = svg.substr(svg.rfind('<', at), svg.find('>', at) - svg.rfind('<', at) + 1);
  return PlotArea{Number(e, "x"), Number(e, "y"), Number(e, "width"), Number(e, "height")};
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

inline bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Not NaN, not infinite, not text a reader could mistake for a number it cannot read.
inline void ExpectOnlyFiniteNumbers(const std::string& svg) {
  std::string lower = svg;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(lower.find("nan"), std::string::npos);
  EXPECT_EQ(lower.find("inf"), std::string::npos);
  EXPECT_EQ(lower.find("e+"), std::string::npos);
}

}  // namespace corvane::runner::picture_test

#endif  // CORVANE_RUNNER_PICTURE_PICTURE_BOOK_H
