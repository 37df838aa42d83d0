// drawing_line.h - the transcript line of a drawing written straight into text from its record,
// byte for byte as Transcript::Line(DrawingEventJson(...)) writes it, without building the JSON
// value first: a long session writes millions of them.
//
// Part of the session runner's transcript (runner/transcript/), used inside it only; changed by
// whoever maintains the session runner.
#ifndef CORVANE_RUNNER_TRANSCRIPT_DRAWING_LINE_H
#define CORVANE_RUNNER_TRANSCRIPT_DRAWING_LINE_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/transcript/line_buffer.h"
#include "runner/transcript/number_texts.h"
#include "runner/transcript/transcript_records.h"

namespace corvane::runner {

// The start of a drawing line, the same for every note of one moment, call and trader:
// {"t":..,"type":"drawing"[,"trader":..][,"call":..]
void AppendDrawingPrefix(LineBuffer& out, NumberTexts& numbers, int64_t t_ms,
                         std::optional<int64_t> call, std::string_view trader);

// The line of a drawing after its start (AppendDrawingPrefix), with its line end; `text` is
// masked already.
void AppendDrawingLine(LineBuffer& out, std::string_view prefix, NumberTexts& numbers,
                       const DrawingFields& event, std::string_view text);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_DRAWING_LINE_H
