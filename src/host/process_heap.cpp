// process_heap.cpp - the shared process heap: HeapAlloc on Windows, the C heap elsewhere.
#include "host/process_heap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace corvane::heap {
namespace {

Observer* g_observer = nullptr;

void* PlatformAllocate(size_t bytes) {
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
#else
  return std::calloc(1, bytes);
#endif
}

void PlatformFree(void* block) {
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  std::free(block);
#endif
}

}  // namespace

void* Allocate(size_t bytes) {
  // A zero size becomes 1 before the observer sees it; calloc may answer a zero size with null,
  // which callers would take for an exhausted heap.
  if (bytes == 0) bytes = 1;
  if (g_observer != nullptr && !g_observer->Allow(bytes)) return nullptr;
  void* block = PlatformAllocate(bytes);
  if (block != nullptr && g_observer != nullptr) g_observer->Allocated(block, bytes);
  return block;
}

void Free(const void* block) {
  if (block == nullptr) return;
  // Reported while the block still exists, so its address cannot yet have been handed out again.
  if (g_observer != nullptr) g_observer->Freed(block);
  PlatformFree(const_cast<void*>(block));
}

// The observer is borrowed and never freed here, so it must outlive its installation.
Observer* SetObserver(Observer* observer) {
  Observer* previous = g_observer;
  g_observer = observer;
  return previous;
}

}  // namespace corvane::heap
