// nearest_word.h - the known word nearest to a mistyped one, for messages that suggest it: a
// scenario's unknown key, setting or action, the command line's unknown command.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_SCENARIO_NEAREST_WORD_H
#define CORVANE_RUNNER_SCENARIO_NEAREST_WORD_H

#include <span>
#include <string>
#include <string_view>

namespace corvane::runner {

// The candidate nearest to `word` when it is close enough to be a slip of the keyboard (letters
// left out, added, changed or two side by side swapped; case aside), else "". The first of
// equally near candidates.
std::string NearestWord(std::string_view word, std::span<const std::string_view> candidates);
// ", did you mean NAME?" (with NAME in quotes when `quoted`) for the nearest candidate, or "".
std::string DidYouMean(std::string_view word, std::span<const std::string_view> candidates,
                       bool quoted = false);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_SCENARIO_NEAREST_WORD_H
