// process_heap.h - the process heap that the study shares with its host.
//
// Every block the study allocates (texts, its three tables) comes from here and may be freed by
// the host, and the study frees blocks the host allocated here. On Windows this is the process
// heap (HeapAlloc on GetProcessHeap); elsewhere it is the C heap. Blocks are zero-filled.
//
// The observer is a seam for tests: it sees every allocation and free made through this module
// and may refuse an allocation, which then fails as an exhausted heap would. Production code never
// installs one.
#ifndef CORVANE_HOST_PROCESS_HEAP_H
#define CORVANE_HOST_PROCESS_HEAP_H

#include <cstddef>

namespace corvane::heap {

// Returns a zero-filled block of `bytes` bytes (at least one), or null when the heap cannot give
// one.
void* Allocate(size_t bytes);

// Frees a block from Allocate, or one the host allocated on the process heap; null is ignored.
void Free(const void* block);

class Observer {
 public:
  // Asked before every allocation; false makes it fail.
  virtual bool Allow(size_t bytes) = 0;
  virtual void Allocated(const void* block, size_t bytes) = 0;
  virtual void Freed(const void* block) = 0;

 protected:
  ~Observer() = default;
};

// Installs the observer (null removes it) and returns the one it replaces.
Observer* SetObserver(Observer* observer);

}  // namespace corvane::heap

#endif  // CORVANE_HOST_PROCESS_HEAP_H
