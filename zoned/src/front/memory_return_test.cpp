// memory_return_test.cpp - when memory is given back after a flood of connections: once the open
// connections have fallen to half of a peak large enough, then again at each further halving,
// and never for a quiet server.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "front/memory_return.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace corvane::zoned {
namespace {

TEST(ZonedMemoryReturn, TrimsOnceTheConnectionsFallToHalfOfTheirPeak) {
  struct Case {
    const char* name;
    std::vector<std::size_t> open;  // the open connections, looked at one after the other
    std::vector<bool> trims;        // whether each look gives memory back
  };
  const Case cases[] = {
      {"a quiet server", {10, 200, 0, 255, 0}, {false, false, false, false, false}},
      {"a flood that ends",
       {20000, 20000, 15000, 9000, 9000, 4000, 100},
       {false, false, false, true, false, true, true}},
      {"a flood held at the bound", {20000, 19990, 20000, 19000}, {false, false, false, false}},
      {"a second flood after the first",
       {20000, 0, 0, 20000, 5000},
       {false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrimAfterPeak trim(256);
    std::vector<bool> trims;
    for (const std::size_t open : c.open) trims.push_back(trim.Observe(open));
    EXPECT_EQ(trims, c.trims);
  }
}

}  // namespace
}  // namespace corvane::zoned
