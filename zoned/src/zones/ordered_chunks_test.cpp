// ordered_chunks_test.cpp - the ordered sequence in chunks against a sorted set: its branch-free
// search against std::lower_bound on every small case, and one table of cases of inserts,
// erases and moves (splitting chunks, merging them, values moved within and across chunks),
// each value erased or moved from the place it was last put at, which others' moves have made
// stale.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "zones/ordered_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace corvane::zoned {
namespace {

TEST(ZonedOrderedChunks, TheSearchFindsTheFirstValueNotLess) {
  for (int size = 0; size <= 17; ++size) {
    std::vector<int> values;
    for (int i = 0; i < size; ++i) values.push_back(2 * i);  // the odd values fall between
    for (int value = -1; value <= 2 * size + 1; ++value) {
      const auto expected = std::lower_bound(values.begin(), values.end(), value) - values.begin();
      EXPECT_EQ(LowerBound(values.data(), values.size(), value), static_cast<std::size_t>(expected))
          << "size " << size << ", value " << value;
    }
  }
}

enum class Kind { kInsert, kErase, kMove };

// Each value from `first` to `last` by `step` is inserted, erased, or moved to value + `by`.
struct Op {
  Kind kind;
  int first, last, step;
  int by = 0;
};

struct Case {
  const char* name;
  std::vector<Op> ops;
};

// Chunks of at most 16 values: a split at 17, a merge of a chunk under 2 with a next one that
// leaves them at most 8.
using Sequence = OrderedChunks<int, 16>;

const Case kCases[] = {
    {"values in ascending order split the last chunk", {{Kind::kInsert, 0, 99, 1}}},
    {"values in descending order split the first chunk", {{Kind::kInsert, 99, 0, -1}}},
    {"chunks emptied and merged",
     {{Kind::kInsert, 0, 99, 1}, {Kind::kErase, 0, 95, 1}, {Kind::kInsert, 0, 40, 4}}},
    {"every other value erased, then the rest from the end",
     {{Kind::kInsert, 0, 63, 1}, {Kind::kErase, 0, 63, 2}, {Kind::kErase, 63, 1, -2}}},
    {"values moved by a step or two within their chunk",
     {{Kind::kInsert, 0, 600, 10},
      {Kind::kMove, 100, 300, 20, 15},
      {Kind::kMove, 400, 200, -20, -13}}},
    {"values moved across many chunks, both ways",
     {{Kind::kInsert, 0, 990, 10},
      {Kind::kMove, 500, 600, 10, -495},
      {Kind::kMove, 0, 90, 10, 2001}}},
    {"moves between inserts and erases that make the places stale",
     {{Kind::kInsert, 0, 200, 2},
      {Kind::kInsert, 1, 199, 6},
      {Kind::kMove, 0, 200, 8, 1001},
      {Kind::kErase, 2, 198, 8},
      {Kind::kMove, 1001, 1201, 16, -999}}},
};

TEST(ZonedOrderedChunks, KeepsTheOrderThroughInsertsErasesAndMoves) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sequence sequence;
    std::map<int, ChunkPlace> places;  // each value held and where it was last put
    for (const Op& op : c.ops) {
      for (int value = op.first; op.step > 0 ? value <= op.last : value >= op.last;
           value += op.step) {
        if (op.kind == Kind::kInsert) {
          sequence.Insert(value, places[value]);
          continue;
        }
        const auto held = places.find(value);
        if (held == places.end()) continue;  // not in this case's sequence
        if (op.kind == Kind::kErase) {
          sequence.Erase(value, held->second);
        } else {
          ASSERT_FALSE(places.contains(value + op.by)) << "the values held are distinct";
          ChunkPlace place = held->second;
          sequence.Replace(value, value + op.by, place);
          places[value + op.by] = place;
        }
        places.erase(value);
      }
      std::vector<int> order, expected;
      sequence.ForEach([&](int value) {
        order.push_back(value);
        return true;
      });
      for (const auto& [value, place] : places) expected.push_back(value);
      ASSERT_EQ(order, expected);
    }
  }
}

TEST(ZonedOrderedChunks, TheWalkStopsWhenTold) {
  Sequence sequence;
  ChunkPlace place;
  for (int value = 0; value < 50; ++value) sequence.Insert(value, place);
  std::vector<int> seen;
  sequence.ForEach([&](int value) {
    seen.push_back(value);
    return seen.size() < 20;
  });
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(seen.back(), 19);
}

}  // namespace
}  // namespace corvane::zoned
