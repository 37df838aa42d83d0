// brief_mutex.h - a mutex for sections held a few microseconds: a thread that finds it held
// tries again for a moment before it sleeps, so that the I/O threads do not pay a sleep and a
// wake-up (two system calls and a switch) for a wait shorter than either.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_BRIEF_MUTEX_H
#define CORVANE_ZONED_BRIEF_MUTEX_H

#include <mutex>

namespace corvane::zoned {

class BriefMutex {
 public:
  void lock() {
    // About as long as the index holds it for one report (some microseconds), then asleep.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (mutex_.try_lock()) return;
      Pause();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kAttempts = 200;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::mutex mutex_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_BRIEF_MUTEX_H
