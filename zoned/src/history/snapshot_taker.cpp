// snapshot_taker.cpp - the thread that takes the zone snapshots.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "history/snapshot_taker.h"

#include <chrono>
#include <string>
#include <vector>

#include "stores/store.h"

namespace corvane::zoned {

// Polls the clock on a thread of its own and, once the time enters a new interval, copies all
// zones from the band index into the store. The moment last taken is shared by the thread and
// direct callers of TakeAt under one mutex. It starts as the current moment, so the interval
// already running is skipped.
SnapshotTaker::SnapshotTaker(BandIndex& index, SnapshotStore& store, const Clock& clock,
                             SnapshotOptions options,
                             std::function<void(std::string_view)> error_log)
    : index_(index),
      store_(store),
      clock_(clock),
      options_(options),
      error_log_(std::move(error_log)),
      last_moment_(SnapshotMoment(clock.UnixSeconds(), options.interval_seconds)),
      thread_([this] { Run(); }) {}

SnapshotTaker::~SnapshotTaker() {
  Stop();
}

void SnapshotTaker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int SnapshotTaker::TakeAt(std::int64_t now) {
  const std::int64_t moment = SnapshotMoment(now, options_.interval_seconds);
  {
    std::lock_guard lock(mutex_);
    if (moment <= last_moment_) return 0;
    // The moment is claimed before the store is called, so a failed recording is not tried again
    // until the next interval.
    last_moment_ = moment;
  }
  std::vector<ZoneSnapshot> snapshots;
  for (CrowdZones& crowd : index_.AllZones()) {
    snapshots.push_back(SnapshotOf(std::move(crowd), moment));
  }
  return store_.Record(snapshots, moment - options_.keep_seconds);
}

void SnapshotTaker::Run() {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a Stop that came first is not missed.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
    const std::int64_t now = clock_.UnixSeconds();
    if (SnapshotMoment(now, options_.interval_seconds) <= last_moment_) continue;
    // TakeAt locks the same mutex, which is not recursive; holding it here would deadlock.
    lock.unlock();
    try {
      TakeAt(now);
    } catch (const StoreError& error) {
      if (error_log_) error_log_(std::string("zone snapshot not recorded: ") + error.what());
    }
    lock.lock();
  }
}

}  // namespace corvane::zoned
