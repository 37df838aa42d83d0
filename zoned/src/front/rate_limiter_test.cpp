// rate_limiter_test.cpp - the token buckets of the rate limit, on a clock the test moves.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace corvane::zoned
