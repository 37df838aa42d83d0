// snapshot_taker.h - the thread that takes the zone snapshots: once in every snapshot interval
// (at the first look after the interval's start, looking four times a second) it reads every
// instrument's zones from the band index and records them, deleting those past their keeping.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SNAPSHOT_TAKER_H
#define CORVANE_ZONED_SNAPSHOT_TAKER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "history/snapshot_store.h"
#include "settings/serve_defaults.h"
#include "zones/band_index.h"

namespace corvane::zoned {

struct SnapshotOptions {
  std::int64_t interval_seconds = serve_defaults::kSnapshotIntervalSeconds;
  std::int64_t keep_seconds = serve_defaults::kSnapshotKeepSeconds;
};

class SnapshotTaker {
 public:
  // Starts the thread; the first snapshot is that of the interval after the one running now.
  // `error_log` receives a line when recording fails (at most one an interval).
  SnapshotTaker(BandIndex& index, SnapshotStore& store, const Clock& clock, SnapshotOptions options,
                std::function<void(std::string_view)> error_log = {});
  ~SnapshotTaker();  // Stop()
  SnapshotTaker(const SnapshotTaker&) = delete;
  SnapshotTaker& operator=(const SnapshotTaker&) = delete;

  // Takes the snapshot of the moment `now` falls in, unless taken already; the snapshots this
  // instance wrote (0 where another instance had written them). Throws StoreError.
  int TakeAt(std::int64_t now);

  // Ends the thread.
  void Stop();

  const SnapshotOptions& options() const { return options_; }

 private:
  void Run();

  BandIndex& index_;
  SnapshotStore& store_;
  const Clock& clock_;
  const SnapshotOptions options_;
  std::function<void(std::string_view)> error_log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::int64_t last_moment_ = 0;  // under mutex_
  std::thread thread_;            // last: started once the members above are made
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SNAPSHOT_TAKER_H
