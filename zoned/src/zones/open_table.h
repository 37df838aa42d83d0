// open_table.h - a hash table of open addressing: linear probing over a power of two of slots,
// at most half of them used, so a key is found in a slot or two of contiguous memory, without a
// division, and without an allocation but when the table grows. Erasing moves back the entries
// after the hole that may take it, so that no search ever stops short of an entry (no marks of
// erased entries are left).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_OPEN_TABLE_H
#define CORVANE_ZONED_OPEN_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::zoned {

// `Bits` gives a key's bits as a std::uint64_t (equal keys equal bits; they need not be spread:
// the table spreads them); Key has ==; Key and Value can be copied and made empty.
template <typename Key, typename Value, typename Bits>
class OpenTable {
 public:
  OpenTable() : slots_(kFirstSize) {}

  // The value of `key`; a new one, empty, if there was none (`fresh` says so).
  Value& Get(const Key& key, bool& fresh) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    std::size_t i = Home(key);
    while (slots_[i].used && !(slots_[i].key == key)) i = (i + 1) & Mask();
    fresh = !slots_[i].used;
    if (fresh) {
      slots_[i] = {key, {}, true};
      ++used_;
    }
    return slots_[i].value;
  }

  // The value of `key`, which is held.
  Value& Find(const Key& key) { return slots_[SlotOf(key)].value; }
  const Value& Find(const Key& key) const { return slots_[SlotOf(key)].value; }

  // Forgets `key`, which is held. The entries after it that may take its slot move back, so
  // that no search ever stops short of an entry.
  void Erase(const Key& key) {
    std::size_t hole = SlotOf(key);
    slots_[hole].used = false;
    --used_;
    for (std::size_t next = (hole + 1) & Mask(); slots_[next].used; next = (next + 1) & Mask()) {
      const std::size_t home = Home(slots_[next].key);
      // The entry may move back to the hole when its home is not after the hole.
      if (((next - home) & Mask()) >= ((next - hole) & Mask())) {
        slots_[hole] = slots_[next];
        slots_[next].used = false;
        hole = next;
      }
    }
  }

  // Keys held.
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    Key key;
    Value value;
    bool used = false;
  };
  static constexpr std::size_t kFirstSize = 64;

  std::size_t Mask() const { return slots_.size() - 1; }
  std::size_t Home(const Key& key) const {
    // Fibonacci hashing: the upper bits of the product spread neighbouring keys.
    return static_cast<std::size_t>((Bits{}(key)*0x9E37'79B9'7F4A'7C15) >> 32) & Mask();
  }
  std::size_t SlotOf(const Key& key) const {
    std::size_t i = Home(key);
    while (!(slots_[i].key == key) || !slots_[i].used) i = (i + 1) & Mask();
    return i;
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = Home(slot.key);
      while (slots_[i].used) i = (i + 1) & Mask();
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_OPEN_TABLE_H
