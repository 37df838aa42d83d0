// zone_drawing.cpp - the rectangles and labels of the zones.
#include "zones/zone_drawing.h"

#include <cstring>

#include "host/float_narrowing.h"
#include "host/host_array.h"
#include "host/records.h"
#include "host/text_buffer.h"
#include "lines/copy_chart.h"
#include "state/setting_accessors.h"

namespace corvane {
namespace {

// Draws a zone as a rectangle with a text label beside it, on the study's own chart and, when
// copying is on, a second time on the copy chart. DrawZoneBand drops zones below the percent
// filter, then resets one ScopedDrawing before each drawing, fills the record and submits it. Own
// drawings go straight to the host, while copies are marked and go through SubmitCopy. ClearZones
// removes both sets. Colours, label size and label form are read from the settings for each
// drawing, so a changed setting shows on the next draw.
constexpr double kLabelOffset = 0.25;
constexpr DateTimeValue kLabelPlaceOwnChart = 10.0;
constexpr DateTimeValue kLabelPlaceCopy = 5.0;
constexpr const char* kLabelFont = "Verdana";

// The longest "%d%%[%d/%d]" label: three numbers of up to 11 characters and 4 more.
constexpr size_t kLabelRoom = 40;

// Writes `value` as "%d" does, ending just before `end`; returns where it starts.
char* WriteWholeBackwards(int32_t value, char* end) {
  // Negating in unsigned arithmetic keeps the lowest int32_t valid: -2147483648 gives 2147483648,
  // which a signed negation could not hold.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The body runs before the test so that 0 still writes one digit.
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--end = '-';
  return end;
}

struct ZoneColors {
  uint32_t outline = kNoColor;
  uint32_t fill = kNoColor;
};

// Only the exact texts "B" and "S" select colours; a zone with another side keeps kNoColor for
// outline and fill.
ZoneColors ColorsOf(const StudyCall& call, const ZoneBand& zone) {
  ZoneColors colors;
  if (std::strcmp(zone.Side, "B") == 0) {
    colors.outline = AsColor(call.settings[Setting::BuyZoneOutlineColor]);
    colors.fill = AsColor(call.settings[Setting::BuyZoneFillColor]);
  } else if (std::strcmp(zone.Side, "S") == 0) {
    colors.outline = AsColor(call.settings[Setting::SellZoneOutlineColor]);
    colors.fill = AsColor(call.settings[Setting::SellZoneFillColor]);
  }
  return colors;
}

void FillRectangle(const StudyCall& call, const ZoneBand& zone, DrawingRecord& record,
                   int32_t chart) {
  StudyContext& sc = call.sc;
  const ZoneColors colors = ColorsOf(call, zone);
  record.TargetChart = chart;
  record.ShapeKind = ShapeKindRectangle;
  record.DrawOptionA = 0;
  record.StartDateTime = ElementAt<DateTimeValue>(sc.BarDateTimes, 0);
  // The rectangle spans all bars, from the first one's date-time to 1.0 past the last one's.
  record.EndDateTime =
      ElementAt<DateTimeValue>(sc.BarDateTimes, static_cast<int64_t>(sc.BarCount) - 1) + 1.0;
  record.StartPrice = ToSingle(zone.SecondPrice);
  record.EndPrice = ToSingle(zone.FirstPrice);
  record.MainColor = colors.outline;
  record.SecondColor = colors.fill;
  record.DrawOptionB = 1;
  record.DrawOptionC = 2;
}

void FillLabel(const StudyCall& call, const ZoneBand& zone, DrawingRecord& record, int32_t chart,
               DateTimeValue place) {
  record.TargetChart = chart;
  record.ShapeKind = ShapeKindText;
  record.DrawOptionA = 0;
  // A fixed place that the caller chooses per chart, not a bar's date-time as for the rectangle.
  record.StartDateTime = place;
  // The offset is added in double before narrowing: a SecondPrice of 100.50 puts the label at
  // 100.75.
  record.StartPrice = ToSingle(zone.SecondPrice + kLabelOffset);
  record.MainColor = AsColor(call.settings[Setting::ZoneDescriptionColor]);
  // With prices on, a "B" zone from 100 to 101.5 with 60 percent, count 3 and total 5 reads "B
  // @100.00-101.50 60%[3/5]"; with prices off it reads "60%[3/5]".
  if (AsYesNo(call.settings[Setting::ZoneDescriptionPrice])) {
    FormatText(record.Text, "%s @%.2f-%.2f %d%%[%d/%d]", zone.Side, zone.FirstPrice,
               zone.SecondPrice, zone.Percent, zone.Count, zone.Total);
  } else {
    // "%d%%[%d/%d]", written backwards on the stack: the text FormatText gives, without parsing
    // the format.
    char label[kLabelRoom];
    // The parts are written last to first, starting with the closing bracket. The longest label
    // takes 37 of the 40 characters.
    char* const end = label + sizeof label;
    char* start = end;
    *--start = ']';
    start = WriteWholeBackwards(zone.Total, start);
    *--start = '/';
    start = WriteWholeBackwards(zone.Count, start);
    *--start = '[';
    *--start = '%';
    start = WriteWholeBackwards(zone.Percent, start);
    // The length is passed because the stack text has no closing zero; "60%[3/5]" gives 8.
    PlaceFormattedText(record.Text, start, static_cast<int32_t>(end - start));
  }
  // The font name is the library's constant text, which the record does not own: no block is
  // allocated or freed for it.
  ReleaseText(record.FontFace);
  record.FontFace.Chars = kLabelFont;
  record.FontFace.Owned = 0;
  record.FontFace.Changed = 1;
  record.FontSize = AsInteger(call.settings[Setting::ZoneDescriptionSize]);
  record.DrawOptionC = 2;
  record.DrawOptionD = 1;
}

void MarkAsCopy(DrawingRecord& record) {
  record.DrawOptionF = 1;
  record.DrawOptionG = 1;
}

}  // namespace

// Own drawings and copies are removed by separate calls, since the first names only the study's
// own chart.
void ClearZones(const StudyCall& call) {
  call.sc.DeleteAllDrawings(&call.sc, call.sc.ChartNumber, -1, 0);
  RemoveCopies(call);
}

void DrawZoneBand(const StudyCall& call, const ZoneBand& zone) {
  StudyContext& sc = call.sc;
  // A zone exactly at the filter is drawn: with a filter of 60, 59 is dropped and 60 stays.
  if (zone.Percent < AsInteger(call.settings[Setting::ZoneFilterPercent])) return;
  ScopedDrawing drawing;

  DrawingRecord& rectangle = drawing.Reset();
  FillRectangle(call, zone, rectangle, sc.ChartNumber);
  sc.SubmitDrawing(&sc, &rectangle);

  DrawingRecord& label = drawing.Reset();
  FillLabel(call, zone, label, sc.ChartNumber, kLabelPlaceOwnChart);
  sc.SubmitDrawing(&sc, &label);

  // The chart number comes from the persistent state, where the first run stores it, not directly
  // from the setting. Zero or less means no copies, whatever the yes/no setting says.
  const int32_t copy_chart = *call.state.copy_chart;
  if (copy_chart > 0 && AsYesNo(call.settings[Setting::CopyZonesToChart])) {
    DrawingRecord& copied_rectangle = drawing.Reset();
    FillRectangle(call, zone, copied_rectangle, copy_chart);
    MarkAsCopy(copied_rectangle);
    SubmitCopy(call, copied_rectangle);

    DrawingRecord& copied_label = drawing.Reset();
    FillLabel(call, zone, copied_label, copy_chart, kLabelPlaceCopy);
    MarkAsCopy(copied_label);
    SubmitCopy(call, copied_label);
  }
  // The last label filled still has its text in the record. The constant font name is not freed
  // with it because FillLabel marks it as not owned.
  ReleaseDrawingTexts(drawing.record());
}

}  // namespace corvane
