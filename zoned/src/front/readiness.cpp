// readiness.cpp - the readiness of an instance, its store probed on a thread of its own.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/readiness.h"

#include <utility>

namespace corvane::zoned {

Readiness::Readiness(std::function<bool()> store_answers, std::function<bool()> lines_current,
                     std::chrono::milliseconds interval)
    : store_answers_(std::move(store_answers)),
      lines_current_(std::move(lines_current)),
      interval_(interval) {
  thread_ = std::thread([this] { Probe(); });
}

Readiness::~Readiness() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::int64_t Readiness::NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Readiness::Probe() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    probe_started_ = NowMillis();
    const bool ok = store_answers_();
    store_ok_ = ok;
    probed_ = true;
    probe_started_ = 0;
    lock.lock();
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

std::string Readiness::NotReady() const {
  if (draining_) return "stopping";
  const std::int64_t started = probe_started_;
  if (!probed_ || !store_ok_ || (started != 0 && NowMillis() - started > kProbeLimit.count())) {
    return "the store does not answer";
  }
  if (!lines_current_()) return "the other instances' line reports are not followed yet";
  return "";
}

}  // namespace corvane::zoned
