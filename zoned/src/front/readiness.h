// readiness.h - whether an instance should be sent the studies' requests (GET /readyz), apart
// from whether it is alive (GET /healthz, answered while the process answers at all). Ready
// means: the store answers (asked on a thread of its own every half second, so that no check
// waits behind a database that hangs), the band index is current (a store shared by several
// instances follows the others' line reports; after a lost connection it is current again once
// it listens and has loaded the lines again), and the instance is not stopping.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_READINESS_H
#define CORVANE_ZONED_READINESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::zoned {

class Readiness {
 public:
  // The store's answer is awaited this long: a probe under way for longer counts as no answer.
  static constexpr std::chrono::milliseconds kProbeLimit{1500};

  // Starts the probing thread, which calls `store_answers` every `interval`; `lines_current`
  // is called by NotReady.
  Readiness(std::function<bool()> store_answers, std::function<bool()> lines_current,
            std::chrono::milliseconds interval = std::chrono::milliseconds(500));
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // "" when ready; else the reason, one line without its line feed. Never waits for the store.
  std::string NotReady() const;

  // From now on not ready: the instance is stopping.
  void SetDraining() { draining_ = true; }

 private:
  void Probe();
  static std::int64_t NowMillis();

  std::function<bool()> store_answers_;
  std::function<bool()> lines_current_;
  const std::chrono::milliseconds interval_;
  std::atomic<bool> store_ok_{false};
  std::atomic<bool> probed_{false};
  std::atomic<std::int64_t> probe_started_{0};  // milliseconds of the probe under way, 0: none
  std::atomic<bool> draining_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_READINESS_H
