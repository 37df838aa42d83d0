// timed_store.h - a store that passes every call to another one and reports how long each commit
// took (to the metrics: the store commit latency that an operator watches).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TIMED_STORE_H
#define CORVANE_ZONED_TIMED_STORE_H

#include <chrono>
#include <functional>
#include <utility>

#include "stores/forwarding_store.h"

namespace corvane::zoned {

class TimedStore final : public ForwardingStore {
 public:
  // `observe` receives the seconds of each commit, on the committing thread.
  TimedStore(Store& inner, std::function<void(double seconds)> observe)
      : ForwardingStore(inner), observe_(std::move(observe)) {}

  std::vector<std::int64_t> Commit(const WriteBatch& batch) override {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int64_t> over_bound = inner().Commit(batch);
    observe_(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return over_bound;
  }

 private:
  std::function<void(double)> observe_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_TIMED_STORE_H
