// ordered_chunks.h - an ordered sequence in sorted chunks of contiguous values, each of at
// most kMostInChunk: finding a value costs a binary search over the chunks' first values and one
// within a chunk, a value that moves a few places moves the values between its old and new place
// in its chunk, with no allocation and no rebalancing, and a value's place is remembered by its
// holder as a hint (checked, never trusted) from which it is looked for outwards. The searches
// within a chunk have no branch on the values, whose outcome a processor could not foretell.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ORDERED_CHUNKS_H
#define CORVANE_ZONED_ORDERED_CHUNKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::zoned {

// The place of the first of the `count` sorted values at `first` that is not less than `value`.
// The search halves the range without a branch on the values, whose outcome a processor could
// not foretell: in the short arrays here that is most of a search's cost.
template <typename T>
std::size_t LowerBound(const T* first, std::size_t count, const T& value) {
  if (count == 0) return 0;
  const T* base = first;
  while (count > 1) {
    const std::size_t half = count / 2;
    base = base[half - 1] < value ? base + half : base;
    count -= half;
  }
  return static_cast<std::size_t>(base - first) + (*base < value ? 1 : 0);
}

// Where a value was last put in an OrderedChunks: its chunk and its place in it. Values that
// others pass move by a place or two, so it is a hint, checked before it is used.
struct ChunkPlace {
  std::uint32_t chunk = 0;
  std::uint32_t at = 0;
};

// T has < and == (without branches, for LowerBound, when speed matters); the values held are
// distinct.
template <typename T, std::size_t kMostInChunk = 128>
class OrderedChunks {
 public:
  // `place` becomes the place of `value`.
  void Insert(const T& value, ChunkPlace& place) {
    if (chunks_.empty()) {
      chunks_.emplace_back().push_back(value);
      place = {0, 0};
      return;
    }
    const std::size_t c = ChunkOf(value);
    std::vector<T>& chunk = chunks_[c];
    const std::size_t at = Find(chunk, value);
    chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(at), value);
    place = {static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(at)};
    if (chunk.size() > kMostInChunk) {
      // Split in halves: the upper half becomes the next chunk.
      const auto half = chunk.begin() + kMostInChunk / 2;
      std::vector<T> upper(half, chunk.end());
      chunk.erase(half, chunk.end());
      chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
      if (at >= kMostInChunk / 2) {
        place = {static_cast<std::uint32_t>(c + 1),
                 static_cast<std::uint32_t>(at - kMostInChunk / 2)};
      }
    }
  }

  // `value` is held, last put at `hint`.
  void Erase(const T& value, const ChunkPlace& hint) {
    const ChunkPlace found = Locate(value, hint);
    const std::size_t c = found.chunk;
    std::vector<T>& chunk = chunks_[c];
    chunk.erase(chunk.begin() + found.at);
    if (chunk.empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
    } else if (chunk.size() < kMostInChunk / 8 && c + 1 < chunks_.size() &&
               chunk.size() + chunks_[c + 1].size() <= kMostInChunk / 2) {
      // A chunk grown small takes in its next one, so that the chunks stay few.
      chunk.insert(chunk.end(), chunks_[c + 1].begin(), chunks_[c + 1].end());
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1);
    }
  }

  // `old`, which is held and was last put at `place`, becomes `now`, and `place` its place.
  void Replace(const T& old, const T& now, ChunkPlace& place) {
    const ChunkPlace found = Locate(old, place);
    const std::size_t c = found.chunk;
    std::vector<T>& chunk = chunks_[c];
    const bool after_previous = c == 0 || chunks_[c - 1].back() < now;
    const bool before_next = c + 1 == chunks_.size() || now < chunks_[c + 1].front();
    if (!after_previous || !before_next) {
      Erase(old, found);
      Insert(now, place);
      return;
    }
    // In its own chunk, a step at a time from the old place (a value that moves mostly passes
    // few others): each value passed moves by one.
    std::size_t at = found.at;
    if (now < old) {
      while (at > 0 && now < chunk[at - 1]) {
        chunk[at] = chunk[at - 1];
        --at;
      }
    } else {
      while (at + 1 < chunk.size() && chunk[at + 1] < now) {
        chunk[at] = chunk[at + 1];
        ++at;
      }
    }
    chunk[at] = now;
    place = {static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(at)};
  }

  // The values in order, for as long as `each` returns true.
  template <typename Each>
  void ForEach(Each each) const {
    for (const auto& chunk : chunks_) {
      for (const T& value : chunk) {
        if (!each(value)) return;
      }
    }
  }

 private:
  static std::size_t Find(const std::vector<T>& chunk, const T& value) {
    return LowerBound(chunk.data(), chunk.size(), value);
  }

  // The place of `value`, which is held. Others that passed it since it was put at `hint` moved
  // it by a few places: when it is in the hint's chunk it is looked for from the hint outwards
  // in steps of 1, 2, 4, ... and then by halves within the last step, which costs a few
  // comparisons for a value moved by a few places; else it is searched for.
  ChunkPlace Locate(const T& value, const ChunkPlace& hint) const {
    if (hint.chunk < chunks_.size()) {
      const std::vector<T>& chunk = chunks_[hint.chunk];
      const std::size_t size = chunk.size();
      if (!(value < chunk.front()) && !(chunk.back() < value)) {
        std::size_t at = std::min<std::size_t>(hint.at, size - 1);
        if (!(chunk[at] == value)) {
          if (value < chunk[at]) {
            std::size_t step = 1, high = at;  // chunk[high] is after the value
            while (step <= high && value < chunk[high - step]) {
              high -= step;
              step *= 2;
            }
            const std::size_t low = step <= high ? high - step : 0;
            at = low + LowerBound(chunk.data() + low, high - low, value);
          } else {
            std::size_t step = 1, low = at;  // chunk[low] is before the value
            while (low + step < size && chunk[low + step] < value) {
              low += step;
              step *= 2;
            }
            const std::size_t high = std::min(low + step + 1, size);
            at = low + 1 + LowerBound(chunk.data() + low + 1, high - low - 1, value);
          }
        }
        return {hint.chunk, static_cast<std::uint32_t>(at)};
      }
    }
    const std::size_t c = ChunkOf(value);
    return {static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(Find(chunks_[c], value))};
  }

  // The chunk `value` belongs in: the last whose first value is not after it, or the first.
  std::size_t ChunkOf(const T& value) const {
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), value,
                         [](const T& v, const std::vector<T>& chunk) { return v < chunk.front(); });
    return after == chunks_.begin() ? 0 : static_cast<std::size_t>(after - chunks_.begin()) - 1;
  }

  std::vector<std::vector<T>> chunks_;  // none empty; each sorted, and before the next
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ORDERED_CHUNKS_H
