// level_lines.cpp - creation, restyle and read-back of the level lines.
#include "lines/level_lines.h"

#include "host/float_narrowing.h"
#include "host/host_array.h"
#include "host/records.h"
#include "state/setting_accessors.h"

namespace corvane {
namespace {

// Creates the level lines, reads them back and restyles them by submitting drawing records to the
// host. CreateLevelLines stores the drawing numbers in the line slots, and the read-back and
// restyle find the lines through them, so it has to run first. The applied line count tells how
// many lines per side are shown; RestyleLevelLines compares it with the setting to see whether
// work is due.
uint32_t LineColorSetting(const StudyCall& call, Side side) {
  return AsColor(call.settings[side == Side::Buy ? Setting::BuyLineColor : Setting::SellLineColor]);
}

// Fills the fields every submission of a line in the study's chart carries.
void FillOwnChartLine(const StudyCall& call, DrawingRecord& record, int32_t number, float price,
                      uint32_t color) {
  record.TargetChart = call.sc.ChartNumber;
  // A slot of 0 means no line yet: the record keeps its reset number, and CreateLevelLines stores
  // the one found after submission.
  if (number != 0) record.DrawingNumber = number;
  record.ShapeKind = ShapeKindHorizontalLine;
  record.StartPrice = price;
  record.MainColor = color;
  record.DrawOptionA = kLineOptionA;
  record.DrawOptionB = kLineOptionB;
  record.DrawOptionC = kLineOptionCOwnChart;
  record.DrawOptionE = kLineOptionE;
  record.DrawOptionF = kLineOptionF;
}

// The creation price: P +/- 2.0 in single precision, then +/- 0.5 * i in double, rounded to single.
float CreationPrice(float last_price, Side side, int32_t index) {
  // With a last price of 100, index 3 gives a step of 1.5: the buy line lies at 98 - 1.5 = 96.5,
  // the sell line at 102 + 1.5 = 103.5.
  const double step = 0.5 * index;
  if (side == Side::Buy) {
    const float base = last_price - 2.0f;
    return ToSingle(static_cast<double>(base) - step);
  }
  const float base = last_price + 2.0f;
  return ToSingle(static_cast<double>(base) + step);
}

}  // namespace

int32_t ActiveLinesSetting(const StudyCall& call) {
  return PersistentState::Clamp(AsInteger(call.settings[Setting::ActiveLinesPerSide]), 1,
                                kLinesPerSide);
}

void ReadLevelLine(const StudyCall& call, Side side, int32_t index, DrawingRecord& record) {
  ResetDrawing(record);
  call.sc.ReadDrawing(&call.sc, call.sc.ChartNumber, *call.state.LineSlot(side, index), &record);
}

float ReadLevelLinePrice(const StudyCall& call, Side side, int32_t index) {
  ScopedDrawing line;
  ReadLevelLine(call, side, index, line.record());
  return line.record().StartPrice;
}

void CreateLevelLines(const StudyCall& call, LinePlacement placement) {
  StudyContext& sc = call.sc;
  const float last_price = ElementAt<float>(sc.BarPrices, static_cast<int64_t>(sc.BarCount) - 1);
  ScopedDrawing line;
  for (Side side : kSides) {
    for (int32_t i = 0; i < kLinesPerSide; ++i) {
      int32_t* number = call.state.LineSlot(side, i);
      float price = CreationPrice(last_price, side, i);
      // The creation price stays as the fallback when the slot is empty or the read returns 0.
      if (placement == LinePlacement::KeepExisting && *number != 0) {
        DrawingRecord& existing = line.Reset();
        if (sc.ReadDrawing(&sc, sc.ChartNumber, *number, &existing) != 0) {
          price = existing.StartPrice;
        }
      }
      // This resets the same record that `existing` refers to, so the price had to be copied out
      // before.
      DrawingRecord& record = line.Reset();
      FillOwnChartLine(call, record, *number, price, LineColorSetting(call, side));
      sc.SubmitDrawing(&sc, &record);
      *number = record.DrawingNumber;
    }
  }
  *call.state.applied_line_count = kLinesPerSide;
}

void RestyleLevelLines(const StudyCall& call) {
  StudyContext& sc = call.sc;
  const int32_t active = ActiveLinesSetting(call);
  bool due = *call.state.applied_line_count != active;
  ScopedDrawing read_back;
  for (Side side : kSides) {
    ReadLevelLine(call, side, 0, read_back.record());
    if (read_back.record().MainColor != LineColorSetting(call, side)) due = true;
  }
  if (!due) return;

  ScopedDrawing submission;
  // Goes through all six indexes, not just the active ones, so that lines no longer wanted get
  // hidden: with active = 4, indexes 4 and 5 do.
  for (int32_t i = 0; i < kLinesPerSide; ++i) {
    const bool shown = i < active;
    for (Side side : kSides) {
      ReadLevelLine(call, side, i, read_back.record());
      // A record separate from read_back, whose price and colour are still needed after this
      // reset.
      DrawingRecord& record = submission.Reset();
      const uint32_t color = shown ? LineColorSetting(call, side) : read_back.record().MainColor;
      // Passing the price just read back leaves a dragged line where the user put it.
      FillOwnChartLine(call, record, *call.state.LineSlot(side, i), read_back.record().StartPrice,
                       color);
      record.Hidden = shown ? 0 : 1;
      sc.SubmitDrawing(&sc, &record);
    }
  }
  *call.state.applied_line_count = active;
}

}  // namespace corvane
