// fill_bytes.h - filling a block of fixed size with one 32-bit word, in 16-byte stores.
//
// For the study's fixed blocks (a drawing record's reserved words, a 512-byte table) the
// compiler's own memset is a string instruction that steps 8 bytes at a time; these stores
// write 16 bytes each, straight-line, with the same result.
#ifndef CORVANE_HOST_FILL_BYTES_H
#define CORVANE_HOST_FILL_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane {

// Writes `word` into every 4-byte word of the `kBytes` bytes at `block` (kBytes a multiple of 4,
// at least 16). The block needs no alignment.
template <size_t kBytes>
inline void FillWords(void* block, int32_t word) {
  static_assert(kBytes % 4 == 0 && kBytes >= 16);
  typedef int32_t Words4 __attribute__((vector_size(16)));
  const Words4 words = {word, word, word, word};
  auto* bytes = static_cast<unsigned char*>(block);
#pragma GCC unroll 128
  for (size_t i = 0; i + 16 <= kBytes; i += 16) std::memcpy(bytes + i, &words, 16);
  // The last words, overlapping the stores before them.
  if constexpr (kBytes % 16 != 0) std::memcpy(bytes + kBytes - 16, &words, 16);
}

}  // namespace corvane

#endif  // CORVANE_HOST_FILL_BYTES_H
