// records.cpp - reset values of DrawingRecord and the making of OrderRecord.
#include "host/records.h"

#include <bit>

#include "host/fill_bytes.h"
#include "host/text_buffer.h"

namespace corvane {

void ReleaseDrawingTexts(DrawingRecord& record) {
  ReleaseText(record.Text);
  ReleaseText(record.FontFace);
}

// Both texts must already be made, because the old ones are released before new values are
// written; ScopedDrawing's constructor sees to that.
void ResetDrawing(DrawingRecord& record) {
  ReleaseText(record.Text);
  record.Text.Changed = 0;
  record.RecordSize = DrawingRecordSize;
  record.TargetChart = 0;
  record.DrawingNumber = -1;
  // Copied bit for bit: converting 0x00800000 as a number would give 8388608.0 instead of 2^-126.
  record.StartPrice = std::bit_cast<float>(kResetPriceBits);
  record.EndPrice = std::bit_cast<float>(kResetPriceBits);
  record.DrawOptionA = -1;
  record.MainColor = kNoColor;
  record.FontSize = -1;
  record.StartDateTime = 0.0;
  record.EndDateTime = 0.0;
  record.ShapeKind = 0;
  record.DrawOptionB = -1;
  record.DrawOptionC = 3;
  record.RecordVersion = CZ_INTERFACE_VERSION;
  record.DrawOptionD = -1;
  record.SecondColor = kNoColor;
  record.DrawOptionE = -1;
  record.DrawOptionF = 0;
  record.Hidden = -1;
  record.DrawOptionG = -1;
  record.LineWidth = -1;
  record.LineStyle = -1;
  record.ThirdPrice = std::bit_cast<float>(kLowestFloatBits);
  record.ThirdDateTime = 0.0;
  record.TextAlignment = 11;
  record.ThirdColor = kNoColor;
  // With 4-byte pointers this is 218 words, 872 bytes: 54 stores of 16 bytes cover 864, and a last
  // one from byte 856 covers the rest.
  FillWords<sizeof record.Reserved>(record.Reserved, -1);
  ReleaseText(record.FontFace);
  record.FontFace.Changed = 0;
}

// Assigns every member, since a plain OrderRecord starts with indeterminate values.
OrderRecord MakeOrderRecord() {
  OrderRecord record;
  record.RecordKind = 3;
  record.Text1 = MakeTextBuffer();
  record.Text2 = MakeTextBuffer();
  record.Integer1 = 0;
  record.DateTime = 0.0;
  record.Integer2 = 0;
  record.Integer3 = 0;
  record.Number1 = 0.0;
  record.Text3 = MakeTextBuffer();
  record.Integer4 = 0;
  return record;
}

// Needed after ReadOrder, whose texts are process-heap blocks that the study has to free.
void ReleaseOrderRecord(OrderRecord& record) {
  ReleaseText(record.Text1);
  ReleaseText(record.Text2);
  ReleaseText(record.Text3);
}

}  // namespace corvane
