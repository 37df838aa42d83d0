// rate_limiter.cpp - the token buckets of the rate limit.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/rate_limiter.h"

#include <algorithm>

namespace corvane::zoned {
namespace {
// Units of one request: with per_minute requests a minute the bucket gains per_minute units a
// millisecond, so all arithmetic stays in whole numbers.
constexpr std::int64_t kUnitsPerRequest = 60000;
// Settings above this are taken as this, which keeps every product below 2^63.
constexpr std::int64_t kMaxSetting = 1000000;
}  // namespace

RateLimiter::RateLimiter(std::int64_t per_minute, std::int64_t burst)
    : per_minute_(std::clamp<std::int64_t>(per_minute, 0, kMaxSetting)),
      capacity_(std::clamp<std::int64_t>(burst, 1, kMaxSetting) * kUnitsPerRequest) {}

std::int64_t RateLimiter::Refilled(const Bucket& bucket, std::int64_t now_ms) const {
  const std::int64_t elapsed = std::max<std::int64_t>(now_ms - bucket.at_ms, 0);
  // elapsed is capped so that the product cannot overflow.
  const std::int64_t gained = std::min(elapsed, capacity_) * bucket.per_minute;
  return std::min(capacity_, bucket.units + gained);
}

void RateLimiter::DropFullBuckets(std::int64_t now_ms) {
  if (by_key_.size() <= kPruneAbove) return;
  // The old end holds the buckets used longest ago: the first one not full yet ends the walk, so
  // a request pays only for the buckets it drops.
  while (!by_use_.empty()) {
    ++looked_at_;
    if (Refilled(by_use_.front(), now_ms) != capacity_) return;
    by_key_.erase(by_use_.front().key);
    by_use_.pop_front();
  }
}

bool RateLimiter::Allow(std::string_view key, std::int64_t now_ms,
                        std::optional<std::int64_t> per_minute) {
  const std::int64_t rate =
      per_minute ? std::clamp<std::int64_t>(*per_minute, 0, kMaxSetting) : per_minute_;
  if (rate == 0) return true;
  std::lock_guard lock(mutex_);
  DropFullBuckets(now_ms);
  auto found = by_key_.find(key);
  if (found == by_key_.end()) {
    by_use_.push_back({std::string(key), capacity_, now_ms, rate});
    try {
      found = by_key_.emplace(by_use_.back().key, std::prev(by_use_.end())).first;
    } catch (...) {
      by_use_.pop_back();
      throw;
    }
  }
  // The bucket goes to the recent end of the use order.
  by_use_.splice(by_use_.end(), by_use_, found->second);
  Bucket& bucket = *found->second;
  bucket.units = Refilled(bucket, now_ms);
  bucket.per_minute = rate;  // a new rate counts from now
  bucket.at_ms = std::max(bucket.at_ms, now_ms);
  if (bucket.units < kUnitsPerRequest) return false;
  bucket.units -= kUnitsPerRequest;
  return true;
}

std::size_t RateLimiter::KeyCount() {
  std::lock_guard lock(mutex_);
  return by_key_.size();
}

std::uint64_t RateLimiter::BucketsLookedAt() {
  std::lock_guard lock(mutex_);
  return looked_at_;
}

}  // namespace corvane::zoned
