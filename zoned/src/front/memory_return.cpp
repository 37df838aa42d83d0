// memory_return.cpp - the allocator's arenas bounded and free memory given back.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/memory_return.h"

#include <algorithm>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::zoned {

void BoundAllocatorArenas(int io_threads) {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  mallopt(M_ARENA_MAX, std::max(io_threads, 1) + 2);
#else
  (void)io_threads;
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool TrimAfterPeak::Observe(std::size_t open) {
  peak_ = std::max(peak_, open);
  if (peak_ < least_peak_ || open > peak_ / 2) return false;
  peak_ = open;
  return true;
}

}  // namespace corvane::zoned
