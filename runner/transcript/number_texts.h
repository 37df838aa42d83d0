// number_texts.h - the texts of the numbers of drawing lines, written once per bit pattern and
// found again: a long session writes millions of drawing lines, and the same prices and times
// recur in them.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#ifndef CORVANE_RUNNER_TRANSCRIPT_NUMBER_TEXTS_H
#define CORVANE_RUNNER_TRANSCRIPT_NUMBER_TEXTS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::runner {

// The texts of numbers already written into drawing lines, by bit pattern: a long session writes
// millions of drawing lines, and the same prices and times recur in them. A fixed table (each
// bit pattern has one place, a newcomer takes it), so it stays the same size however long the
// session.
class NumberTexts {
 public:
  static constexpr size_t kTextBytes = 32;
  // What PriceJson gives, written.
  std::string_view Price(float value);
  // A double as nlohmann::json writes it.
  std::string_view Double(double value);

 private:
  static constexpr int kIndexBits = 11;
  static constexpr size_t kEntries = size_t{1} << kIndexBits;  // for doubles; as many for prices
  struct Entry {
    uint64_t key = 0;
    bool used = false;
    uint8_t length = 0;
    char text[kTextBytes];
  };
  std::string_view Find(uint64_t key, bool price, double value);

  std::vector<Entry> entries_ = std::vector<Entry>(2 * kEntries);
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_NUMBER_TEXTS_H
