// transcript.h - the transcript of a session: one JSON object per line (JSON Lines), with the
// session time of every event, and the masking of passwords in every text the runner shows.
//
// Part of the session runner; changed by whoever maintains it. The transcript is the same for
// the same scenario on every run and every machine: keys in a fixed order, times in whole
// milliseconds of session time, numbers written by nlohmann::json's own (platform-independent)
// formatting, single-precision prices as their shortest decimal, nothing from the wall clock,
// the environment or a file path.
#ifndef CORVANE_RUNNER_TRANSCRIPT_H
#define CORVANE_RUNNER_TRANSCRIPT_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/chartbook.h"

namespace corvane::runner {

using Json = nlohmann::ordered_json;

inline constexpr const char* kPasswordMask = "<password>";

// Masks passwords: every occurrence of a secret, as it is and in the percent-encoded form the
// study sends, becomes "<password>"; in a URL the value of every "pass" parameter that decodes
// to a secret does too, however it is encoded.
class Redactor {
 public:
  explicit Redactor(std::vector<std::string> secrets);
  std::string Text(std::string_view text) const;
  std::string Url(std::string_view url) const;
  const std::vector<std::string>& secrets() const { return secrets_; }

 private:
  std::vector<std::string> secrets_;
  std::vector<std::string> forms_;  // every form to replace, longest first
};

// The forms of a value the study writes into a query: space, "&", "#", "+", "%" and every byte
// outside printable ASCII as %XY with capital hex digits.
std::string StudyPercentEncode(std::string_view text);

// ---- values ----

// Session time in seconds, to the millisecond.
Json SessionSeconds(int64_t ms);
// A single-precision value as the shortest decimal that reads back to it.
Json PriceJson(float value);
// "#RRGGBB" for a colour 0x00BBGGRR, null for "no colour given" (0xFF000000), else the value as
// a hex text "0xXXXXXXXX".
Json ColorJson(uint32_t color);
// "line" (3), "text" (6), "rectangle" (12), else the number.
Json ShapeJson(int32_t shape_kind);

// The transcript line of one drawing event; texts pass through `redactor`. A session of several
// traders names the trader right after the type.
Json DrawingEventJson(const sim::DrawingEvent& event, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader = {});

// Collects the lines; each line is also written to `sink` (when not null) as it is added.
class Transcript {
 public:
  explicit Transcript(std::ostream* sink = nullptr) : sink_(sink) {}
  void Add(const Json& event);
  const std::vector<std::string>& lines() const { return lines_; }
  // The one line of an event, as Add writes it.
  static std::string Line(const Json& event);

 private:
  std::ostream* sink_;
  std::vector<std::string> lines_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_H
