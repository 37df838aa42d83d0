// transcript.h - the transcript of a session: one JSON object per line (JSON Lines), with the
// session time of every event, written as the session goes.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner. The transcript is the same for the same scenario on every run and every
// machine: keys in a fixed order, the values of transcript_values.h, nothing from the wall clock,
// the environment or a file path. What the runner shows is masked first (redactor.h).
#ifndef CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_H
#define CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/transcript/buffer_worker.h"
#include "runner/transcript/json_text.h"
#include "runner/transcript/line_buffer.h"
#include "runner/transcript/number_texts.h"
#include "runner/transcript/redactor.h"
#include "simhost/chartbook.h"

namespace corvane::runner {

// The lines of a transcript, in the order they are added. With a sink nothing is kept: each line
// is put down as a compact record (a drawing note with its moment, call and trader; any other
// line as its text), and the records are handed, kBatchBytes or more at a time, to a worker
// thread (BufferWorker) that formats the drawing lines and writes to the sink whenever kBufferBytes
// or more are formatted, while the session goes on. Flush (which the owner calls when the session
// ends, also when it was interrupted) waits for the worker and writes the rest; between two
// Flushes the sink belongs to the worker. Without a sink every line is formatted as it is added
// and kept in memory, for tests.
class Transcript {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;
  static constexpr size_t kBatchBytes = 128 * 1024;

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
  // Adds the line of a message log line, {"t","type":"log"[,"trader"],"call","show_log","text"}:
  // the same bytes as Add of that event, without building it (`text` is masked already).
  void AddLog(int64_t t_ms, std::string_view trader, int64_t call, bool show_log,
              std::string_view text);
  // Once the worker has written what it was given, formats and writes the rest to the sink and
  // flushes the sink. Rethrows what formatting on the worker's thread threw.
  void Flush();
  // The lines added so far; only a transcript without a sink keeps them.
  const std::vector<std::string>& lines() const { return lines_; }
  int64_t line_count() const { return line_count_; }
  // The one line of an event, as Add writes it.
  static std::string Line(const Json& event);

 private:
  // The records of lines added: formatted at once without a sink, else handed to the worker
  // once there are kBatchBytes of them.
  void RecordsAdded();
  // Ends the text record that begins at `start` (transcript_records.h), counts its line and
  // hands on the records.
  void TextRecordDone(size_t start);
  // Formats the records into out_ (the worker's part, or the owner's while the worker waits):
  // with a sink out_ goes to it whenever it holds kBufferBytes; without one each line is kept.
  void Format(std::string_view records);
  void FormatDrawing(std::string_view& records);

  std::ostream* sink_;
  int64_t line_count_ = 0;
  LineBuffer records_;                    // not handed over yet
  std::unique_ptr<BufferWorker> worker_;  // started with the first full batch
  // What formatting uses: the worker's from the first hand-over on, until Flush.
  NumberTexts numbers_;
  // The start of the last drawing line and what it was written for.
  LineBuffer prefix_;
  bool prefix_known_ = false;
  int64_t prefix_t_ms_ = 0;
  std::optional<int64_t> prefix_call_;
  std::string prefix_trader_;
  LineBuffer out_;
  std::vector<std::string> lines_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_H
