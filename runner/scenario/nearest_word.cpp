// nearest_word.cpp - the nearest known word by edit distance (letters left out, added, changed
// or two side by side swapped), case aside.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/scenario/nearest_word.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace corvane::runner {

namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edits (a letter left out, added or changed, or two side by side swapped) from a to b, case
// aside.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestWord(std::string_view word, std::span<const std::string_view> candidates) {
  // One slip in a short word, two in a longer one; never more than half the word.
  const size_t allowed = word.size() <= 4 ? 1 : 2;
  std::string_view best;
  size_t best_distance = allowed + 1;
  for (std::string_view candidate : candidates) {
    const size_t distance = EditDistance(word, candidate);
    if (distance < best_distance && distance * 2 <= std::max(word.size(), candidate.size())) {
      best = candidate;
      best_distance = distance;
    }
  }
  return std::string(best);
}

std::string DidYouMean(std::string_view word, std::span<const std::string_view> candidates,
                       bool quoted) {
  const std::string nearest = NearestWord(word, candidates);
  if (nearest.empty()) return "";
  return quoted ? ", did you mean \"" + nearest + "\"?" : ", did you mean " + nearest + "?";
}

}  // namespace corvane::runner
