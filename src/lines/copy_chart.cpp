// copy_chart.cpp - the copy registry, the choice of the copy chart and the line copies.
#include "lines/copy_chart.h"

#include "host/records.h"
#include "lines/level_lines.h"
#include "state/setting_accessors.h"

namespace corvane {

// Repeats level lines in a second chart and keeps the drawing numbers of the copies in a table, so
// that they can be deleted later. SubmitCopy checks for room, submits, then appends the number
// found in the record. RemoveCopies deletes by those numbers in the chart that copy_chart holds,
// so SelectCopyChart calls it before storing another chart. Table, count and chart number are
// persistent slots.
bool CopyRegistryHasRoom(const StudyCall& call) {
  return call.state.copy_entries != nullptr && call.state.CopyCount() < kTableEntries;
}

void AppendCopy(const StudyCall& call, int32_t drawing_number) {
  if (!CopyRegistryHasRoom(call)) return;
  // The count is the clamped one: a slot holding -3 writes entry 0 and becomes 1.
  const int32_t count = call.state.CopyCount();
  call.state.copy_entries[count] = drawing_number;
  *call.state.copy_count = count + 1;
}

void SubmitCopy(const StudyCall& call, DrawingRecord& record) {
  // Checked before submitting, since a copy without an entry could not be found again for removal.
  if (!CopyRegistryHasRoom(call)) return;
  call.sc.SubmitDrawing(&call.sc, &record);
  AppendCopy(call, record.DrawingNumber);
}

void RemoveCopies(const StudyCall& call) {
  StudyContext& sc = call.sc;
  const int32_t chart = *call.state.copy_chart;
  // Leaves the count as it is; SelectCopyChart zeroes it itself.
  if (chart <= 0) return;
  if (call.state.copy_entries != nullptr) {
    const int32_t count = call.state.CopyCount();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t number = call.state.copy_entries[i];
      if (sc.DrawingExists(&sc, chart, number) != 0) sc.DeleteDrawing(&sc, chart, number);
    }
  }
  *call.state.copy_count = 0;
}

void SelectCopyChart(const StudyCall& call) {
  StudyContext& sc = call.sc;
  StudyInput& setting = call.settings[Setting::CopyObjectsToChart];
  const int32_t wanted = AsInteger(setting);
  if (wanted == *call.state.copy_chart) return;
  RemoveCopies(call);
  if (sc.ChartExists(&sc, wanted, sc.ChartbookText) != 0) {
    *call.state.copy_chart = wanted;
  } else {
    // With setting and slot both 0, the next call returns early instead of looking the chart up
    // again.
    AssignInputInteger(setting, 0);
    *call.state.copy_chart = 0;
  }
  *call.state.copy_count = 0;
}

void CopyLevelLines(const StudyCall& call) {
  const int32_t chart = *call.state.copy_chart;
  if (chart <= 0 || !AsYesNo(call.settings[Setting::CopyLinesToChart])) return;
  ScopedDrawing copy;
  // Uses the applied count, not the setting: 3 gives up to six copies, and hidden lines are left
  // out.
  for (int32_t i = 0; i < call.state.AppliedLineCount(); ++i) {
    for (Side side : kSides) {
      const float price = ReadLevelLinePrice(call, side, i);
      DrawingRecord& record = copy.Reset();
      record.TargetChart = chart;
      record.ShapeKind = ShapeKindHorizontalLine;
      record.StartPrice = price;
      record.MainColor = AsColor(
          call.settings[side == Side::Buy ? Setting::BuyLineColor : Setting::SellLineColor]);
      record.DrawOptionA = kLineOptionA;
      record.DrawOptionB = kLineOptionB;
      record.DrawOptionC = kLineOptionCCopy;
      record.DrawOptionE = kLineOptionE;
      record.DrawOptionF = kLineOptionF;
      record.DrawOptionG = 1;
      SubmitCopy(call, record);
    }
  }
}

}  // namespace corvane
