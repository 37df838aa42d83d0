// rate_limiter.h - a token bucket per key (a user, or the address of a request without a known
// user): up to `burst` requests at once, refilled at `per_minute` requests a minute.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_RATE_LIMITER_H
#define CORVANE_ZONED_RATE_LIMITER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::zoned {

class RateLimiter {
 public:
  // per_minute 0 turns the limit off.
  RateLimiter(std::int64_t per_minute, std::int64_t burst);

  // Takes one request from the key's bucket at `now_ms` (monotonic milliseconds); false when the
  // bucket is empty.
  bool Allow(std::string_view key, std::int64_t now_ms);

  // Keys held; buckets that have filled up again are dropped when many are held.
  std::size_t KeyCount();

 private:
  struct Bucket {
    std::int64_t units;  // one request is 60000 units
    std::int64_t at_ms;  // when `units` was last brought up to date
  };
  std::int64_t Refilled(const Bucket& bucket, std::int64_t now_ms) const;

  static constexpr std::size_t kPruneAbove = 10000;

  std::int64_t per_minute_;
  std::int64_t capacity_;  // units
  std::mutex mutex_;
  std::map<std::string, Bucket, std::less<>> buckets_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_RATE_LIMITER_H
