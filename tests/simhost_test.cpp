// simhost_test.cpp - tests of the stand-in host (simhost/): the drawing store, the settings
// array in the shapes the study's access meets, calls and slots, fills and orders, the heap
// blocks that cross the boundary, the scripted transport, the time-zone conversion against the
// system's America/Chicago zone, the query decoder and loading the real library file.
//
// Changed by whoever maintains the stand-in host.
#include "simhost/sim_host.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_array.h"
#include "host/records.h"
#include "host/text_buffer.h"
#include "simhost/query_text.h"
#include "simhost/scripted_transport.h"
#include "simhost/study_library.h"
#include "simhost/time_zone.h"
#include "state/settings.h"
#include "study/study_entry.h"
#include "support/heap_tracker.h"
#include "support/study_script.h"
#include "support/system_zone.h"

namespace corvane::sim {
namespace {

using corvane::testing::DaylightChanges;
using corvane::testing::HeapTracker;
using corvane::testing::StudyScript;
using corvane::testing::SystemZone;
using Reply = ScriptedTransport::Reply;

// Does nothing, so what a test using it finds in the host comes from the host itself or from the
// routines the test calls through the context, not from a study.
void CZ_CALL NoStudy(StudyContext*) {}

// The study core linked into the tests, the way unit tests hand it to the host.
constexpr StudyRoutine kCoreStudy = [](StudyContext* sc) { corvane::RunStudy(*sc); };

// The number after the zone name is the offset from UTC with its own sign, not the POSIX one:
// CST-06 is UTC minus 6, and CDT+01 adds one hour to that. Daylight time runs from the second
// Sunday of March to the first Sunday of November, changing at 02:00 local time. Noon in January
// is therefore 18:00 UTC and noon in July 17:00 UTC.
constexpr const char* kCentralRule = "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00";
// The dates are those of the Central rule, but 02:00 Eastern comes one hour before 02:00 Central.
// On a change day the two zones are for that hour not their usual hour apart, which one of the
// conversion cases below uses.
constexpr const char* kEasternRule = "EST-05EDT+01,M3.2.0/02:00,M11.1.0/02:00";

// Submits a new drawing as the study does: a reset record with the fields given.
int32_t SubmitNew(StudyContext& sc, int32_t chart, int32_t shape_kind, int32_t draw_option_e = -1) {
  // The return value of SubmitDrawing only tells success. The number is what the host writes into
  // the record, so it is read from there before the record goes out of scope. The check is an
  // EXPECT because the ASSERT macros return without a value and do not compile in a function that
  // returns one.
  ScopedDrawing drawing;
  DrawingRecord& record = drawing.Reset();
  record.TargetChart = chart;
  record.ShapeKind = shape_kind;
  record.DrawOptionE = draw_option_e;
  EXPECT_EQ(sc.SubmitDrawing(&sc, &record), 1);
  return record.DrawingNumber;
}

// Keeps the order in which the map is walked, so a comparison with an ascending list checks the
// order of the drawings as well as which ones are left.
std::vector<int32_t> NumbersIn(const SimHost& host, int32_t chart) {
  std::vector<int32_t> numbers;
  for (const auto& [number, drawing] : host.Drawings(chart)) numbers.push_back(number);
  return numbers;
}

// The record with its two texts blanked, as the store keeps it.
DrawingRecord WithoutTexts(DrawingRecord record) {
  // Works on a copy and frees nothing: the caller's record still holds its blocks and must release
  // them. Setting the whole buffer, not only the pointer, makes two records comparable byte by
  // byte whatever blocks their texts were in.
  record.Text = TextBuffer{nullptr, 0, 0, nullptr};
  record.FontFace = TextBuffer{nullptr, 0, 0, nullptr};
  return record;
}

// Compares the whole struct, so it also covers reserved words and members that no test names. It
// compares the text buffers by pointer and includes padding bytes. It therefore suits a record and
// its copy, and records with different text blocks must go through WithoutTexts first.
bool SameBytes(const DrawingRecord& a, const DrawingRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------------------------------------
// The drawing store, through the routines the study calls.

class SimDrawingStore : public ::testing::Test {
 protected:
  // Chart 1 is the study's own and is open from the start. The second chart lets the tests show
  // that numbers and deletions belong to one chart, while chart 3 stays closed and serves as the
  // chart that cannot be reached.
  SimDrawingStore() { host_.OpenChart(2, "ABC"); }
  StudyContext& sc() { return host_.context(); }

  SimHost host_{&NoStudy};
};

// The study knows its drawings by number alone. If a deleted number were given out again, a study
// that still held it could change or delete a drawing that is not the one it meant.
TEST_F(SimDrawingStore, AddWritesFreshNumbersBackThatAChartNeverGivesTwice) {
  EXPECT_EQ(SubmitNew(sc(), 1, ShapeKindHorizontalLine), 1);
  EXPECT_EQ(SubmitNew(sc(), 1, ShapeKindRectangle), 2);
  EXPECT_EQ(SubmitNew(sc(), 2, ShapeKindHorizontalLine), 1);  // numbered per chart
  EXPECT_EQ(SubmitNew(sc(), 1, ShapeKindText), 3);

  EXPECT_EQ(sc().DeleteDrawing(&sc(), 1, 3), 1);
  EXPECT_EQ(SubmitNew(sc(), 1, ShapeKindText), 4);  // 3 is not given again

  // Chart 2 had given out only number 1. Closing it drops that drawing but not the count, so the
  // chart goes on with 2 when it is open again. Clearing the whole chartbook, tested further down,
  // is what starts the count at 1.
  host_.CloseChart(2);
  host_.OpenChart(2);
  EXPECT_EQ(SubmitNew(sc(), 2, ShapeKindText), 2);  // nor after the chart was closed
  EXPECT_EQ(NumbersIn(host_, 1), (std::vector<int32_t>{1, 2, 4}));
}

TEST_F(SimDrawingStore, StoredCopyKeepsEveryMemberButNoneOfTheStudysBlocks) {
  // Stands before the first text is assigned so that it sees those blocks taken. A count of zero
  // after the release, with the drawing still in the store, shows that the store neither kept a
  // pointer to the study's blocks nor holds a tracked block of its own.
  HeapTracker heap;
  ScopedDrawing drawing;
  DrawingRecord& record = drawing.Reset();
  record.TargetChart = 1;
  record.ShapeKind = ShapeKindText;
  record.StartPrice = 101.5f;
  record.MainColor = 0x123456;
  record.FontSize = 10;
  record.StartDateTime = 10.0;
  record.DrawOptionD = 1;
  record.Hidden = 0;
  record.DrawOptionG = 1;
  record.LineWidth = 2;
  record.ThirdPrice = 7.25f;
  // The first and the last reserved word get different values, so a copy that stopped short of the
  // end of the record or mixed up the words would fail the byte comparison.
  record.Reserved[0] = 11;
  record.Reserved[CZ_DRAWING_RESERVED_WORDS - 1] = 12;
  // The doubled percent sign gives one literal sign, so 60, 12 and 20 become "60%[12/20]", the
  // text expected in the store.
  FormatText(record.Text, "%d%%[%d/%d]", 60, 12, 20);
  AssignText(record.FontFace, "Verdana");
  // Taken before the call because the submission writes the new number into the record and the
  // release then changes its texts. After that release the text pointers in this copy no longer
  // lead to live blocks, so it may only be used through WithoutTexts. The number 1 is filled in by
  // hand for the comparison.
  const DrawingRecord submitted = record;

  ASSERT_EQ(sc().SubmitDrawing(&sc(), &record), 1);
  ReleaseDrawingTexts(record);  // the study frees its blocks right after the submission
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  const StoredDrawing* stored = host_.FindDrawing(1, 1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->text, "60%[12/20]");
  EXPECT_EQ(stored->font_face, "Verdana");
  DrawingRecord expected = WithoutTexts(submitted);
  expected.DrawingNumber = 1;
  EXPECT_TRUE(SameBytes(stored->record, expected));
}

TEST_F(SimDrawingStore, ChangeByNumberReplacesTheStoredFieldsAndKeepsTheNumber) {
  ScopedDrawing drawing;
  DrawingRecord& first = drawing.Reset();
  first.TargetChart = 1;
  first.ShapeKind = ShapeKindHorizontalLine;
  first.StartPrice = 98.0f;
  first.MainColor = 0x64C800;
  first.Hidden = 0;
  AssignText(first.Text, "old");
  ASSERT_EQ(sc().SubmitDrawing(&sc(), &first), 1);
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindRectangle), 2);

  // Only chart, number, shape and price are set after this reset. The colour, the hidden flag and
  // the text go to the store with their reset values, which is why the checks expect kNoColor, -1
  // and an empty text instead of 0x64C800, 0 and "old".
  DrawingRecord& change = drawing.Reset();
  change.TargetChart = 1;
  change.DrawingNumber = 1;
  change.ShapeKind = ShapeKindHorizontalLine;
  change.StartPrice = 97.5f;
  ASSERT_EQ(sc().SubmitDrawing(&sc(), &change), 1);
  EXPECT_EQ(change.DrawingNumber, 1);

  const StoredDrawing* stored = host_.FindDrawing(1, 1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->record.StartPrice, 97.5f);
  EXPECT_EQ(stored->record.MainColor, kNoColor);  // replaced, not merged
  EXPECT_EQ(stored->record.Hidden, -1);
  EXPECT_EQ(stored->text, "");
  EXPECT_EQ(NumbersIn(host_, 1), (std::vector<int32_t>{1, 2}));

