// json_text.h - JSON values written as text into a LineBuffer, byte for byte as
// nlohmann::json's dump(-1, ' ', false, error_handler_t::replace) writes them: the one form of
// every transcript line. A string of plain printable ASCII, by far the most common (the study's
// log lines and answers of thousands of characters among them), is copied as it is; any other
// goes through nlohmann::json's own escaping (invalid UTF-8 replaced).
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_TRANSCRIPT_JSON_TEXT_H
#define CORVANE_RUNNER_TRANSCRIPT_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "runner/transcript/line_buffer.h"

namespace corvane::runner {

using Json = nlohmann::ordered_json;

// The room a number takes at most, written by WriteJsonDouble or as an integer.
inline constexpr size_t kJsonNumberBytes = 32;

// The value as dump writes it.
void AppendJson(LineBuffer& out, const Json& value);
// A JSON string with its quotes, as dump writes the string `text`.
void AppendJsonString(LineBuffer& out, std::string_view text);
// Whether every byte of `text` is printable ASCII other than '"' and '\\': written as it is.
bool IsPlainJsonText(std::string_view text);
// A double as dump writes it: null when not finite, else its shortest form (1.0 for 1).
// `buffer` holds at least kJsonNumberBytes; gives the end of the text.
char* WriteJsonDouble(char* buffer, double value);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_JSON_TEXT_H
