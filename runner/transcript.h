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
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/buffer_writer.h"
#include "runner/json_text.h"
#include "runner/line_buffer.h"
#include "simhost/chartbook.h"

namespace corvane::runner {

inline constexpr const char* kPasswordMask = "<password>";

// Masks passwords: every occurrence of a secret, as it is and in the percent-encoded form the
// study sends, becomes "<password>"; in a URL the value of every "pass" parameter that decodes
// to a secret does too, however it is encoded.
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
Json DrawingEventJson(const sim::DrawingNote& note, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader = {});
Json DrawingEventJson(const sim::DrawingEvent& event, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader = {});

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

// The lines of a transcript. With a sink they go to it through a buffer of their own and nothing
// is kept: whenever the buffer holds kBufferBytes or more it is handed to a writer thread
// (BufferWriter) that writes it to the sink while the next lines are formatted; Flush (which the
// owner calls when the session ends, also when it was interrupted) waits for it and writes the
// rest. Between two Flushes the sink belongs to the writer thread. Without a sink the lines are
// kept in memory, for tests.
class Transcript {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;

  explicit Transcript(std::ostream* sink = nullptr) : sink_(sink) {}
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void Add(const Json& event);
  // Adds the line of a drawing note: the same bytes as Add(DrawingEventJson(...)), written
  // straight into text without building the JSON value first.
  void AddDrawing(const sim::DrawingNote& note, int64_t t_ms, std::optional<int64_t> call,
                  const Redactor& redactor, std::string_view trader = {});
  // The same for each of the notes, in order: the notes of one moment, call and trader.
  void AddDrawings(std::span<const sim::DrawingNote> notes, int64_t t_ms,
                   std::optional<int64_t> call, const Redactor& redactor,
                   std::string_view trader = {});
  // Writes what the buffer holds to the sink, once the writer thread has written what it was
  // given, and flushes the sink.
  void Flush();
  // The lines added so far; only a transcript without a sink keeps them.
  const std::vector<std::string>& lines() const { return lines_; }
  int64_t line_count() const { return line_count_; }
  // The one line of an event, as Add writes it.
  static std::string Line(const Json& event);

 private:
  void LineAdded();

  std::ostream* sink_;
  NumberTexts numbers_;
  // The start of the last drawing line and what it was written for.
  LineBuffer prefix_;
  bool prefix_known_ = false;
  int64_t prefix_t_ms_ = 0;
  std::optional<int64_t> prefix_call_;
  std::string prefix_trader_;
  LineBuffer buffer_;
  std::unique_ptr<BufferWriter> writer_;  // started with the first full buffer
  std::vector<std::string> lines_;
  int64_t line_count_ = 0;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_H
