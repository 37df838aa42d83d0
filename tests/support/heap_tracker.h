// heap_tracker.h - a test observer of the process heap: counts live blocks and makes chosen
// allocations fail, once or from a chosen allocation on.
#ifndef CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H
#define CORVANE_TESTS_SUPPORT_HEAP_TRACKER_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "host/process_heap.h"

namespace corvane::testing {

// The live blocks by address: an open-addressing table (linear probing, deletion by shifting back)
// that allocates only when it grows, so that keeping track of a block costs no allocation of its
// own. Order of iteration: none in particular. The null address is no key (it marks a free slot).
template <typename Value>
class BlockTable {
 public:
  // `first_slots` (a power of two) is the size of the table once it holds a block.
  explicit BlockTable(size_t first_slots = 256) : first_slots_(first_slots) {}
  size_t size() const { return count_; }
  const Value* Find(const void* key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  void Put(const void* key, Value value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & mask_;
    if (slots_[i].key == nullptr) ++count_;
    slots_[i] = {key, value};
  }
  bool Erase(const void* key) {
    if (slots_.empty()) return false;
    size_t i = Home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == nullptr) return false;
      i = (i + 1) & mask_;
    }
    --count_;
    // Shift back the entries after the hole that may not lie before their home slot.
    for (size_t j = i;;) {
      slots_[i].key = nullptr;
      for (;;) {
        j = (j + 1) & mask_;
        if (slots_[j].key == nullptr) return true;
        const size_t home = Home(slots_[j].key);
        const bool home_in_gap = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!home_in_gap) break;
      }
      slots_[i] = slots_[j];
      i = j;
    }
  }
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (const Slot& slot : slots_) {
      if (slot.key != nullptr) fn(slot.key, slot.value);
    }
  }

 private:
  struct Slot {
    const void* key = nullptr;
    Value value{};
  };
  size_t Home(const void* key) const {
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? first_slots_ : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.key != nullptr) Put(slot.key, slot.value);
    }
  }
  size_t first_slots_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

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
    live_.ForEach([&blocks](const void* block, const LiveBlock&) { blocks.push_back(block); });
    return blocks;
  }
  // The same into `into`, whose storage is used again.
  void LiveBlocksInto(std::vector<const void*>& into) const {
    into.clear();
    live_.ForEach([&into](const void* block, const LiveBlock&) { into.push_back(block); });
  }
  bool IsLive(const void* block) const { return live_.Find(block) != nullptr; }
  // A block named by its address and by the allocation that made it. The heap may hand a freed
  // block's address straight out again, so a test that asks whether a block was freed names it
  // this way: the block stays dead when a new one takes its address.
  struct Block {
    const void* address;
    long made;  // 0: no live block had the address
  };
  Block BlockAt(const void* address) const {
    const LiveBlock* live = live_.Find(address);
    return {address, live == nullptr ? 0 : live->made};
  }
  bool IsLive(const Block& block) const {
    const LiveBlock* live = live_.Find(block.address);
    return live != nullptr && live->made == block.made;
  }
  size_t SizeOf(const void* block) const {
    const LiveBlock* live = live_.Find(block);
    return live == nullptr ? 0 : live->bytes;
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
  void Allocated(const void* block, size_t bytes) override { live_.Put(block, {bytes, ++made_}); }
  void Freed(const void* block) override {
    if (!live_.Erase(block)) ++foreign_frees_;
  }

 private:
  heap::Observer* previous_;
  struct LiveBlock {
    size_t bytes;
    long made;  // counts every allocation the tracker saw, from 1
  };
  BlockTable<LiveBlock> live_;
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
