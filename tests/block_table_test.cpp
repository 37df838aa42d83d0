// block_table_test.cpp - the heap tracker's table of live blocks against a std::map: the same
// puts, erases and finds must give the same answers, in dense clusters of addresses (long probe
// runs, erases that shift entries back across the end of the table) and while the table grows.
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/heap_tracker.h"

namespace corvane::testing {
namespace {

struct Value {
  size_t bytes;
  long made;
};

struct TableCase {
  const char* name;
  size_t keys;       // distinct addresses in play at a time
  uintptr_t stride;  // bytes between them
  int operations;
  size_t first_slots;
};

TEST(BlockTable, AgreesWithAMapOverPutsErasesAndFinds) {
  const TableCase cases[] = {
      {"a small full table: runs across its end", 7, 16, 20000, 16},
      {"a small table that grows", 40, 16, 20000, 16},
      {"more blocks than the first table holds", 300, 16, 60000, 256},
      {"thousands of blocks, page stride", 5000, 4096, 200000, 256},
      {"odd stride", 2000, 48, 100000, 256},
  };
  for (const TableCase& c : cases) {
    std::mt19937_64 random(12345);
    BlockTable<Value> table(c.first_slots);
    std::map<const void*, Value> expected;
    // The addresses in play, drawn anew (the table emptied first) every 2,000 operations, so that
    // their home slots fall everywhere, the table's end included.
    std::vector<const void*> pool(c.keys);
    auto key = [&] { return pool[random() % pool.size()]; };
    for (int op = 0; op < c.operations; ++op) {
      if (op % 2000 == 0) {
        for (const auto& [k, v] : expected)
          ASSERT_TRUE(table.Erase(k)) << c.name << ", operation " << op;
        expected.clear();
        ASSERT_EQ(table.size(), 0u) << c.name;
        for (const void*& k : pool) {
          k = reinterpret_cast<const void*>((1 + random() % (uintptr_t{1} << 19)) * c.stride);
        }
      }
      const void* k = key();
      if (random() % 3 != 0) {
        table.Put(k, {static_cast<size_t>(op), op});
        expected[k] = {static_cast<size_t>(op), op};
      } else {
        ASSERT_EQ(table.Erase(k), expected.erase(k) != 0) << c.name << ", operation " << op;
      }
      ASSERT_EQ(table.size(), expected.size()) << c.name << ", operation " << op;
      const void* probe = key();
      const Value* found = table.Find(probe);
      const auto it = expected.find(probe);
      ASSERT_EQ(found != nullptr, it != expected.end()) << c.name << ", operation " << op;
      if (found != nullptr) {
        ASSERT_EQ(found->made, it->second.made) << c.name;
      }
    }
    size_t seen = 0;
    table.ForEach([&](const void* k, const Value& v) {
      ++seen;
      const auto it = expected.find(k);
      ASSERT_NE(it, expected.end()) << c.name;
      EXPECT_EQ(v.made, it->second.made) << c.name;
    });
    EXPECT_EQ(seen, expected.size()) << c.name;
    for (const auto& [k, v] : expected) EXPECT_TRUE(table.Erase(k)) << c.name;
    EXPECT_EQ(table.size(), 0u) << c.name;
    EXPECT_EQ(table.Find(key()), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace corvane::testing