  const std::vector<DrawingEvent>& history = host_.DrawingHistory(1);
  // Two additions and one change. The entry at index 0 must still carry "old", so an event holds
  // its own copy of the drawing and not a reference to the current one.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2].kind, DrawingEventKind::Changed);
  EXPECT_EQ(history[2].actor, Actor::Study);
  EXPECT_EQ(history[2].number, 1);
  EXPECT_EQ(history[2].drawing.record.StartPrice, 97.5f);
  EXPECT_EQ(history[0].drawing.text, "old");  // the history keeps the record of each event
}

TEST_F(SimDrawingStore, SubmissionTheChartCannotTakeChangesNothing) {
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindHorizontalLine), 1);
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindRectangle), 2);
  ASSERT_EQ(SubmitNew(sc(), 2, ShapeKindRectangle), 1);
  struct Case {
    const char* what;
    int32_t chart;
    int32_t number;
  };
  // Number -1 asks for a new drawing, so in the last two cases only the chart is wrong. In the
  // pair 2, 2 the number exists, but in chart 1 alone. The cases share one store, which works only
  // because a refused submission leaves it as it was.
  const Case cases[] = {
      {"a number the chart lacks", 1, 7},         {"number 0", 1, 0},
      {"a negative number other than -1", 1, -2}, {"a number only another chart holds", 2, 2},
      {"a chart that is not open", 3, -1},        {"chart 0", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedDrawing drawing;
    DrawingRecord& record = drawing.Reset();
    record.TargetChart = c.chart;
    record.DrawingNumber = c.number;
    record.StartPrice = 5.0f;
    const DrawingRecord before = record;
    EXPECT_EQ(sc().SubmitDrawing(&sc(), &record), 0);
    // The copy was taken after the fields were set, so the comparison shows that a refusal writes
    // nothing into the record, not even a number.
    EXPECT_TRUE(SameBytes(record, before));
    EXPECT_EQ(NumbersIn(host_, 1), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(NumbersIn(host_, 2), (std::vector<int32_t>{1}));
    EXPECT_EQ(host_.DrawingHistory(1).size(), 2u);
    EXPECT_EQ(host_.DrawingHistory(2).size(), 1u);
  }
}

TEST_F(SimDrawingStore, ReadOfANumberTheChartLacksLeavesTheRecordAlone) {
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindHorizontalLine), 1);
  // A submission takes -1 as a request for a new number, but for a read it is just a number no
  // drawing has. Chart 2 is open and empty, chart 3 is not open, and both must answer in the same
  // way.
  const std::pair<int32_t, int32_t> missing[] = {{1, 0}, {1, 2}, {1, -1}, {2, 1}, {3, 1}};
  for (const auto& [chart, number] : missing) {
    SCOPED_TRACE("chart " + std::to_string(chart) + ", number " + std::to_string(number));
    ScopedDrawing drawing;
    DrawingRecord& record = drawing.Reset();
    const DrawingRecord before = record;
    EXPECT_EQ(sc().ReadDrawing(&sc(), chart, number, &record), 0);
    EXPECT_TRUE(SameBytes(record, before));  // so it keeps its reset values
  }
}

TEST_F(SimDrawingStore, ReadFillsEveryMemberWithFreshBlocksTheStudyFrees) {
  HeapTracker heap;
  ScopedDrawing drawing;
  DrawingRecord& label = drawing.Reset();
  label.TargetChart = 1;
  label.ShapeKind = ShapeKindText;
  label.StartPrice = 103.5f;
  label.Reserved[3] = 77;
  AssignText(label.Text, "60%[12/20]");
  AssignText(label.FontFace, "Verdana");
  ASSERT_EQ(sc().SubmitDrawing(&sc(), &label), 1);
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindRectangle), 2);

  DrawingRecord& record = drawing.Reset();
  AssignText(record.Text, "stale");  // a block the record owns before the read
  // Remembered as a block and not as an address, because the heap may give the same address to the
  // text that replaces it. The tracker can then still tell that the old block was freed.
  const HeapTracker::Block stale = heap.BlockAt(record.Text.Chars);
  ASSERT_EQ(sc().ReadDrawing(&sc(), 1, 1, &record), 1);
  EXPECT_FALSE(heap.IsLive(stale));
  EXPECT_STREQ(record.Text.Chars, "60%[12/20]");
  EXPECT_EQ(record.Text.Owned, 1);
  // Ten characters and the terminating zero.
  EXPECT_EQ(heap.SizeOf(record.Text.Chars), 11u);
  EXPECT_STREQ(record.FontFace.Chars, "Verdana");
  EXPECT_EQ(record.FontFace.Owned, 1);
  EXPECT_TRUE(heap.IsLive(record.FontFace.Chars));
  EXPECT_EQ(record.Text.EmptyText, kSharedEmptyText);  // the study's own empty text is kept
  // The store already keeps its record with blank texts, so only the record that was read needs
  // them removed before the two are compared.
  EXPECT_TRUE(SameBytes(WithoutTexts(record), host_.FindDrawing(1, 1)->record));

  // This reset also has to free the two texts of the read above: only the rectangle's texts are
  // released by hand below, and yet no block may be live at the end.
  DrawingRecord& rectangle = drawing.Reset();
  ASSERT_EQ(sc().ReadDrawing(&sc(), 1, 2, &rectangle), 1);
  EXPECT_EQ(rectangle.Text.Owned, 1);  // an empty text is a block too
  // The block holds just the terminating zero. Since even an empty text is an owned block, the
  // study must release the texts after each successful read, whatever they contain.
  EXPECT_EQ(heap.SizeOf(rectangle.Text.Chars), 1u);
  ReleaseDrawingTexts(rectangle);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(SimDrawingStore, DeleteOfANumberTheChartLacksIsHarmless) {
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindHorizontalLine), 1);
  ASSERT_EQ(SubmitNew(sc(), 1, ShapeKindRectangle), 2);
  const std::pair<int32_t, int32_t> missing[] = {{1, 0}, {1, 3}, {1, -1}, {2, 1}, {3, 1}};
  for (const auto& [chart, number] : missing) {
    EXPECT_EQ(sc().DeleteDrawing(&sc(), chart, number), 0);
  }
  EXPECT_EQ(NumbersIn(host_, 1), (std::vector<int32_t>{1, 2}));

  EXPECT_EQ(sc().DrawingExists(&sc(), 1, 1), 1);
  // The return value tells whether there was a drawing to delete: 1 the first time, 0 when the
  // same number is deleted again. The other drawing stays, and the last event in the history is
  // the one real deletion, as the failed tries add none.
  EXPECT_EQ(sc().DeleteDrawing(&sc(), 1, 1), 1);
  EXPECT_EQ(sc().DrawingExists(&sc(), 1, 1), 0);
  EXPECT_EQ(sc().DeleteDrawing(&sc(), 1, 1), 0);
  EXPECT_EQ(sc().DrawingExists(&sc(), 1, 2), 1);
  EXPECT_EQ(host_.DrawingHistory(1).back().kind, DrawingEventKind::Deleted);
}

// Shape kind -1 stands for every shape, and a drawing with DrawOptionE 1 goes only when movable
// ones are included. For example, rectangles without the movable ones removes number 2 alone and
// leaves 1, 3, 4 and 5; including them removes 5 as well. Kind 99 fits no drawing and so removes
// nothing.
TEST(SimDrawingStoreDeleteAll, KeepsTheDrawingsTheUserMayMove) {
  struct Case {
    int32_t shape_kind;
    int32_t include_movable;
    std::vector<int32_t> left;
  };
  // Chart 1: 1 level line (DrawOptionE 1), 2 zone rectangle, 3 zone label, 4 a line the user may
  // not move, 5 a rectangle the user may move.
  const Case cases[] = {
      {-1, 0, {1, 5}},
      {-1, 1, {}},
      {ShapeKindRectangle, 0, {1, 3, 4, 5}},
      {ShapeKindRectangle, 1, {1, 3, 4}},
      {ShapeKindHorizontalLine, 0, {1, 2, 3, 5}},
      {ShapeKindText, 1, {1, 2, 4, 5}},
      {99, 1, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shapeKind " + std::to_string(c.shape_kind) + ", includeMovable " +
                 std::to_string(c.include_movable));
    // A new host for each case, because a case deletes drawings and the expected numbers 1 to 5
    // need a chart that has given out none yet.
    SimHost host(&NoStudy);
    host.OpenChart(2);
    StudyContext& sc = host.context();
    SubmitNew(sc, 1, ShapeKindHorizontalLine, 1);
    SubmitNew(sc, 1, ShapeKindRectangle);
    SubmitNew(sc, 1, ShapeKindText);
    SubmitNew(sc, 1, ShapeKindHorizontalLine);
    SubmitNew(sc, 1, ShapeKindRectangle, 1);
    // A drawing in the other chart that fits the filter of several cases. Only the chart number
    // keeps it from being deleted.
    SubmitNew(sc, 2, ShapeKindRectangle);

    const int32_t removed = sc.DeleteAllDrawings(&sc, 1, c.shape_kind, c.include_movable);
    EXPECT_EQ(NumbersIn(host, 1), c.left);
    // Five drawings were added to chart 1, so if 1 and 5 are left the routine must have reported
    // three.
    EXPECT_EQ(removed, 5 - static_cast<int32_t>(c.left.size()));
    EXPECT_EQ(NumbersIn(host, 2), (std::vector<int32_t>{1}));  // other charts are not touched
  }
}

TEST_F(SimDrawingStore, WhatTheUserDoesShowsInTheStoreAndTheHistory) {
  const int32_t line = SubmitNew(sc(), 1, ShapeKindHorizontalLine, 1);
  // The user drags the line in the chart. The study is not told of it and learns the new price
  // only by reading the drawing, which is what the next lines do.
  host_.UserMoveDrawing(1, line, 97.25f);
  ScopedDrawing drawing;
  DrawingRecord& record = drawing.Reset();
  ASSERT_EQ(sc().ReadDrawing(&sc(), 1, line, &record), 1);
  EXPECT_EQ(record.StartPrice, 97.25f);

  host_.UserRecolorDrawing(1, line, 0x0000FF);
  EXPECT_EQ(host_.FindDrawing(1, line)->record.MainColor, 0x0000FFu);
  host_.UserDeleteDrawing(1, line);
  EXPECT_EQ(sc().DrawingExists(&sc(), 1, line), 0);
  // The user's actions are called by tests, so a drawing that is not there is a mistake in the
  // test and throws. The study's routines answer the same situation with 0.
  EXPECT_THROW(host_.UserMoveDrawing(1, line, 1.0f), std::invalid_argument);
  EXPECT_THROW(host_.UserRecolorDrawing(3, 1, 0), std::invalid_argument);

  const std::vector<DrawingEvent>& history = host_.DrawingHistory(1);
  // One addition and three actions of the user. The two calls that threw must not have left an
  // event.
  ASSERT_EQ(history.size(), 4u);
  const DrawingEventKind kinds[] = {DrawingEventKind::Added, DrawingEventKind::Changed,
                                    DrawingEventKind::Changed, DrawingEventKind::Deleted};
  const Actor actors[] = {Actor::Study, Actor::User, Actor::User, Actor::User};
  for (size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(history[i].kind, kinds[i]);
    EXPECT_EQ(history[i].actor, actors[i]);
    if (i > 0) {
      EXPECT_GT(history[i].sequence, history[i - 1].sequence);
    }
  }
  EXPECT_EQ(history[1].drawing.record.StartPrice, 97.25f);
}

