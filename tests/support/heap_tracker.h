// heap_tracker.h - a test observer of the process heap: counts live blocks and makes chosen
// allocations fail.
#ifndef CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H
#define CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H

#include <cstddef>
#include <map>
#include <set>

#include "host/process_heap.h"

namespace corvane::testing {

// Installed for its lifetime. Allocation numbers count from 1 from installation on.
class HeapTracker final : public heap::Observer {
 public:
  HeapTracker() : previous_(heap::SetObserver(this)) {}
  ~HeapTracker() { heap::SetObserver(previous_); }
  HeapTracker(const HeapTracker&) = delete;
  HeapTracker& operator=(const HeapTracker&) = delete;

  // Makes the n-th allocation from now on (1 = the next one) fail.
  void FailAllocation(int n) { failing_.insert(allocations_ + n); }
  // Makes every allocation fail until AllowAll.
  void FailAll() { fail_all_ = true; }
  void AllowAll() {
    fail_all_ = false;
    failing_.clear();
  }

  size_t LiveBlocks() const { return live_.size(); }
  bool IsLive(const void* block) const { return live_.count(block) != 0; }
  size_t SizeOf(const void* block) const {
    auto it = live_.find(block);
    return it == live_.end() ? 0 : it->second;
  }
  int Allocations() const { return allocations_; }
  int FailedAllocations() const { return failed_; }
  // Frees of blocks this tracker never saw allocated (for example blocks allocated before it was
  // installed).
  int ForeignFrees() const { return foreign_frees_; }

  bool Allow(size_t) override {
    ++allocations_;
    if (fail_all_ || failing_.count(allocations_) != 0) {
      ++failed_;
      return false;
    }
    return true;
  }
  void Allocated(const void* block, size_t bytes) override { live_[block] = bytes; }
  void Freed(const void* block) override {
    if (live_.erase(block) == 0) ++foreign_frees_;
  }

 private:
  heap::Observer* previous_;
  std::map<const void*, size_t> live_;
  std::set<int> failing_;
  int allocations_ = 0;
  int failed_ = 0;
  int foreign_frees_ = 0;
  bool fail_all_ = false;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H
