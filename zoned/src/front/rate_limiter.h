// rate_limiter.h - a token bucket per key (a user, or the address of a request without a known
// user): up to `burst` requests at once, refilled at `per_minute` requests a minute.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_RATE_LIMITER_H
#define CORVANE_ZONED_RATE_LIMITER_H

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::zoned {

class RateLimiter {
 public:
  // per_minute 0 turns the limit off.
  RateLimiter(std::int64_t per_minute, std::int64_t burst);

  // Takes one request from the key's bucket at `now_ms` (monotonic milliseconds); false when the
  // bucket is empty. Costs one hash lookup, whatever the number of keys held. `per_minute`, when
  // given, is the key's own rate in place of the limiter's (0: no limit for it), with the same
  // burst.
  bool Allow(std::string_view key, std::int64_t now_ms,
             std::optional<std::int64_t> per_minute = std::nullopt);

  // Keys held. When many are held, buckets that have filled up again are dropped, least recently
  // used first: each request drops those at the old end of the use order, so a bucket left
  // alone goes at the latest when the refill of a whole burst has passed.
  std::size_t KeyCount();
  // How many buckets the dropping of full buckets has looked at since the start: at most one a
  // request beyond those it dropped, whatever the number of keys held.
  std::uint64_t BucketsLookedAt();

 private:
  struct Bucket {
    std::string key;
    std::int64_t units;  // one request is 60000 units
    std::int64_t at_ms;  // when `units` was last brought up to date
    std::int64_t per_minute;
  };
  // Every bucket, least recently used first; a node never moves in memory, so its key is the
  // index's key.
  using UseOrder = std::list<Bucket>;
  std::int64_t Refilled(const Bucket& bucket, std::int64_t now_ms) const;
  void DropFullBuckets(std::int64_t now_ms);

  static constexpr std::size_t kPruneAbove = 10000;

  std::int64_t per_minute_;
  std::int64_t capacity_;  // units
  std::mutex mutex_;
  UseOrder by_use_;
  std::unordered_map<std::string_view, UseOrder::iterator> by_key_;
  std::uint64_t looked_at_ = 0;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_RATE_LIMITER_H