// Clear gives a chartbook as if new (no chart open, numbers from 1, no history, no queued note),
// the pool's slots used again, and what is kept of the past as it was set.
TEST_F(SimDrawingStore, ClearForgetsChartsDrawingsAndHistoryButNotWhatIsKept) {
  struct Case {
    const char* name;
    bool keep_history;
    bool stream_notes;
  };
  // The rounds run on the same chartbook, one after the other. Each one therefore also starts with
  // whatever the round before left behind, including its settings for history and notes.
  for (const Case& c : {Case{"with history", true, false}, Case{"without history", false, false},
                        Case{"with notes", false, true}}) {
    Chartbook& book = host_.chartbook();
    // Comes before the two settings so that they apply to an empty book. The fixture opened charts
    // 1 and 2, and they have to be gone before they are opened again here.
    book.Clear();
    book.KeepHistory(c.keep_history);
    book.StreamNotes(c.stream_notes);
    book.Open(1, "XYZ");
    book.Open(2, "ABC");
    for (int i = 0; i < 3; ++i) SubmitNew(sc(), 1, ShapeKindRectangle);
    SubmitNew(sc(), 2, ShapeKindHorizontalLine, 1);
    // Three rectangles in chart 1 and one line in chart 2 make four notes when the stream is on.
    // They are left in the queue on purpose, so that the Clear that follows has something to drop.
    EXPECT_EQ(book.Notes().size(), c.stream_notes ? 4u : 0u) << c.name;
    book.Clear();
    EXPECT_FALSE(book.IsOpen(1)) << c.name;
    EXPECT_FALSE(book.IsOpen(2)) << c.name;
    EXPECT_TRUE(host_.DrawingHistory(1).empty()) << c.name;
    EXPECT_TRUE(book.Notes().empty()) << c.name << ": a note outlived Clear";
    book.Open(1, "XYZ");
    // Number 2 was a rectangle before the book was cleared. It must not come back through a place
    // in the pool that still holds the old record.
    EXPECT_EQ(book.Find(1, 2), nullptr) << c.name;
    EXPECT_EQ(SubmitNew(sc(), 1, ShapeKindText), 1) << c.name << ": numbers start again";
    EXPECT_EQ(book.DrawingCount(1), 1u) << c.name;
    ASSERT_NE(book.Find(1, 1), nullptr) << c.name;
    EXPECT_EQ(book.Find(1, 1)->record.ShapeKind, ShapeKindText) << c.name;
    // Only the one drawing added since the clearing may be counted. One event or one note here
    // also shows that KeepHistory and StreamNotes survived Clear, since neither was set again.
    EXPECT_EQ(host_.DrawingHistory(1).size(), c.keep_history ? 1u : 0u) << c.name;
    ASSERT_EQ(book.Notes().size(), c.stream_notes ? 1u : 0u) << c.name;
    if (c.stream_notes) {
      EXPECT_EQ(book.Notes()[0].number, 1) << c.name;
      EXPECT_EQ(book.Notes()[0].shape_kind, ShapeKindText) << c.name;
    }
    book.ClearNotes();
  }
}

// A long session keeps the current drawings and a queue of compact notes, no history: every
// event in the order it happened across the charts, a deletion with the drawing as it was.
TEST_F(SimDrawingStore, WithoutAHistoryEveryEventQueuesItsNoteUntilTaken) {
  Chartbook& book = host_.chartbook();
  // Added before the stream is turned on, so it has no note of its own. It still gives the user a
  // drawing to move and delete below, and those two events are noted.
  SubmitNew(sc(), 1, ShapeKindHorizontalLine, 1);
  book.KeepHistory(false);
  EXPECT_TRUE(host_.DrawingHistory(1).empty()) << "the history is dropped";
  book.StreamNotes(true);

  const int32_t rectangle = SubmitNew(sc(), 2, ShapeKindRectangle);
  host_.UserMoveDrawing(1, 1, 97.25f);
  {
    // The block frees the label's text before the notes are looked at. The note must therefore
    // hold its own copy of "60%[12/20]".
    ScopedDrawing drawing;
    DrawingRecord& record = drawing.Reset();
    record.TargetChart = 2;
    record.DrawingNumber = rectangle;
    record.ShapeKind = ShapeKindText;
    record.MainColor = 0x0000FF;
    record.FontSize = 11;
    AssignText(record.Text, "60%[12/20]");
    ASSERT_EQ(sc().SubmitDrawing(&sc(), &record), 1);
  }
  // The drawing was added as a rectangle and became a text by the change above. It is deleted as a
  // text, and the note of the deletion must say so.
  EXPECT_EQ(sc().DeleteAllDrawings(&sc(), 2, -1, 0), 1);
  host_.UserDeleteDrawing(1, 1);

  std::vector<DrawingNote> notes;
  book.TakeNotes(notes);
  struct Expected {
    DrawingEventKind kind;
    Actor actor;
    int32_t chart;
    int32_t number;
    int32_t shape_kind;
    float start_price;
    const char* text;
  };
  // The bit pattern of the smallest normal float, about 1.18e-38, which a reset record has as its
  // start price. The notes of chart 2 carry it because no price was set for that drawing.
  const float reset_price = std::bit_cast<float>(0x00800000u);
  const std::vector<Expected> expected = {
      {DrawingEventKind::Added, Actor::Study, 2, rectangle, ShapeKindRectangle, reset_price, ""},
      {DrawingEventKind::Changed, Actor::User, 1, 1, ShapeKindHorizontalLine, 97.25f, ""},
      {DrawingEventKind::Changed, Actor::Study, 2, rectangle, ShapeKindText, reset_price,
       "60%[12/20]"},
      {DrawingEventKind::Deleted, Actor::Study, 2, rectangle, ShapeKindText, reset_price,
       "60%[12/20]"},
      {DrawingEventKind::Deleted, Actor::User, 1, 1, ShapeKindHorizontalLine, 97.25f, ""},
  };
  // An ASSERT, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(notes.size(), expected.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    EXPECT_EQ(notes[i].kind, expected[i].kind);
    EXPECT_EQ(notes[i].actor, expected[i].actor);
    EXPECT_EQ(notes[i].chart, expected[i].chart);
    EXPECT_EQ(notes[i].number, expected[i].number);
    EXPECT_EQ(notes[i].shape_kind, expected[i].shape_kind);
    // Compared by bits so that the tiny reset price must come through exactly. A float comparison
    // could also accept values whose bits differ, such as the two zeros.
    EXPECT_EQ(std::bit_cast<uint32_t>(notes[i].start_price),
              std::bit_cast<uint32_t>(expected[i].start_price));
    EXPECT_EQ(notes[i].text, expected[i].text);
    if (i > 0) {
      EXPECT_GT(notes[i].sequence, notes[i - 1].sequence);
    }
  }
  EXPECT_EQ(notes[2].main_color, 0x0000FFu);
  EXPECT_EQ(notes[2].font_size, 11);
  EXPECT_TRUE(host_.DrawingHistory(1).empty());
  EXPECT_TRUE(host_.DrawingHistory(2).empty());

  // The vector still holds the five notes from before. It must come back empty, so TakeNotes
  // replaces what the caller's vector contains and does not append to it.
  book.TakeNotes(notes);
  EXPECT_TRUE(notes.empty()) << "taken notes are not given again";
  book.StreamNotes(false);
  SubmitNew(sc(), 1, ShapeKindText);
  book.TakeNotes(notes);
  EXPECT_TRUE(notes.empty()) << "no notes are queued once the stream is off";
  EXPECT_EQ(host_.Drawings(1).size(), 1u) << "the current drawings are kept all the same";
}

// The store uses a deleted drawing's place again: nothing of the former drawing may show in
// the one that takes it, and the map Drawings gives follows every change, also when held.
TEST(SimDrawingStoreReuse, ADrawingInAFreedPlaceKeepsNothingOfTheFormerOne) {
  Chartbook book;
  book.Open(1, "XYZ");
  book.Open(2, "XYZ");
  // Stands in for the study's submission without a host. A number of -1 adds a drawing and any
  // other changes that one. A null text leaves the buffer as the reset made it, so the store must
  // show an empty string for it.
  const auto submit = [&book](int32_t chart, int32_t number, int32_t shape_kind, float price,
                              const char* text, const char* font_face) {
    ScopedDrawing drawing;
    DrawingRecord& record = drawing.Reset();
    record.TargetChart = chart;
    record.DrawingNumber = number;
    record.ShapeKind = shape_kind;
    record.StartPrice = price;
    if (text != nullptr) AssignText(record.Text, text);
    if (font_face != nullptr) AssignText(record.FontFace, font_face);
    return book.Submit(record);
  };
  // Taken while chart 1 is still empty. The reference has to stay valid and current through
  // additions, deletions and DeleteAll; the loop compares its address with that of the map
  // returned after each step. Chart 2 is left out of that check.
  const Chartbook::DrawingMap& held = book.Drawings(1);  // held across every step below

  struct Shown {
    int32_t number;
    int32_t shape_kind;
    float price;
    const char* text;
    const char* font_face;
  };
  // The steps build on each other, and the two lists give the full content of each chart after the
  // step. Chart 1 gives 1 and 2, then 3 after number 1 is deleted, then 4 and 5 after it is
  // emptied, then 6. A freed place is used again, a number is not.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<Shown> chart1;
    std::vector<Shown> chart2;
  };
  // The actions capture the book and the submit function by reference and run only in the loop
  // below, so both must outlive this list. The texts get shorter or disappear from one step to the
  // next, so characters left over from a former drawing would show.
  const std::vector<Step> steps = {
      {"a label in each chart and a line in chart 1",
       [&] {
         submit(1, -1, ShapeKindText, 10.5f, "60%[12/20]", "Arial");
         submit(2, -1, ShapeKindText, 20.5f, "copy", "Courier");
         submit(1, -1, ShapeKindHorizontalLine, 11.5f, nullptr, nullptr);
       },
       {{1, ShapeKindText, 10.5f, "60%[12/20]", "Arial"},
        {2, ShapeKindHorizontalLine, 11.5f, "", ""}},
       {{1, ShapeKindText, 20.5f, "copy", "Courier"}}},
      {"the label deleted and a rectangle without texts added in its place",
       [&] {
         book.Delete(1, 1, Actor::Study);
         submit(1, -1, ShapeKindRectangle, 12.5f, nullptr, nullptr);
       },
       {{2, ShapeKindHorizontalLine, 11.5f, "", ""}, {3, ShapeKindRectangle, 12.5f, "", ""}},
       {{1, ShapeKindText, 20.5f, "copy", "Courier"}}},
      {"a change by number with a shorter text, a move by the user",
       [&] {
         submit(2, 1, ShapeKindText, 21.5f, "c", nullptr);
         book.Move(1, 2, 13.5f);
       },
       {{2, ShapeKindHorizontalLine, 13.5f, "", ""}, {3, ShapeKindRectangle, 12.5f, "", ""}},
       {{1, ShapeKindText, 21.5f, "c", ""}}},
      {"chart 1 emptied, then two labels in the freed places",
       [&] {
         book.DeleteAll(1, -1, true);
         submit(1, -1, ShapeKindText, 14.5f, "a", nullptr);
         submit(1, -1, ShapeKindText, 15.5f, nullptr, "Mono");
       },
       {{4, ShapeKindText, 14.5f, "a", ""}, {5, ShapeKindText, 15.5f, "", "Mono"}},
       {{1, ShapeKindText, 21.5f, "c", ""}}},
      {"chart 2 closed, a drawing in chart 1 takes its place",
       [&] {
         book.Close(2);
         book.Delete(1, 4, Actor::User);
         submit(1, -1, ShapeKindHorizontalLine, 16.5f, nullptr, nullptr);
       },
       {{5, ShapeKindText, 15.5f, "", "Mono"}, {6, ShapeKindHorizontalLine, 16.5f, "", ""}},
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    for (const int32_t chart : {1, 2}) {
      SCOPED_TRACE("chart " + std::to_string(chart));
      const std::vector<Shown>& expected = chart == 1 ? step.chart1 : step.chart2;
      const Chartbook::DrawingMap& drawings = book.Drawings(chart);
      if (chart == 1) {
        EXPECT_EQ(&drawings, &held) << "Drawings gives the same map each time";
      }
      // Must stop the test when the sizes differ, because the iterator below moves once for each
      // expected drawing and would run past the end of a map that is too small.
      ASSERT_EQ(drawings.size(), expected.size());
      EXPECT_EQ(book.DrawingCount(chart), expected.size());
      auto it = drawings.begin();
      for (const Shown& shown : expected) {
        SCOPED_TRACE("drawing " + std::to_string(shown.number));
        const StoredDrawing* found = book.Find(chart, shown.number);
        ASSERT_NE(found, nullptr);
        // The same checks run on the drawing that Find gives and on the one in the map, since a
        // lookup and a walk through the map could go wrong separately after a place is used again.
        for (const StoredDrawing* drawing : {found, &it->second}) {
          EXPECT_EQ(drawing->record.DrawingNumber, shown.number);
          EXPECT_EQ(drawing->record.TargetChart, chart);
          EXPECT_EQ(drawing->record.ShapeKind, shown.shape_kind);
          EXPECT_EQ(drawing->record.StartPrice, shown.price);
          EXPECT_EQ(drawing->text, shown.text);
          EXPECT_EQ(drawing->font_face, shown.font_face);
          // The texts live in the strings beside the record. The record's own buffer stays blank,
          // so copying a stored record never copies a pointer to a block.
          EXPECT_EQ(drawing->record.Text.Chars, nullptr);
        }
        EXPECT_EQ(it->first, shown.number);
        ++it;
      }
    }
  }
}

