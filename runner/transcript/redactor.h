// redactor.h - the masking of passwords in every text the runner shows: a secret as it is and in
// the percent-encoded forms the study sends becomes "<password>", in texts and in URLs.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#ifndef CORVANE_RUNNER_TRANSCRIPT_REDACTOR_H
#define CORVANE_RUNNER_TRANSCRIPT_REDACTOR_H

#include <string>
#include <string_view>
#include <vector>

namespace corvane::runner {

inline constexpr const char* kPasswordMask = "<password>";

// Masks passwords: every occurrence of a secret, as it is and in the percent-encoded form the
// study sends, becomes "<password>"; in a URL the value of every "pass" parameter does too when
// it decodes to a secret, however it is encoded, and when the protocol's decoder refuses it
// ('+' for a space, a raw space, a '%' without two hex digits: a secret may be written so), so
// that no form of a secret shows. Without secrets nothing is masked.
class Redactor {
 public:
  explicit Redactor(std::vector<std::string> secrets);
  std::string Text(std::string_view text) const;
  std::string Url(std::string_view url) const;
  // Whether Text would change `text` (a secret occurs in it).
  bool Masks(std::string_view text) const;
  const std::vector<std::string>& secrets() const { return secrets_; }

 private:
  std::vector<std::string> secrets_;
  std::vector<std::string> forms_;  // every form to replace, longest first
};

// The form in which the study writes a value into a query: the protocol's percent-encoding
// (protocol::PercentEncode), as a string.
std::string StudyPercentEncode(std::string_view text);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_REDACTOR_H
