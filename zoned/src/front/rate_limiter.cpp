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
  const std::int64_t gained = std::min(elapsed, capacity_) * per_minute_;
  return std::min(capacity_, bucket.units + gained);
}

bool RateLimiter::Allow(std::string_view key, std::int64_t now_ms) {
  if (per_minute_ == 0) return true;
  std::lock_guard lock(mutex_);
  if (buckets_.size() > kPruneAbove) {
    std::erase_if(buckets_,
                  [&](const auto& entry) { return Refilled(entry.second, now_ms) == capacity_; });
  }
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    found = buckets_.emplace(std::string(key), Bucket{capacity_, now_ms}).first;
  }
  Bucket& bucket = found->second;
  bucket.units = Refilled(bucket, now_ms);
  bucket.at_ms = std::max(bucket.at_ms, now_ms);
  if (bucket.units < kUnitsPerRequest) return false;
  bucket.units -= kUnitsPerRequest;
  return true;
}

std::size_t RateLimiter::KeyCount() {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace corvane::zoned