TEST(SimHostCharts, OpenChartsExistAndClosingOneDropsItsDrawings) {
  SimHost host(&NoStudy);
  StudyContext& sc = host.context();
  EXPECT_EQ(sc.ChartExists(&sc, 1, sc.ChartbookText), 1);  // the study's own chart
  EXPECT_EQ(sc.ChartExists(&sc, 2, sc.ChartbookText), 0);
  EXPECT_EQ(sc.ChartExists(&sc, 0, sc.ChartbookText), 0);
  EXPECT_EQ(sc.ChartExists(&sc, -1, nullptr), 0);
  host.OpenChart(2, "ABC");
  EXPECT_EQ(sc.ChartExists(&sc, 2, nullptr), 1);
  // Questions are recorded whether or not the chart exists, in the order asked: four before chart
  // 2 was opened and one after. The one at index 3 passed no chartbook text, which is kept apart
  // from an empty text.
  ASSERT_EQ(host.chart_queries().size(), 5u);
  EXPECT_EQ(host.chart_queries()[0].chartbook_text, std::optional<std::string>("Chartbook 1"));
  EXPECT_EQ(host.chart_queries()[3].chartbook_text, std::nullopt);

  SubmitNew(sc, 2, ShapeKindRectangle);
  host.CloseChart(2);
  EXPECT_EQ(sc.ChartExists(&sc, 2, nullptr), 0);
  EXPECT_TRUE(host.Drawings(2).empty());
  // The history of a closed chart can still be read, and closing counts as a deletion of what the
  // chart held, so a test can follow a drawing to its end.
  EXPECT_EQ(host.DrawingHistory(2).back().kind, DrawingEventKind::Deleted);
  EXPECT_EQ(sc.DrawingExists(&sc, 2, 1), 0);
  ScopedDrawing drawing;
  DrawingRecord& record = drawing.Reset();
  record.TargetChart = 2;
  EXPECT_EQ(sc.SubmitDrawing(&sc, &record), 0);
  // Chart 1 is the one the study runs on and cannot be closed. A test that tries this gets an
  // exception.
  EXPECT_THROW(host.CloseChart(1), std::invalid_argument);
}

