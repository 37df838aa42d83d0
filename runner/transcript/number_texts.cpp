// number_texts.cpp - the fixed table of number texts.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#include "runner/transcript/number_texts.h"

#include <bit>

#include "runner/transcript/json_text.h"
#include "runner/transcript/transcript_values.h"

namespace corvane::runner {

std::string_view NumberTexts::Find(uint64_t key, bool price, double value) {
  // Fibonacci hashing of the bits picks the entry.
  const size_t index = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits)) |
                       (price ? kEntries : 0);
  Entry& entry = entries_[index];
  if (!entry.used || entry.key != key) {
    entry.used = true;
    entry.key = key;
    entry.length = static_cast<uint8_t>(WriteJsonDouble(entry.text, value) - entry.text);
  }
  return std::string_view(entry.text, entry.length);
}

std::string_view NumberTexts::Price(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const size_t index = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits));
  const Entry& entry = entries_[index | kEntries];
  if (entry.used && entry.key == bits) return std::string_view(entry.text, entry.length);
  return Find(bits, true, PriceValue(value));
}

std::string_view NumberTexts::Double(double value) {
  return Find(std::bit_cast<uint64_t>(value), false, value);
}

}  // namespace corvane::runner
