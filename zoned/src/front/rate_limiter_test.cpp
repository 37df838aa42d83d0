// rate_limiter_test.cpp - the token buckets of the rate limit, on a clock the test moves.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "front/rate_limiter.h"

namespace corvane::zoned {
namespace {

TEST(ZonedRateLimiter, BurstThenOneRequestPerRefill) {
  RateLimiter limiter(60, 3);  // one a second, three at once
  const std::int64_t t = 5000;
  EXPECT_TRUE(limiter.Allow("a", t));
  EXPECT_TRUE(limiter.Allow("a", t));
  EXPECT_TRUE(limiter.Allow("a", t));
  EXPECT_FALSE(limiter.Allow("a", t));
  EXPECT_TRUE(limiter.Allow("b", t)) << "another key has its own bucket";
  EXPECT_FALSE(limiter.Allow("a", t + 999));
  EXPECT_TRUE(limiter.Allow("a", t + 1000));
  EXPECT_FALSE(limiter.Allow("a", t + 1000));
  // A long pause refills to the burst, not beyond it.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("a", t + 1000000));
  EXPECT_FALSE(limiter.Allow("a", t + 1000000));
  // A clock that goes back gives nothing.
  EXPECT_FALSE(limiter.Allow("a", t));
}

TEST(ZonedRateLimiter, ZeroPerMinuteIsNoLimit) {
  RateLimiter limiter(0, 1);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.Allow("a", 0));
}

TEST(ZonedRateLimiter, FullBucketsAreDroppedWhenManyKeysAreHeld) {
  RateLimiter limiter(60, 1);
  for (int i = 0; i < 10001; ++i) limiter.Allow("key " + std::to_string(i), 0);
  EXPECT_EQ(limiter.KeyCount(), 10001u);
  limiter.Allow("late", 10000);  // every bucket has filled up again
  EXPECT_EQ(limiter.KeyCount(), 1u);
  // A key whose bucket was dropped starts full.
  EXPECT_TRUE(limiter.Allow("key 1", 10000));
}

// Past the bound of keys, the buckets left alone until full are freed, oldest first, while a
// bucket in use keeps its count: a request of a key still limited is refused as before.
TEST(ZonedRateLimiter, ManyKeysFreeTheBucketsLeftAloneAndKeepTheLimitsOfTheOthers) {
  RateLimiter limiter(60, 2);  // one a second, two at once: full two seconds after emptied
  for (int i = 0; i < 10001; ++i) {
    ASSERT_TRUE(limiter.Allow("old " + std::to_string(i), 0));
    ASSERT_TRUE(limiter.Allow("old " + std::to_string(i), 0));
  }
  EXPECT_TRUE(limiter.Allow("hot", 1000));
  EXPECT_TRUE(limiter.Allow("hot", 1000));
  EXPECT_FALSE(limiter.Allow("hot", 1000));
  EXPECT_EQ(limiter.KeyCount(), 10002u) << "no bucket is full yet";
  // Used again, an old key moves to the recent end and is kept, at its count.
  EXPECT_TRUE(limiter.Allow("old 7", 1500));
  EXPECT_FALSE(limiter.Allow("old 7", 1500));
  EXPECT_EQ(limiter.KeyCount(), 10002u);
  // At 2000 the old buckets left alone are full again and go; "hot" (one second back) and
  // "old 7" are not full and keep their limits.
  EXPECT_TRUE(limiter.Allow("hot", 2000));
  EXPECT_EQ(limiter.KeyCount(), 2u);
  EXPECT_FALSE(limiter.Allow("hot", 2000));
  // "old 7" kept half a request at 1500: one more at 2000, then none until 3000.
  EXPECT_TRUE(limiter.Allow("old 7", 2000));
  EXPECT_FALSE(limiter.Allow("old 7", 2500));
  EXPECT_TRUE(limiter.Allow("old 7", 3000));
  // A freed key starts full: its burst again.
  EXPECT_TRUE(limiter.Allow("old 8", 3000));
  EXPECT_TRUE(limiter.Allow("old 8", 3000));
  EXPECT_FALSE(limiter.Allow("old 8", 3000));
}

// A request finds its bucket without a walk over the others: with 20,000 keys held, none of
// them full again, each request looks at one bucket of the use order (a walk looked at all).
TEST(ZonedRateLimiter, ARequestCostsNoMoreWithManyKeysHeld) {
  RateLimiter limiter(120, 30);
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) {
    keys.push_back("address " + std::to_string(i));
    limiter.Allow(keys.back(), 0);
  }
  const std::uint64_t before = limiter.BucketsLookedAt();
  for (int i = 0; i < 2000; ++i) limiter.Allow(keys[static_cast<std::size_t>(i)], 0);
  EXPECT_EQ(limiter.BucketsLookedAt() - before, 2000u) << "one bucket looked at a request";
  EXPECT_EQ(limiter.KeyCount(), 20000u);
}

}  // namespace
}  // namespace corvane::zoned
