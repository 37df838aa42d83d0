// timed_store.h - a store that passes every call to another one and reports how long each commit
// took to the metrics: the store commit latency that an operator watches.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TIMED_STORE_H
#define CORVANE_ZONED_TIMED_STORE_H

#include <chrono>

#include "forwarding_store.h"
#include "metrics.h"

namespace corvane::zoned {

class TimedStore final : public ForwardingStore {
 public:
  TimedStore(Store& inner, Metrics& metrics) : ForwardingStore(inner), metrics_(metrics) {}

  std::vector<std::int64_t> Commit(const WriteBatch& batch) override {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int64_t> over_bound = inner().Commit(batch);
    metrics_.ObserveCommit(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return over_bound;
  }

 private:
  Metrics& metrics_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_TIMED_STORE_H
