// heap_tracker.h - a test observer of the process heap: counts live blocks and makes chosen
// allocations fail, once or from a chosen allocation on.
#ifndef CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H
#define CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H

#include <cstddef>
#include <map>
#include <set>
#include <vector>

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
  // Makes the n-th allocation from now on and every one after it fail, until AllowAll.
  void FailFrom(int n) { fail_from_ = allocations_ + n; }
  // Makes every allocation fail until AllowAll.
  void FailAll() { fail_all_ = true; }
  void AllowAll() {
    fail_all_ = false;
    fail_from_ = 0;
    failing_.clear();
  }
  // Makes this tracker the heap's observer again (after another tracker took its place), and
  // leaves no observer behind when it goes.
  void Reinstall() {
    heap::SetObserver(this);
    previous_ = nullptr;
  }
  // While paused, allocations are neither counted nor made to fail (for example the host's own
  // allocations between calls of the study).
  void Pause(bool paused) { paused_ = paused; }

  size_t LiveBlocks() const { return live_.size(); }
  std::vector<const void*> LiveBlockList() const {
    std::vector<const void*> blocks;
    blocks.reserve(live_.size());
    for (const auto& entry : live_) blocks.push_back(entry.first);
    return blocks;
  }
  bool IsLive(const void* block) const { return live_.count(block) != 0; }
  // A block named by its address and by the allocation that made it. The heap may hand a freed
  // block's address straight out again, so a test that asks whether a block was freed names it
  // this way: the block stays dead when a new one takes its address.
  struct Block {
    const void* address;
    long made;  // 0: no live block had the address
  };
  Block BlockAt(const void* address) const {
    auto it = live_.find(address);
    return {address, it == live_.end() ? 0 : it->second.made};
  }
  bool IsLive(const Block& block) const {
    auto it = live_.find(block.address);
    return it != live_.end() && it->second.made == block.made;
  }
  size_t SizeOf(const void* block) const {
    auto it = live_.find(block);
    return it == live_.end() ? 0 : it->second.bytes;
  }
  int Allocations() const { return allocations_; }
  int FailedAllocations() const { return failed_; }
  // Frees of blocks this tracker never saw allocated (for example blocks allocated before it was
  // installed).
  int ForeignFrees() const { return foreign_frees_; }

  bool Allow(size_t) override {
    if (paused_) return true;
    ++allocations_;
    const bool from = fail_from_ > 0 && allocations_ >= fail_from_;
    if (fail_all_ || from || failing_.count(allocations_) != 0) {
      ++failed_;
      return false;
    }
    return true;
  }
  void Allocated(const void* block, size_t bytes) override { live_[block] = {bytes, ++made_}; }
  void Freed(const void* block) override {
    if (live_.erase(block) == 0) ++foreign_frees_;
  }

 private:
  heap::Observer* previous_;
  struct LiveBlock {
    size_t bytes;
    long made;  // counts every allocation the tracker saw, from 1
  };
  std::map<const void*, LiveBlock> live_;
  long made_ = 0;
  std::set<int> failing_;
  int allocations_ = 0;
  int failed_ = 0;
  int foreign_frees_ = 0;
  int fail_from_ = 0;
  bool fail_all_ = false;
  bool paused_ = false;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H
