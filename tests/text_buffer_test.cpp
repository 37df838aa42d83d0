// Tests of TextBuffer: assignment, formatting into an exactly sized block, release.
#include "host/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane {
namespace {

TEST(TextBuffer, StartsEmptyOnTheSharedEmptyText) {
  TextBuffer buffer = MakeTextBuffer();
  EXPECT_EQ(buffer.Chars, kSharedEmptyText);
  EXPECT_EQ(buffer.EmptyText, kSharedEmptyText);
  EXPECT_EQ(buffer.Owned, 0);
  EXPECT_EQ(buffer.Changed, 0);
}

}  // namespace
}  // namespace corvane