TEST(SimHostCharts, BarsAndPriceSeriesAsTheStudysAccessMeetsThem) {
  SimHost host(&NoStudy);
  StudyContext& sc = host.context();
  // Before any bar: no elements, so every access gives the spare element.
  EXPECT_EQ(sc.BarCount, 0);
  EXPECT_EQ(&ElementAt<float>(sc.BarPrices, 0), sc.BarPrices.SpareElement);
  EXPECT_EQ(&ElementAt<float>(sc.PriceSeries, 3), sc.PriceSeries.SpareElement);

  const DateTimeValue first = MakeDateTime(2024, 3, 8);
  // Date-times count in days, so adding 1 moves to the same time on the next day.
  host.SetBars({{first, 100.0f}, {first + 1, 101.5f}, {first + 2, 99.25f}});
  host.SetPriceSeries({1.5f, 2.5f});
  host.SetPriceIndex(1);
  host.SetChartbookText(std::nullopt);
  EXPECT_EQ(sc.BarCount, 3);  // shows at once, before the next call
  struct Case {
    int64_t index;
    DateTimeValue date_time;
    float price;
  };
  // An index outside the array gives the nearest element, not the spare one: with three bars, 7
  // reads the bar at 2 and -1 the bar at 0. The spare element is used only when there are no
  // elements, as at the start of this test.
  const Case cases[] = {
      {0, first, 100.0f}, {2, first + 2, 99.25f}, {7, first + 2, 99.25f}, {-1, first, 100.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(ElementAt<DateTimeValue>(sc.BarDateTimes, c.index), c.date_time) << c.index;
    EXPECT_EQ(ElementAt<float>(sc.BarPrices, c.index), c.price) << c.index;
  }
  EXPECT_EQ(ElementAt<float>(sc.PriceSeries, sc.PriceIndex), 2.5f);
  EXPECT_EQ(sc.ChartbookText, nullptr);
  host.UpdateCall();
  // The series set earlier must outlast a call of the study. It has two elements, so index 9 gives
  // the second.
  EXPECT_EQ(ElementAt<float>(sc.PriceSeries, 9), 2.5f);
}

// ---------------------------------------------------------------------------------------------
// Settings.

TEST(SimHostSettings, ArrayShapesAsTheStudysAccessMeetsThem) {
  constexpr int32_t kSpare = -1;
  struct Case {
    const char* what;
    int32_t count;
    SettingsArray array;
    int32_t index;
    int32_t reaches;  // setting index, or kSpare
    int32_t fills;    // calls of the fill routine in one call of the study
  };
  // With ten settings index 15 reaches setting 9, and index -3 reaches setting 0. When the array
  // has no elements, the access calls the fill routine once and looks again; with a count of zero
  // it still finds nothing and takes the spare element. Without a fill routine it goes straight to
  // the spare element.
  const Case cases[] = {
      {"sixteen settings", 16, SettingsArray::Ready, 5, 5, 0},
      {"an index past the last setting", 10, SettingsArray::Ready, 15, 9, 0},
      {"a negative index", 16, SettingsArray::Ready, -3, 0, 0},
      {"no settings", 0, SettingsArray::Ready, 3, kSpare, 1},
      {"filled on request", 16, SettingsArray::FilledOnRequest, 4, 4, 1},
      {"no settings, filled on request", 0, SettingsArray::FilledOnRequest, 0, kSpare, 1},
      {"no array and no fill routine", 16, SettingsArray::Absent, 2, kSpare, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StudyInput* reached = nullptr;
    std::vector<bool> null_at_entry;
    StudyScript script([&](StudyContext& sc) {
      // Looked at before the access in the next line, because that access may itself fill the
      // array and the entry state would be lost.
      null_at_entry.push_back(sc.Inputs.Elements == nullptr);
      reached = &ElementAt<StudyInput>(sc.Inputs, c.index);
    });
    SimHostOptions options;
    options.setting_count = c.count;
    options.settings_array = c.array;
    SimHost host(StudyScript::Routine(), options);
    host.UpdateCall();
    host.UpdateCall();
    const StudyInput* expected =
        c.reaches == kSpare ? &host.SpareSetting() : &host.Setting(c.reaches);
    EXPECT_EQ(reached, expected);
    // The study is called twice and the host takes the filled array away in between, so each call
    // needs its own fill.
    EXPECT_EQ(host.settings_fill_count(), 2 * c.fills);
    const bool filled_before = c.array == SettingsArray::Ready && c.count > 0;
    EXPECT_EQ(null_at_entry, std::vector<bool>(2, !filled_before));  // every call starts afresh
  }
}

TEST(SimHostSettings, DefaultsCallOfTheStudyCoreInEveryShapeLeavesNoBlockBehind) {
  struct Case {
    const char* what;
    int32_t count;
    SettingsArray array;
    bool descriptions;
  };
  const Case cases[] = {
      {"sixteen settings", 16, SettingsArray::Ready, true},
      {"descriptions dropped", 16, SettingsArray::Ready, false},
      {"ten settings", 10, SettingsArray::Ready, true},
      {"no settings", 0, SettingsArray::Ready, true},
      {"filled on request", 16, SettingsArray::FilledOnRequest, true},
      {"no array at all", 16, SettingsArray::Absent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Outlives the host, which is destroyed at the end of the inner block. The second count is
    // then taken when the host's destructor has run.
    HeapTracker heap;
    {
      SimHostOptions options;
      options.setting_count = c.count;
      options.settings_array = c.array;
      options.record_descriptions = c.descriptions;
      SimHost host(kCoreStudy, options);
      host.DefaultsCall();
      // Index 14 exists only with at least fifteen settings. The text gives the host one more
      // block of its own to free at the end.
      if (c.count > 14) host.ChangeSettingText(14, "typed");
      EXPECT_TRUE(host.routine_faults().empty());
      EXPECT_EQ(host.StudyName(), "Corvane Zones");
      // Counts what the study wrote, not the settings there are. The study describes sixteen
      // settings even when the array has ten or none, as its accesses then end at the last or the
      // spare element.
      EXPECT_EQ(host.description_log().size(), c.descriptions ? 16u : 0u);
      if (c.count == 16 && c.array != SettingsArray::Absent) {
        EXPECT_EQ(host.SettingName(12), kSettingTable[12].name);
      }
      // Only with sixteen real elements does each index keep its own description. With ten, the
      // indices 10 to 15 all reach setting 9 and overwrite one another.
      if (c.count == 16 && c.descriptions && c.array != SettingsArray::Absent) {
        for (int32_t i = 0; i < 16; ++i) {
          EXPECT_EQ(host.description_log()[static_cast<size_t>(i)].setting, i);
          EXPECT_EQ(host.SettingDescription(i), std::string(kSettingTable[i].description));
        }
      }
      // The hook has no routine in this shape, so the defaults call must get through without
      // calling it, and the name and the other settings must still be set.
      if (!c.descriptions) {
        EXPECT_EQ(host.Setting(0).DescriptionHook.Routine, nullptr);
      }
      // Makes the check after the block meaningful: there were blocks to free, so a count of zero
      // is not just the result of nothing having been taken.
      EXPECT_GT(heap.LiveBlocks(), 0u);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);  // the host freed every block it held
  }
}

TEST(SimHostSettings, ChangesTakeTypeAndValueAndFreeTheTextTheyReplace) {
  HeapTracker heap;
  {
    SimHost host(&NoStudy);
    host.ChangeSettingText(14, "pass word");
    const StudyInput& password = host.Setting(14);
    EXPECT_EQ(password.InputType, InputTypeText);
    EXPECT_EQ(password.InputValue.Text.Owned, 1);
    EXPECT_TRUE(heap.IsLive(password.InputValue.Text.Chars));
    EXPECT_EQ(host.SettingText(14), std::optional<std::string>("pass word"));

    const HeapTracker::Block first = heap.BlockAt(password.InputValue.Text.Chars);
    host.ChangeSettingText(14, "other");
    EXPECT_FALSE(heap.IsLive(first));
    // No value at all is something else than an empty text: SettingText gives back nullopt, and
    // the block of the former text is freed.
    host.ChangeSettingText(14, std::nullopt);
    EXPECT_EQ(host.SettingText(14), std::nullopt);
    EXPECT_EQ(heap.LiveBlocks(), 0u);

    host.ChangeSettingText(4, "3");
    // The same setting now holds another type. If the old text were not freed before the number is
    // stored, nothing would lead to its block any more.
    host.ChangeSettingInteger(4, 7);  // from text to whole number: the text is freed
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    EXPECT_EQ(host.Setting(4).InputType, InputTypeInteger);
    EXPECT_EQ(host.Setting(4).InputValue.Integer, 7);

    host.ChangeSettingColor(2, 0x0000FF);
    EXPECT_EQ(host.Setting(2).InputType, InputTypeColor);
    EXPECT_EQ(host.Setting(2).InputValue.Color, 0x0000FFu);
    host.ChangeSettingYesNo(5, true);
    EXPECT_EQ(host.Setting(5).InputType, InputTypeYesNo);
    EXPECT_EQ(host.Setting(5).InputValue.Integer, 1);

    // The host has sixteen settings by default, so 16 is the first index past the end. The study's
    // access would move such an index to the nearest setting, but a change asked for by a test
    // throws.
    EXPECT_THROW(host.ChangeSettingInteger(16, 1), std::out_of_range);
    EXPECT_THROW(host.ChangeSettingInteger(-1, 1), std::out_of_range);
    // Left in place on purpose, so that the count after the block shows the destructor freeing a
    // text that no later change replaced.
    host.ChangeSettingText(15, "kept until the host goes");
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Calls, the clock, the text area, persistent slots and the log.

TEST(SimHostCalls, EachCallSetsItsFlagsForThatCallOnlyAndRestoresHostMembers) {
  struct Seen {
    int32_t defaults;
    int32_t last;
    DateTimeValue now;
    int32_t chart;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  StudyScript script([&](StudyContext& sc) {
    // Records the members before overwriting them. The next entry in the list then shows whether
    // the host put them back.
    seen.push_back({sc.IsSetDefaults, sc.IsLastCall, sc.CurrentDateTime, sc.ChartNumber});
    sc.ChartNumber = 99;  // a study that overwrites a host member
    sc.CurrentDateTime = 0.0;
  });
  SimHostOptions options;
  const DateTimeValue start = MakeDateTime(2024, 3, 8, 14, 5, 9);
  options.now = start;
  SimHost host(StudyScript::Routine(), options);
  host.DefaultsCall();
  host.AdvanceSeconds(1.5);
  const DateTimeValue later = host.now();
  host.UpdateCall();
  // Day 45000 at 06:00, as a quarter of a day is six hours. The clock stays there for the last two
  // calls because nothing moves it on.
  host.SetNow(45000.25);
  host.LastCall();
  host.UpdateCall();

  // The defaults flag is set in the first call only and the last-call flag in the third only. The
  // chart is 1 every time although each call leaves 99 behind, and the time follows the host's
  // clock although each call sets it to zero.
  const std::vector<Seen> expected = {
      {1, 0, start, 1}, {0, 0, later, 1}, {0, 1, 45000.25, 1}, {0, 0, 45000.25, 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_DOUBLE_EQ(later, start + 1.5 / 86400.0);
  EXPECT_EQ(host.context().IsSetDefaults, 0);
  EXPECT_EQ(host.context().IsLastCall, 0);
  EXPECT_EQ(host.call_count(), 4);
}

TEST(SimHostCalls, PersistentSlotsStartFreshKeepTheirValuesAndCanBePlanted) {
  int marker = 0;
  struct Seen {
    int32_t* int_slot;
    int32_t int_value;
    double double_value;
    void* pointer_value;
  };
  std::vector<Seen> seen;
  StudyScript script([&](StudyContext& sc) {
    int32_t* slot = sc.PersistentInt(&sc, 2);
    double* number = sc.PersistentDouble(&sc, 1);
    // The values are noted before they are raised, so each entry shows what the study found when
    // it came in: zeros and a null pointer in the first call.
    seen.push_back({slot, *slot, *number, sc.PersistentPointer(&sc, 3)});
    *slot += 1;
    *number += 0.5;
    sc.SetPersistentPointer(&sc, 3, &marker);
  });
  SimHost host(StudyScript::Routine());
  host.UpdateCall();
  EXPECT_EQ(seen[0].int_value, 0);
  EXPECT_EQ(seen[0].double_value, 0.0);
  EXPECT_EQ(seen[0].pointer_value, nullptr);
  EXPECT_EQ(host.PersistentInt(2), 1);
  EXPECT_EQ(host.PersistentDouble(1), 0.5);
  EXPECT_EQ(host.PersistentPointer(3), &marker);

  // The host gives the slot by reference, so a test can write straight into what the study will
  // read in its next call.
  host.PersistentInt(2) = 1'000'000'000;  // a far out-of-range value planted by a test
  host.UpdateCall();
  EXPECT_EQ(seen[1].int_value, 1'000'000'000);
  EXPECT_EQ(seen[1].pointer_value, &marker);
  EXPECT_EQ(seen[1].int_slot, seen[0].int_slot);  // the slot lives with the study instance
  // The study asked for one whole-number slot in both calls. Asking again must not make a second
  // one, and keys it never used must not appear.
  EXPECT_EQ(host.persistent_ints().size(), 1u);
}

TEST(SimHostCalls, StudyTextAreaOfTheChosenSize) {
  struct Case {
    int32_t size;
    const char* written;
    const char* kept;
  };
  // The size includes the terminating zero. Eight places keep seven characters, so "abcdefghijk"
  // is cut to "abcdefg", and a single place holds only the zero and gives an empty text.
  const Case cases[] = {{8, "Unset", "Unset"}, {8, "abcdefghijk", "abcdefg"}, {1, "abc", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string seen_by_study;
    StudyScript script([&](StudyContext& sc) {
      seen_by_study = sc.StudyText;
      EXPECT_EQ(sc.StudyTextSize, c.size);
      // Three bytes, the two letters and the zero. The condition keeps the study from writing past
      // an area of one place.
      if (c.size > 2) std::memcpy(sc.StudyText, "pw", 3);
    });
    SimHostOptions options;
    options.study_text_size = c.size;
    SimHost host(StudyScript::Routine(), options);
    host.SetStudyText(c.written);
    EXPECT_EQ(host.StudyText(), c.kept);
    host.UpdateCall();
    EXPECT_EQ(seen_by_study, c.kept);
    EXPECT_EQ(host.StudyText(), c.size > 2 ? "pw" : c.kept);
  }

  // A host may also have no text area. The study then sees a null pointer and size 0, reading
  // gives an empty text, and setting one throws because there is nowhere to put it.
  SimHostOptions none;
  none.study_text_size = 0;
  SimHost host(&NoStudy, none);
  EXPECT_EQ(host.context().StudyText, nullptr);
  EXPECT_EQ(host.context().StudyTextSize, 0);
  EXPECT_EQ(host.StudyText(), "");
  EXPECT_THROW(host.SetStudyText("x"), std::logic_error);
}

TEST(SimHostCalls, LogKeepsEveryLineInOrderWithItsFlagAndCall) {
  StudyScript script([](StudyContext& sc) {
    sc.LogMessage(&sc, "Welcome! Have a prosperous trading session!", 0);
    sc.LogMessage(&sc, "Zone Data HTTP request ERROR", 1);
    sc.LogMessage(&sc, nullptr, 0);
  });
  SimHost host(StudyScript::Routine());
  host.UpdateCall();
  host.UpdateCall();
  // Three lines in each of two calls. The line at index 3 is therefore the first one of the second
  // call, and the null text is kept as an empty line and not left out.
  ASSERT_EQ(host.log().size(), 6u);
  EXPECT_EQ(host.log()[1].text, "Zone Data HTTP request ERROR");
  EXPECT_TRUE(host.log()[1].show_log);
  EXPECT_FALSE(host.log()[0].show_log);
  EXPECT_EQ(host.log()[2].text, "");
  EXPECT_EQ(host.log()[3].call, 2);
  EXPECT_EQ(host.LogTexts()[3], "Welcome! Have a prosperous trading session!");
  host.ClearLog();
  EXPECT_TRUE(host.log().empty());
}

// ---------------------------------------------------------------------------------------------
// The observer of the study's calls.

// Every notice an observer is given, in order: a copy of each routine call, and each call of the
// study as a call without a routine.
class NoticeLog final : public HostObserver {
 public:
  // Holds a copy of the call, but the pointers in it still lead to the caller's data. The tests
  // compare those by address, so the data must stay where it is until then.
  struct Notice {
    const char* when;  // "study", "before", "after"
    RoutineCall call;
  };
  void BeforeStudy(StudyContext& sc) override {
    notices.push_back({"study", RoutineCall{{}, &sc}});
  }
  void Before(const RoutineCall& call) override {
    // Noted before the throw, so a notice that fails is still in the list. An empty throw_before
    // equals no routine, so by default nothing is thrown.
    notices.push_back({"before", call});
    if (throw_before == call.routine) throw std::runtime_error("the observer failed");
  }
  void After(const RoutineCall& call) override { notices.push_back({"after", call}); }

  std::vector<Notice> notices;
  std::optional<HostRoutine> throw_before;
};

// Leaves out the result, because the notice before a routine cannot have one yet. The test checks
// it separately on the notice that follows the routine.
bool SameCall(const RoutineCall& a, const RoutineCall& b) {
  return a.routine == b.routine && a.sc == b.sc && a.key == b.key && a.chart == b.chart &&
         a.number == b.number && a.index == b.index && a.show_log == b.show_log &&
         a.shape_kind == b.shape_kind && a.include_movable == b.include_movable &&
         a.text == b.text && a.address == b.address && a.drawing == b.drawing && a.fill == b.fill &&
         a.order == b.order && a.symbol == b.symbol && a.url == b.url && a.value == b.value;
}

TEST(SimHostObserver, SeesEveryRoutineTheStudyCallsWithItsArgumentsAndItsResult) {
  using R = HostRoutine;
  HeapTracker heap;
  // Kept in named variables so that the script and the expected list hand over the very same
  // pointers.
  const char* const hello = "hello";
  const char* const chartbook = "Chartbook 1";
  const char* const zone = "UTC0";
  int marker = 0;
  ScopedDrawing submitted;
  ScopedDrawing read;
  FillRecord fill{};
  OrderRecord order = MakeOrderRecord();
  ScopedText symbol;
  const std::string url_text = "https://example.test/?type=1";
  // Borrows the characters of the string above, which must stay alive and unchanged until the
  // study has made its request.
  const TextBuffer url{url_text.c_str(), 0, 1, kSharedEmptyText};
  StudyScript script([&](StudyContext& sc) {
    sc.LogMessage(&sc, hello, 1);
    sc.PersistentInt(&sc, 2);
    sc.PersistentDouble(&sc, 3);
    sc.PersistentPointer(&sc, 4);
    sc.SetPersistentPointer(&sc, 5, &marker);
    DrawingRecord& line = submitted.Reset();
    line.TargetChart = 1;
    line.ShapeKind = ShapeKindHorizontalLine;
    sc.SubmitDrawing(&sc, &line);
    sc.ReadDrawing(&sc, 1, line.DrawingNumber, &read.Reset());
    sc.DrawingExists(&sc, 1, 99);
    sc.DeleteDrawing(&sc, 1, 99);
    sc.DeleteAllDrawings(&sc, 1, ShapeKindText, 1);
    sc.ChartExists(&sc, 2, chartbook);
    sc.FillCount(&sc);
    sc.ReadFill(&sc, 0, &fill);
    sc.OrderCount(&sc);
    sc.ReadOrder(&sc, 0, &order);
    sc.ChartSymbolText(&sc, 1, &symbol.buffer());
    sc.ConvertTimeZone(&sc, 45000.5, zone);
    sc.StartHttpRequest(&sc, &url);
    sc.HttpResponseText(&sc);
  });
  SimHost host(StudyScript::Routine());
  host.OpenChart(2);
  // One fill and one order, so that reading index 0 succeeds and both counts are 1. Chart 2 was
  // opened for the same reason: the question whether it exists is to be answered with 1.
  host.AddFill(FillRecord{});
  Order account_order;
  account_order.text1 = "def";
  host.AddOrder(account_order);
  NoticeLog log;
  host.SetObserver(&log);
  host.UpdateCall();
  // ReadOrder put blocks into this record, and unlike the scoped drawings and the scoped text it
  // does not free them by itself.
  ReleaseOrderRecord(order);

  StudyContext* sc = &host.context();
  // The result is the whole number a routine returns, if it returns one. For the log, the
  // persistent slots, the time conversion and the response text the notice carries 0.
  struct Expected {
    RoutineCall call;
    int32_t result;
  };
  // In the order of the script's calls, since the loop compares by position. The submission gets
  // number 1, the first in the chart, which is why the read after it names 1; number 99 does not
  // exist, so its checks give 0.
  const Expected expected[] = {
      {{.routine = R::LogMessage, .sc = sc, .show_log = 1, .text = hello}, 0},
      {{.routine = R::PersistentInt, .sc = sc, .key = 2}, 0},
      {{.routine = R::PersistentDouble, .sc = sc, .key = 3}, 0},
      {{.routine = R::PersistentPointer, .sc = sc, .key = 4}, 0},
      {{.routine = R::SetPersistentPointer, .sc = sc, .key = 5, .address = &marker}, 0},
      {{.routine = R::SubmitDrawing, .sc = sc, .drawing = &submitted.record()}, 1},
      {{.routine = R::ReadDrawing, .sc = sc, .chart = 1, .number = 1, .drawing = &read.record()},
       1},
      {{.routine = R::DrawingExists, .sc = sc, .chart = 1, .number = 99}, 0},
      {{.routine = R::DeleteDrawing, .sc = sc, .chart = 1, .number = 99}, 0},
      {{.routine = R::DeleteAllDrawings,
        .sc = sc,
        .chart = 1,
        .shape_kind = ShapeKindText,
        .include_movable = 1},
       0},
      {{.routine = R::ChartExists, .sc = sc, .chart = 2, .text = chartbook}, 1},
      {{.routine = R::FillCount, .sc = sc}, 1},
      {{.routine = R::ReadFill, .sc = sc, .index = 0, .fill = &fill}, 1},
      {{.routine = R::OrderCount, .sc = sc}, 1},
      {{.routine = R::ReadOrder, .sc = sc, .index = 0, .order = &order}, 1},
      {{.routine = R::ChartSymbolText, .sc = sc, .chart = 1, .symbol = &symbol.buffer()}, 0},
      {{.routine = R::ConvertTimeZone, .sc = sc, .text = zone, .value = 45000.5}, 0},
      {{.routine = R::StartHttpRequest, .sc = sc, .url = &url}, 1},
      {{.routine = R::HttpResponseText, .sc = sc}, 0},
  };
  ASSERT_EQ(log.notices.size(), 1 + 2 * std::size(expected));
  EXPECT_STREQ(log.notices[0].when, "study");
  EXPECT_EQ(log.notices[0].call.sc, sc);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const RoutineCall& want = expected[i].call;
    SCOPED_TRACE(RoutineName(want.routine));
    // Place 0 belongs to the call of the study, and then each routine takes two places. The
    // submission, at position 5 in the list, has its notices at 11 and 12. This also means that no
    // routine reports another one from inside itself.
    const NoticeLog::Notice& before = log.notices[1 + 2 * i];
    const NoticeLog::Notice& after = log.notices[2 + 2 * i];
    EXPECT_STREQ(before.when, "before");
    EXPECT_STREQ(after.when, "after");
    EXPECT_TRUE(SameCall(before.call, want));
    EXPECT_TRUE(SameCall(after.call, want));
    EXPECT_EQ(after.call.result, expected[i].result);
  }
  EXPECT_EQ(host.log().size(), 1u);  // the routines did their work as without an observer
  EXPECT_EQ(host.PersistentPointer(5), &marker);
  EXPECT_TRUE(host.routine_faults().empty());
}

TEST(SimHostObserver, WhatItThrowsIsTheRoutinesFaultAndAChangeCountsFromTheNextCall) {
  StudyScript script([](StudyContext& sc) {
    sc.LogMessage(&sc, "kept", 0);
    sc.FillCount(&sc);
  });
  SimHost host(StudyScript::Routine());
  NoticeLog log;
  log.throw_before = HostRoutine::LogMessage;
  host.SetObserver(&log);
  EXPECT_EQ(host.observer(), &log);
  host.DefaultsCall();
  ASSERT_EQ(log.notices.size(), 5u);  // the study, then both routines before and after
  EXPECT_STREQ(log.notices[2].when, "after");
  // The observer failed before the routine ran, and still the line was logged and the notice after
  // it given. The exception ends up in the host's list of faults and does not reach the study.
  EXPECT_EQ(host.LogTexts(), std::vector<std::string>{"kept"});
  EXPECT_EQ(host.routine_faults(), std::vector<std::string>{"LogMessage: the observer failed"});

  // Taken away during a call: no more notices in it, none in the calls after it.
  script.Set([&host](StudyContext& sc) {
    host.SetObserver(nullptr);
    sc.LogMessage(&sc, "unseen", 0);
  });
  host.UpdateCall();
  host.UpdateCall();
  // The five from before and the notice of the first of these two calls, which came before the
  // script took the observer away. The second call gives none, while its line is still logged.
  EXPECT_EQ(log.notices.size(), 6u);
  EXPECT_STREQ(log.notices[5].when, "study");
  EXPECT_EQ(host.observer(), nullptr);
  EXPECT_EQ(host.log().size(), 3u);

  // Told of one routine: the study's calls of the others pass it by.
  script.Set([](StudyContext& sc) {
    sc.FillCount(&sc);
    sc.LogMessage(&sc, "seen", 0);
  });
  // Choosing routines limits only the notices about routines; each call of the study is still
  // announced. The observer also still throws before LogMessage, and the notice after it comes all
  // the same.
  host.SetObserver(&log, {HostRoutine::LogMessage});
  host.UpdateCall();
  ASSERT_EQ(log.notices.size(), 9u);
  EXPECT_STREQ(log.notices[6].when, "study");
  EXPECT_EQ(log.notices[7].call.routine, HostRoutine::LogMessage);
  EXPECT_EQ(log.notices[8].call.routine, HostRoutine::LogMessage);
}

// ---------------------------------------------------------------------------------------------
// Fills, orders and the instrument text.

TEST(SimHostAccount, ReadFillAndReadOrderCopyTheUsersRecordsUnlessMadeToFail) {
  HeapTracker heap;
  SimHost host(&NoStudy);
  StudyContext& sc = host.context();
  FillRecord fill{};
  fill.DateTime = MakeDateTime(2024, 3, 8, 14, 5, 9);
  fill.SecondDateTime = fill.DateTime + kSecond;
  fill.Integer1 = 1;
  fill.Integer3 = 2;
  fill.Number1 = 98.5;
  fill.Number3 = 0.25;
  host.AddFill(fill);
  host.AddFill(FillRecord{});
  host.AddOrder(Order{"def", "abc", 7, fill.DateTime, 1, 2, 3.5, "third", 4});
  EXPECT_EQ(sc.FillCount(&sc), 2);
  EXPECT_EQ(sc.OrderCount(&sc), 1);

  FillRecord read{};
  ASSERT_EQ(sc.ReadFill(&sc, 0, &read), 1);
  EXPECT_EQ(read.DateTime, fill.DateTime);
  EXPECT_EQ(read.SecondDateTime, fill.SecondDateTime);
  EXPECT_EQ(read.Integer1, 1);
  EXPECT_EQ(read.Integer3, 2);
  EXPECT_EQ(read.Number1, 98.5);
  EXPECT_EQ(read.Number3, 0.25);
  host.SetFillReadFails(0);
  FillRecord untouched{};
  untouched.Integer2 = 42;
  // There are two fills. Index 0 exists but was made to fail, 2 is just past the end and -1 before
  // the start, and in each case the study's record must keep its 42.
  for (int32_t index : {0, 2, -1}) {
    EXPECT_EQ(sc.ReadFill(&sc, index, &untouched), 0);
    EXPECT_EQ(untouched.Integer2, 42);
  }
  host.SetFillReadFails(0, false);
  EXPECT_EQ(sc.ReadFill(&sc, 0, &read), 1);

  OrderRecord order = MakeOrderRecord();
  ASSERT_EQ(sc.ReadOrder(&sc, 0, &order), 1);
  EXPECT_STREQ(order.Text1.Chars, "def");
  EXPECT_STREQ(order.Text2.Chars, "abc");
  EXPECT_STREQ(order.Text3.Chars, "third");
  for (const TextBuffer* text : {&order.Text1, &order.Text2, &order.Text3}) {
    EXPECT_EQ(text->Owned, 1);
    EXPECT_TRUE(heap.IsLive(text->Chars));
  }
  // Set when the study prepares the record. The host fills in the rest but must leave this member
  // as it found it.
  EXPECT_EQ(order.RecordKind, 3);  // the study's member
  EXPECT_EQ(order.Integer1, 7);
  EXPECT_EQ(order.DateTime, fill.DateTime);
  EXPECT_EQ(order.Number1, 3.5);
  EXPECT_EQ(order.Integer4, 4);
  ReleaseOrderRecord(order);
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  host.SetOrderReadFails(0);
  OrderRecord failed = MakeOrderRecord();
  EXPECT_EQ(sc.ReadOrder(&sc, 0, &failed), 0);
  // After a failed read the texts still point to the shared empty text and not to a block, so this
  // record has nothing to release.
  EXPECT_EQ(failed.Text1.Chars, kSharedEmptyText);
  EXPECT_EQ(failed.Integer1, 0);
  EXPECT_EQ(sc.ReadOrder(&sc, 1, &failed), 0);

  host.ClearFills();
  host.ClearOrders();
  EXPECT_EQ(sc.FillCount(&sc), 0);
  EXPECT_EQ(sc.OrderCount(&sc), 0);
}

TEST(SimHostAccount, ChartSymbolTextIsAFreshBlockPerChart) {
  HeapTracker heap;
  SimHost host(&NoStudy);
  host.OpenChart(3, "ESM24");
  StudyContext& sc = host.context();
  // Chart 4 is not open and gives an empty text. That too is an owned block, so the study can
  // release what it gets without asking which case it was.
  const std::pair<int32_t, const char*> cases[] = {{1, "XYZ"}, {3, "ESM24"}, {4, ""}};
  for (const auto& [chart, symbol] : cases) {
    ScopedText text;
    sc.ChartSymbolText(&sc, chart, &text.buffer());
    EXPECT_STREQ(text.text(), symbol);
    EXPECT_EQ(text.buffer().Owned, 1);
    EXPECT_TRUE(heap.IsLive(text.buffer().Chars));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SimHostHeap, EveryBlockHandedToTheStudyIsFreedByTheStudysReleases) {
  HeapTracker heap;
  std::vector<std::string> seen;
  size_t live_during_call = 0;
  StudyScript script([&](StudyContext& sc) {
    ScopedDrawing drawing;
    DrawingRecord& label = drawing.Reset();
    label.TargetChart = sc.ChartNumber;
    label.ShapeKind = ShapeKindText;
    AssignText(label.Text, "label");
    AssignText(label.FontFace, "Verdana");
    sc.SubmitDrawing(&sc, &label);
    const int32_t number = label.DrawingNumber;
    // Uses the same scoped drawing again. The reset frees the label's two texts, and the number
    // had to be saved first because it would be reset too.
    DrawingRecord& back = drawing.Reset();
    sc.ReadDrawing(&sc, sc.ChartNumber, number, &back);
    seen.push_back(TextOf(back.Text));
    seen.push_back(TextOf(back.FontFace));

    OrderRecord order = MakeOrderRecord();
    sc.ReadOrder(&sc, 0, &order);
    seen.push_back(TextOf(order.Text1));
    ReleaseOrderRecord(order);

    ScopedText symbol;
    sc.ChartSymbolText(&sc, sc.ChartNumber, &symbol.buffer());
    seen.push_back(symbol.text());
    // Counted while the texts read back and the symbol text are still held. Both are freed when
    // the script returns, so the zero after the call shows a release and not the absence of
    // blocks.
    live_during_call = heap.LiveBlocks();
  });
  SimHost host(StudyScript::Routine());
  Order order;
  order.text1 = "def";
  host.AddOrder(order);
  host.UpdateCall();
  EXPECT_EQ(seen, (std::vector<std::string>{"label", "Verdana", "def", "XYZ"}));
  EXPECT_GT(live_during_call, 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(heap.ForeignFrees(), 0);
  EXPECT_TRUE(host.routine_faults().empty());
}

// ---------------------------------------------------------------------------------------------
// The HTTPS transfer.

TEST(SimTransport, DeliveryModesAsTheStudySeesThem) {
  struct Case {
    const char* what;
    Reply reply;
    int32_t started;
    std::vector<std::optional<std::string>> seen;  // the call that starts, then four more
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"answer", Reply::Answer("B^1.10"), 1, {none, "B^1.10", "B^1.10", "B^1.10", "B^1.10"}},
      {"late by two calls",
       Reply::LateAnswer("B^1.10", 2),
       1,
       {none, none, none, "B^1.10", "B^1.10"}},
      {"never", Reply::NoAnswer(), 1, {none, none, none, none, none}},
      {"refused", Reply::Refusal(), 0, {none, none, none, none, none}},
      {"empty answer", Reply::Answer(""), 1, {none, "", "", "", ""}},
  };
  const std::string url = "https://zones.test/s.php?&type=1&pass=pw&data=:V^003:";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto transport = std::make_shared<ScriptedTransport>();
    transport->Queue(c.reply);
    std::vector<std::optional<std::string>> seen;
    int32_t started = -1;
    StudyScript script([&](StudyContext& sc) {
      // The request is made once, in the first call. A refusal sets this to 0 and not to -1, so a
      // refused study does not ask again, and the list of URLs holds one entry in each case.
      if (started == -1) {
        ScopedText text;
        AssignText(text.buffer(), url.c_str());
        started = sc.StartHttpRequest(&sc, &text.buffer());
      }
      // Asked in every call, also in the one that starts the request, where the answer can never
      // be there yet. A delay of two adds two calls: nothing in the first three, the answer from
      // the fourth on.
      const char* answer = sc.HttpResponseText(&sc);
      // Copied at once, since the pointer is only looked at within this call. A null pointer and
      // an empty answer stay different, which the last case relies on.
      seen.push_back(answer != nullptr ? std::optional<std::string>(answer) : std::nullopt);
    });
    SimHostOptions options;
    options.transport = transport;
    SimHost host(StudyScript::Routine(), options);
    for (int i = 0; i < 5; ++i) host.UpdateCall();
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(transport->urls(), std::vector<std::string>{url});
  }
}

TEST(SimTransport, EveryRequestDropsThePreviousAnswerAndIsRecorded) {
  ScriptedTransport transport;
  transport.Queue(Reply::Answer("first"));
  transport.Queue(Reply::LateAnswer("second", 1));
  transport.Queue(Reply::Refusal());
  EXPECT_THROW(Reply::LateAnswer("early", -1), std::invalid_argument);

  EXPECT_TRUE(transport.Start("u1"));
  EXPECT_EQ(transport.Answer(), nullptr);
  // The host takes this step before each update call. Here the test takes it by hand to see the
  // answer arrive between two steps.
  transport.BeforeUpdateCall();
  ASSERT_NE(transport.Answer(), nullptr);
  EXPECT_EQ(*transport.Answer(), "first");
  transport.BeforeUpdateCall();
  EXPECT_EQ(*transport.Answer(), "first");  // an answer stays until the next request

  EXPECT_TRUE(transport.Start("u2"));
  EXPECT_EQ(transport.Answer(), nullptr);
  // With a delay of one, the first step only uses up the delay and the second brings the answer.
  transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr);
  transport.BeforeUpdateCall();
  EXPECT_EQ(*transport.Answer(), "second");

  EXPECT_FALSE(transport.Start("u3"));
  EXPECT_EQ(transport.Answer(), nullptr);  // a refused request drops the answer too
  transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr);

  EXPECT_EQ(transport.queued(), 0u);
  EXPECT_TRUE(transport.Start("u4"));  // beyond the script: started, never answered
  for (int i = 0; i < 3; ++i) transport.BeforeUpdateCall();
  EXPECT_EQ(transport.Answer(), nullptr);
  // Replaces the reply used once the queue is empty, which until now meant no answer. It counts
  // for requests started from here on.
  transport.SetDefaultReply(Reply::Answer("always"));
  EXPECT_TRUE(transport.Start("u5"));
  transport.BeforeUpdateCall();
  EXPECT_EQ(*transport.Answer(), "always");

  ASSERT_EQ(transport.requests().size(), 5u);
  EXPECT_EQ(transport.urls(), (std::vector<std::string>{"u1", "u2", "u3", "u4", "u5"}));
  EXPECT_FALSE(transport.requests()[2].started);
  EXPECT_TRUE(transport.requests()[3].started);
}

TEST(SimTransport, DefaultsCallsDoNotAdvanceTheTransfer) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->Queue(Reply::Answer("zones"));
  SimHostOptions options;
  options.transport = transport;
  SimHost host(&NoStudy, options);
  StudyContext& sc = host.context();
  ScopedText url;
  AssignText(url.buffer(), "https://zones.test/s.php?");
  ASSERT_EQ(sc.StartHttpRequest(&sc, &url.buffer()), 1);
  // A defaults call must not bring the answer, even though it is a call of the study like any
  // other. The update call after it does.
  host.DefaultsCall();
  EXPECT_EQ(sc.HttpResponseText(&sc), nullptr);
  host.UpdateCall();
  EXPECT_STREQ(sc.HttpResponseText(&sc), "zones");
}

// ---------------------------------------------------------------------------------------------
// Time zones.

constexpr double kTenthMillisecond = 0.1 * kMillisecond;

TEST(SimTimeZone, UtcToCentralMatchesTheSystemsAmericaChicagoAroundEveryChange) {
  // Without the zone file the C library would quietly take the name for UTC, and each comparison
  // would fail for a reason that has nothing to do with the converter. So the test is skipped.
  if (std::FILE* zone_file = std::fopen("/usr/share/zoneinfo/America/Chicago", "rb")) {
    std::fclose(zone_file);
  } else {
    GTEST_SKIP() << "no tzdata for America/Chicago";
  }
  SystemZone chicago("America/Chicago");
  TimeZoneConverter utc_host;
  // Two hours to each side of a change, with one millisecond before and after it, so a rule that
  // changes at the wrong moment or counts the moment itself to the wrong side is found.
  const int64_t around_ms[] = {-7'200'000, -3'600'000, -1'800'000, -1000,     -1,       0,
                               1,          1000,       1'800'000,  3'600'000, 7'200'000};
  // The present United States dates, March and November, have been in force since 2007. The rule
  // text holds only those, so earlier years would not match the system's zone.
  for (int year = 2007; year <= 2030; ++year) {
    const std::vector<time_t> changes = DaylightChanges(year);
    ASSERT_EQ(changes.size(), 2u) << year;
    for (const time_t change : changes) {
      for (const int64_t offset : around_ms) {
        const int64_t unix_ms = static_cast<int64_t>(change) * 1000 + offset;
        const DateTimeValue utc = DateTimeFromUnixSeconds(static_cast<double>(unix_ms) / 1000.0);
        const std::optional<DateTimeValue> central = utc_host.Convert(utc, kCentralRule);
        ASSERT_TRUE(central.has_value());
        // A day count near 45000 is stored in steps of less than a microsecond. A tenth of a
        // millisecond leaves room for rounding and still tells apart the offsets that are one
        // millisecond from a change.
        EXPECT_NEAR(*central, SystemZone::Local(unix_ms), kTenthMillisecond)
            << "year " << year << ", " << offset << " ms from the change at " << change;
      }
    }
  }
}

TEST(SimTimeZone, TheHostsOwnZoneIsTheSource) {
  struct Case {
    const char* what;
    const char* host_zone;
    const char* target;
    DateTimeValue value;
    DateTimeValue expected;
  };
  // The repeated 01:30 in November is read with daylight time, five hours, and gives 06:30 UTC;
  // the skipped 02:30 in March is read with standard time, six hours, and gives 08:30. At 03:30
  // Eastern daylight time it is 07:30 UTC, half an hour before Central changes, so Central still
  // shows 01:30.
  const Case cases[] = {
      {"winter", kCentralRule, "UTC0", MakeDateTime(2024, 1, 15, 12),
       MakeDateTime(2024, 1, 15, 18)},
      {"summer", kCentralRule, "UTC0", MakeDateTime(2024, 7, 4, 12), MakeDateTime(2024, 7, 4, 17)},
      {"the repeated hour reads as daylight time", kCentralRule, "UTC0",
       MakeDateTime(2024, 11, 3, 1, 30), MakeDateTime(2024, 11, 3, 6, 30)},
      {"the end of the repeated hour", kCentralRule, "UTC0", MakeDateTime(2024, 11, 3, 2),
       MakeDateTime(2024, 11, 3, 8)},
      {"the skipped hour reads as standard time", kCentralRule, "UTC0",
       MakeDateTime(2024, 3, 10, 2, 30), MakeDateTime(2024, 3, 10, 8, 30)},
      {"the second before the skipped hour", kCentralRule, "UTC0",
       MakeDateTime(2024, 3, 10, 1, 59, 59), MakeDateTime(2024, 3, 10, 7, 59, 59)},
      {"Eastern to Central, most of the year", kEasternRule, kCentralRule,
       MakeDateTime(2024, 7, 4, 12), MakeDateTime(2024, 7, 4, 11)},
      {"Eastern on daylight time while Central is not yet", kEasternRule, kCentralRule,
       MakeDateTime(2024, 3, 10, 3, 30), MakeDateTime(2024, 3, 10, 1, 30)},
      {"before 1899-12-30", "UTC0", "EST-05", MakeDateTime(1899, 12, 29, 6),
       MakeDateTime(1899, 12, 29, 1)},
      {"across 1899-12-30", "UTC0", "EST-05", MakeDateTime(1899, 12, 30, 2, 24),
       MakeDateTime(1899, 12, 29, 21, 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHostOptions options;
    options.host_time_zone = c.host_zone;
    SimHost host(&NoStudy, options);
    StudyContext& sc = host.context();
    // Before 1899-12-30 the fraction of a value still counts forward from midnight, so plain
    // subtraction fails. 02:24 on that day is 0.1, and five hours earlier is 21:24 on the day
    // before, written as about -1.8917 and not as -0.1083.
    EXPECT_NEAR(sc.ConvertTimeZone(&sc, c.value, c.target), c.expected, kTenthMillisecond);
  }
}

TEST(SimTimeZone, WhatCannotBeConvertedComesBackUnchanged) {
  SimHost host(&NoStudy);
  StudyContext& sc = host.context();
  const DateTimeValue noon = MakeDateTime(2024, 3, 8, 12);
  // These fail in different ways. One names daylight time without saying when it begins, one has
  // an offset of 99 hours and the last a thirteenth month. Null and the empty text are among them
  // because the study may pass either.
  for (const char* rule : {static_cast<const char*>(nullptr), "", "garbage", "X5", "CST-06CDT",
                           "CST-99", "CST-06CDT+01,M13.2.0/02:00,M11.1.0/02:00"}) {
    SCOPED_TRACE(rule != nullptr ? rule : "null");
    EXPECT_EQ(sc.ConvertTimeZone(&sc, noon, rule), noon);
  }
  const double inf = std::numeric_limits<double>::infinity();
  // The infinities and the huge values are no dates at all. The other two are proper dates that
  // lie outside the range the converter accepts, and they too come back exactly as given.
  for (const DateTimeValue value :
       {inf, -inf, 1e12, -1e12, MakeDateTime(1399, 12, 31, 12), MakeDateTime(9999, 12, 31, 12)}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(sc.ConvertTimeZone(&sc, value, kCentralRule), value);
  }
  // Not a number is unequal even to itself, so this value cannot go through the comparison in the
  // loop above.
  EXPECT_TRUE(std::isnan(sc.ConvertTimeZone(&sc, std::nan(""), kCentralRule)));
  EXPECT_TRUE(host.routine_faults().empty());

  // A bad zone for the host is a mistake in the test's setup and throws, unlike a bad target from
  // the study. The zone set before stays in force.
  EXPECT_THROW(host.SetHostTimeZone("garbage"), std::invalid_argument);
  EXPECT_EQ(host.host_time_zone(), "UTC0");
  SimHostOptions options;
  options.host_time_zone = "";
  EXPECT_THROW({ SimHost bad(&NoStudy, options); }, std::invalid_argument);
}

TEST(SimTimeZone, CivilDateTimesAsTheHostWritesThem) {
  struct Case {
    DateTimeValue made;
    DateTimeValue expected;
  };
  // Whole days count from 1899-12-30 and the fraction is the time of day. For days before that the
  // sign belongs to the day alone: 06:00 on 1899-12-29 is day -1 and a quarter, written as -1.25.
  // The start of Unix time is day 25569.
  const Case cases[] = {
      {MakeDateTime(2000, 1, 1), 36526.0},
      {MakeDateTime(1899, 12, 30, 12), 0.5},
      {MakeDateTime(1899, 12, 29, 6), -1.25},
      {MakeDateTime(1900, 3, 1), 61.0},
      {MakeDateTime(9999, 12, 31), 2958465.0},
      {MakeDateTime(100, 1, 1), -657434.0},
      {MakeDateTime(2024, 3, 8, 12), 45359.5},
      {DateTimeFromUnixSeconds(0), 25569.0},
      {DateTimeFromUnixSeconds(86400 * 1.5), 25570.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.made, c.expected);
}

// ---------------------------------------------------------------------------------------------
// The query of a request URL.

TEST(SimQuery, DecodesTheParametersOfARequestUrl) {
  struct Case {
    const char* url;
    std::vector<QueryParameter> parameters;
  };
  // The text is split before it is decoded, so %26 can put an ampersand into a value. Empty pieces
  // between two ampersands are dropped, a name without an equals sign gets an empty value, only
  // the first equals sign divides, and names are decoded like values. What follows the number sign
  // is cut off.
  const Case cases[] = {
      {"https://zones.test/s.php?&type=1&pass=a%20b%26c%23&data=:B^98.50:S^101.25:",
       {{"type", "1"}, {"pass", "a b&c#"}, {"data", ":B^98.50:S^101.25:"}}},
      // What the study never sends ('+', a space, a bad '%') is kept whole, undecoded.
      {"https://zones.test/s.php?a=1&&b&c=%zz%4&d=%41%2b+%2B&e=%41 b#fragment",
       {{"a", "1"}, {"b", ""}, {"c", "%zz%4"}, {"d", "%41%2b+%2B"}, {"e", "%41 b"}}},
      {"https://zones.test/s.php?d=%41%2b%2B%7e", {{"d", "A++~"}}},
      {"https://zones.test/s.php?k=v=w&%70ass=x", {{"k", "v=w"}, {"pass", "x"}}},
      {"https://zones.test/s.php", {}},
      {"https://zones.test/s.php?", {}},
      {"x?a=%", {{"a", "%"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeQuery(c.url), c.parameters) << c.url;

  const char* url = "https://zones.test/s.php?&type=2&pass=a%20b&data=T%5E1";
  EXPECT_EQ(QueryValue(url, "pass"), std::optional<std::string>("a b"));
  EXPECT_EQ(QueryValue(url, "data"), std::optional<std::string>("T^1"));
  // A parameter that is not there gives nullopt, which differs from the empty value of one that is
  // there without text.
  EXPECT_EQ(QueryValue(url, "user"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Loading the library file.

TEST(SimStudyLibrary, LoadsTheStudyThroughItsThreeExports) {
  // Declared before the host so that it is destroyed after it. The host calls a routine that lies
  // in this library.
  StudyLibrary library(CZ_STUDY_LIBRARY_PATH);
  EXPECT_EQ(library.Name(), "Corvane Zones");
  EXPECT_EQ(library.Version(), CZ_INTERFACE_VERSION);
  SimHost host(library.study());
  host.DefaultsCall();
  EXPECT_EQ(host.StudyName(), "Corvane Zones");
  // Run through the loaded file, the study must set the same names as the table linked into the
  // test, so a library built from other settings would be noticed here.
  for (int32_t i = 0; i < kSettingCount; ++i) {
    EXPECT_EQ(host.SettingName(i), kSettingTable[i].name) << i;
  }
  EXPECT_EQ(host.description_log().size(), 16u);
  EXPECT_TRUE(host.routine_faults().empty());
}

TEST(SimStudyLibrary, NamesTheFileOrTheExportThatIsMissing) {
  struct Case {
    const char* path;
    const char* message_part;
  };
  const Case cases[] = {
      {"/nonexistent/corvane_zones.so",
       "cannot load study library '/nonexistent/corvane_zones.so'"},
      {CZ_PARTIAL_LIBRARY_PATH, "lacks the export 'scsf_corvane_zones'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Written as a try block and not as EXPECT_THROW so that the message can be checked. It has to
    // name the file or the export, as that is what someone with a broken build needs to see.
    try {
      StudyLibrary library(c.path);
      // Reached only if the constructor did not throw. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << "loaded";
    } catch (const StudyLibraryError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace corvane::sim
