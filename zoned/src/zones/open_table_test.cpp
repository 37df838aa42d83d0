// open_table_test.cpp - the open-addressed table against a map, through one table of cases of
// inserts and erases, each run with keys spread over the slots, with every key on one home slot
// (one run of neighbours, where erasing must move the later ones back) and with that home in the
// last slots (a run that wraps round the end).
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "zones/open_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace corvane::zoned {
namespace {

constexpr std::uint64_t kSpread = 0x9E37'79B9'7F4A'7C15;

// Bits whose home in the first 64 slots is `home`.
constexpr std::uint64_t BitsWithHome(std::uint64_t home) {
  std::uint64_t bits = 0;
  while (((bits * kSpread) >> 32 & 63) != home) ++bits;
  return bits;
}

struct SpreadBits {
  std::uint64_t operator()(int key) const { return static_cast<std::uint64_t>(key); }
};
struct OneHomeBits {
  std::uint64_t operator()(int) const { return 7; }
};
struct LastSlotsBits {
  std::uint64_t operator()(int) const { return BitsWithHome(60); }
};

struct Op {
  bool insert;  // else erase
  int first, last, step;
};

struct Case {
  const char* name;
  std::vector<Op> ops;
};

const Case kCases[] = {
    {"fill past the first size (it grows three times) and empty again",
     {{true, 0, 199, 1}, {false, 0, 199, 1}}},
    {"erase from the middle of a run, then its start",
     {{true, 0, 19, 1}, {false, 5, 9, 1}, {true, 100, 104, 1}, {false, 0, 4, 1}}},
    {"erase every other key, insert more, erase the rest",
     {{true, 0, 29, 1}, {false, 0, 29, 2}, {true, 30, 59, 1}, {false, 1, 59, 2}}},
    {"erase from the end back to the start",
     {{true, 0, 24, 1}, {false, 24, 0, -1}, {true, 0, 24, 1}}},
};

template <typename Bits>
void RunCases(const char* bits) {
  SCOPED_TRACE(bits);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenTable<int, int, Bits> table;
    std::map<int, int> model;
    for (const Op& op : c.ops) {
      for (int key = op.first; op.step > 0 ? key <= op.last : key >= op.last; key += op.step) {
        if (op.insert) {
          bool fresh = false;
          table.Get(key, fresh) = key * 7 + 1;
          EXPECT_TRUE(fresh) << key;
          model[key] = key * 7 + 1;
        } else {
          table.Erase(key);
          model.erase(key);
        }
      }
      // Every key held is found where a search for it stops, with its value.
      ASSERT_EQ(table.size(), model.size());
      for (const auto& [key, value] : model) {
        bool fresh = true;
        EXPECT_EQ(table.Get(key, fresh), value) << key;
        EXPECT_FALSE(fresh) << key << " was lost";
        EXPECT_EQ(table.Find(key), value) << key;
      }
      ASSERT_EQ(table.size(), model.size());
    }
  }
}

TEST(ZonedOpenTable, KeepsEveryKeyThroughInsertsGrowthAndErases) {
  RunCases<SpreadBits>("keys spread");
  RunCases<OneHomeBits>("every key on one home");
  RunCases<LastSlotsBits>("every key on a home in the last slots");
}

}  // namespace
}  // namespace corvane::zoned
