// transcript_values.h - the values of transcript lines: session times, prices, colours, shapes,
// and the line of a drawing event as a JSON value.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner. Every value is the same on every machine: times in whole milliseconds of session
// time, numbers written by nlohmann::json's own (platform-independent) formatting,
// single-precision prices as their shortest decimal.
#ifndef CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_VALUES_H
#define CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_VALUES_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/transcript/json_text.h"
#include "runner/transcript/redactor.h"
#include "simhost/chartbook.h"

namespace corvane::runner {

// The host's value of a colour not given (written null).
inline constexpr uint32_t kNoColor = 0xFF000000u;
// The bits of a price member at the record's reset value (an end price of it is left out).
inline constexpr uint32_t kResetPriceBits = 0x00800000u;

// Session time in seconds, to the millisecond.
Json SessionSeconds(int64_t ms);
// A single-precision value as the shortest decimal that reads back to it: the double of that
// decimal, and the JSON value of it (null for inf or nan).
double PriceValue(float value);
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

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_TRANSCRIPT_VALUES_H
