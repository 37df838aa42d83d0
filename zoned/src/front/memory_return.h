// memory_return.h - keeps the service's resident memory from staying at its peak after a flood of
// connections: the allocator's arenas bounded (glibc makes up to eight a core, and memory freed
// in one is never reused by a thread of another), and the free memory given back to the system
// once the open connections have fallen well below their peak.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_MEMORY_RETURN_H
#define CORVANE_ZONED_MEMORY_RETURN_H

#include <cstddef>

namespace corvane::zoned {

// Bounds glibc's arenas to one an I/O thread and two more (the main thread's, and the service's
// writer and admin threads share them), unless MALLOC_ARENA_MAX is set, which then rules. To be
// called at the start, before threads allocate; does nothing on another C library.
void BoundAllocatorArenas(int io_threads);

// Gives the free memory of every arena back to the system (malloc_trim).
void ReturnFreeMemory();

// When to give memory back: fed the open connections every few seconds, it says to once they
// have fallen to half of their peak since the last time, a peak of at least `least_peak` (a
// quiet server never trims), and then counts the peak anew from where they are.
class TrimAfterPeak {
 public:
  explicit TrimAfterPeak(std::size_t least_peak) : least_peak_(least_peak) {}
  bool Observe(std::size_t open);

 private:
  std::size_t least_peak_;
  std::size_t peak_ = 0;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_MEMORY_RETURN_H
