// Tests of TextBuffer: assignment, formatting into an exactly sized block, release, and what a
// failed allocation leaves behind.
#include "host/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/heap_tracker.h"

namespace corvane {
namespace {

using testing::HeapTracker;

// An empty buffer is recognised by address, so these checks compare pointers rather than contents.
// Owned 0 marks the shared text as nothing to free.
TEST(TextBuffer, StartsEmptyOnTheSharedEmptyText) {
  TextBuffer buffer = MakeTextBuffer();
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(buffer.EmptyText, kSharedEmptyText);
  EXPECT_EQ(buffer.Owned, 0);
  EXPECT_EQ(buffer.Changed, 0);
}

// Null and "" both mean no text, and a buffer that is already empty returns before Changed is
// written, so the 7 survives both calls.
TEST(TextBuffer, AssignNullToAnEmptyBufferChangesNothing) {
  TextBuffer buffer = MakeTextBuffer();
  buffer.Changed = 7;  // a value no operation writes, so any write shows
  AssignText(buffer, nullptr);
  AssignText(buffer, "");
  EXPECT_EQ(buffer.Changed, 7);
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
}

TEST(TextBuffer, AssignCopiesIntoAnExactBlockAndFreesThePreviousOne) {
  HeapTracker heap;
  TextBuffer buffer = MakeTextBuffer();
  AssignText(buffer, "abc");
  const char* first = buffer.Chars;
  // The block is recorded while it is live, because the next allocation may reuse its address.
  // Comparing the two pointers would then not show whether the first block was freed.
  const HeapTracker::Block first_block = heap.BlockAt(first);
  EXPECT_STREQ(buffer.Chars, "abc");
  EXPECT_EQ(heap.SizeOf(first), 4u);
  EXPECT_EQ(buffer.Owned, 1);
  EXPECT_EQ(buffer.Changed, 1);

  AssignText(buffer, "Verdana");
  EXPECT_FALSE(heap.IsLive(first_block));
  EXPECT_STREQ(buffer.Chars, "Verdana");

  // On a buffer that owns text, null frees the block and counts as a change, unlike null on an
  // empty buffer.
  AssignText(buffer, nullptr);
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(buffer.Owned, 0);
  EXPECT_EQ(buffer.Changed, 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A count of 0 or less gives the empty text with no heap block, hence block size 0 in those rows,
// yet Changed is still set. A positive count sizes the block by itself: "ab" with 5 takes 6 bytes
// although 3 would hold it.
TEST(TextBuffer, AssignCountTakesAPrefixInABlockOfTheCountPlusOne) {
  HeapTracker heap;
  struct Case {
    const char* text;
    int32_t count;
    const char* expected;
    size_t block;
  } cases[] = {
      {"Verdana", 3, "Ver", 4},
      {"ab", 5, "ab", 6},  // stops at the text's end, the block is still count + 1
      {"abc", 0, "", 0},
      {"abc", -4, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
    TextBuffer buffer = MakeTextBuffer();
    AssignTextCount(buffer, c.text, c.count);
    EXPECT_STREQ(TextOf(buffer), c.expected);
    EXPECT_EQ(buffer.Changed, 1);
    EXPECT_EQ(heap.SizeOf(buffer.Chars), c.block);
    ReleaseText(buffer);
  }
  TextBuffer untouched = MakeTextBuffer();
  AssignText(untouched, "keep");
  // A null source is ignored whatever the count, so the text already held stays.
  AssignTextCount(untouched, nullptr, 3);
  EXPECT_STREQ(untouched.Chars, "keep");
  ReleaseText(untouched);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(TextBuffer, FormatMeasuresFirstAndAllocatesExactly) {
  HeapTracker heap;
  TextBuffer buffer = MakeTextBuffer();
  FormatText(buffer, "%d%%[%d/%d]", 60, 12, 20);
  EXPECT_STREQ(buffer.Chars, "60%[12/20]");
  EXPECT_EQ(heap.SizeOf(buffer.Chars), 11u);
  EXPECT_EQ(buffer.Owned, 1);
  EXPECT_EQ(buffer.Changed, 1);
  FormatText(buffer, "%s", "replaced");
  EXPECT_STREQ(buffer.Chars, "replaced");
  // One live block after two formats shows that the block of the first text was freed.
  EXPECT_EQ(heap.LiveBlocks(), 1u);
  ReleaseText(buffer);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Texts are formatted once on the stack when they fit there and measured first when they do not:
// either way the block is exactly as long as the text.
TEST(TextBuffer, FormatGivesAnExactBlockForTextsOfEveryLength) {
  HeapTracker heap;
  for (size_t length : {0u, 1u, 1022u, 1023u, 1024u, 1025u, 2047u, 5000u}) {
    SCOPED_TRACE("text of " + std::to_string(length) + " characters");
    const std::string text(length, 'x');
    TextBuffer buffer = MakeTextBuffer();
    FormatText(buffer, "%s|%d", text.c_str(), 7);
    EXPECT_EQ(std::string(buffer.Chars), text + "|7");
    // The "|7" and the terminator add 3 bytes, so the empty text still gets a block of 3.
    EXPECT_EQ(heap.SizeOf(buffer.Chars), length + 3);
    EXPECT_EQ(buffer.Owned, 1);
    EXPECT_EQ(buffer.Changed, 1);
    ReleaseText(buffer);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(TextBuffer, FailuresLeaveTheBufferEmpty) {
  HeapTracker heap;
  TextBuffer buffer = MakeTextBuffer();
  AssignText(buffer, "old");
  heap.FailAll();
  // A failed assignment loses the old text as well: the buffer falls back to the shared text with
  // Changed 1.
  AssignText(buffer, "new");
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(buffer.Changed, 1);

  AssignText(buffer, nullptr);
  heap.AllowAll();
  AssignText(buffer, "old");
  heap.FailAll();
  // A failed format also drops "old" but leaves Changed at 0, where a failed assignment leaves 1.
  FormatText(buffer, "%d", 5);
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(buffer.Changed, 0);
  heap.AllowAll();

  // Allocation works again here, so the empty results below come from the formats and not from the
  // heap.
  const char* unknown_conversion = "%y";  // a format error
  FormatText(buffer, unknown_conversion);
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(buffer.Changed, 0);
  const char* no_format = nullptr;
  FormatText(buffer, no_format);
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// With Owned 0, release just points the buffer back at the shared text. Freeing the static array
// would be a free of memory that never came from the heap.
TEST(TextBuffer, ReleaseFreesOnlyWhatTheBufferOwns) {
  HeapTracker heap;
  static const char kForeign[] = "not ours";
  TextBuffer borrowed = MakeTextBuffer();
  borrowed.Chars = kForeign;  // Owned 0: the block belongs to someone else
  ReleaseText(borrowed);
  EXPECT_EQ(borrowed.Chars, kSharedEmptyText);
  EXPECT_EQ(heap.ForeignFrees(), 0);
}

}  // namespace
}  // namespace corvane
