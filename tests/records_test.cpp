// Tests of the records the study makes: the reset values of a drawing record and a fresh order.
#include "host/records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

#include "host/text_buffer.h"
#include "host/text_format.h"
#include "support/heap_tracker.h"

namespace corvane {
namespace {

// Drawing and order records are checked field by field right after they are reset or made, and a
// heap tracker counts the text blocks a drawing holds. ScopedDrawing keeps its record for one
// scope and frees its texts at the end, while an order is released by an explicit call. The heap
// test therefore closes the drawing's scope before its last count.
TEST(DrawingRecord, ResetGivesTheHostDefaults) {
  ScopedDrawing drawing;
  DrawingRecord& r = drawing.record();
  r.DrawingNumber = 12;
  r.MainColor = 0x123456;
  r.Hidden = 0;
  r.Reserved[5] = 0;
  ResetDrawing(r);
  EXPECT_EQ(r.RecordSize, 1016);
  EXPECT_EQ(r.TargetChart, 0);
  EXPECT_EQ(r.DrawingNumber, -1);
  // This is the pattern of FLT_MIN, the smallest normal float, so the default is tiny but not
  // zero.
  EXPECT_EQ(std::bit_cast<uint32_t>(r.StartPrice), 0x00800000u);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.EndPrice), 0x00800000u);
  EXPECT_EQ(r.DrawOptionA, -1);
  EXPECT_EQ(r.MainColor, 0xFF000000u);
  EXPECT_EQ(r.FontSize, -1);
  EXPECT_EQ(r.StartDateTime, 0.0);
  EXPECT_EQ(r.EndDateTime, 0.0);
  EXPECT_EQ(r.ShapeKind, 0);
  EXPECT_EQ(r.DrawOptionB, -1);
  EXPECT_EQ(r.DrawOptionC, 3);
  EXPECT_EQ(r.RecordVersion, 1718);
  EXPECT_EQ(r.DrawOptionD, -1);
  EXPECT_EQ(r.SecondColor, 0xFF000000u);
  EXPECT_EQ(r.DrawOptionE, -1);
  EXPECT_EQ(r.DrawOptionF, 0);
  EXPECT_EQ(r.Hidden, -1);
  EXPECT_EQ(r.DrawOptionG, -1);
  // The third price differs from the other two: this pattern is -FLT_MAX, the lowest finite float.
  EXPECT_EQ(std::bit_cast<uint32_t>(r.ThirdPrice), 0xFF7FFFFFu);
  EXPECT_EQ(r.TextAlignment, 11);
  EXPECT_EQ(r.Reserved[5], -1);
  EXPECT_EQ(r.Text.Chars, kSharedEmptyText);
  EXPECT_EQ(r.FontFace.Chars, kSharedEmptyText);
}

TEST(DrawingRecord, ResetPriceReadsAsZeroWithTwoDecimals) {
  ScopedDrawing drawing;
  char text[16];
  // The value is about 1.18e-38, which two decimals round to zero.
  Format(text, sizeof text, "%.2f", static_cast<double>(drawing.Reset().StartPrice));
  EXPECT_STREQ(text, "0.00");
}

TEST(DrawingRecord, ResetFreesTheTextsItOwns) {
  testing::HeapTracker heap;
  {
    ScopedDrawing drawing;
    AssignText(drawing.record().Text, "label");
    AssignText(drawing.record().FontFace, "Verdana");
    EXPECT_EQ(heap.LiveBlocks(), 2u);
    drawing.Reset();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    // Gives the destructor a block to free; otherwise the last count would pass without it.
    AssignText(drawing.record().Text, "left for the scope to release");
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(OrderRecord, MadeWithItsDefaults) {
  OrderRecord order = MakeOrderRecord();
  EXPECT_EQ(order.RecordKind, 3);
  EXPECT_EQ(order.Integer1, 0);
  EXPECT_EQ(order.DateTime, 0.0);
  EXPECT_EQ(order.Number1, 0.0);
  EXPECT_STREQ(order.Text1.Chars, "");
  EXPECT_STREQ(order.Text2.Chars, "");
  EXPECT_STREQ(order.Text3.Chars, "");
  ReleaseOrderRecord(order);
}

}  // namespace
}  // namespace corvane
