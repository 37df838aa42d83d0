// json_text.h - the small pieces of JSON and of URLs that the JSON API and the pages write and
// read: strings, times (RFC 3339 in UTC, or Unix seconds), prices, and an instrument as a path
// segment.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_JSON_TEXT_H
#define CORVANE_ZONED_JSON_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::zoned {

// `bytes` as a JSON string, quoted: '"', '\' and control bytes escaped, and every byte outside
// printable ASCII written \u00XX (an instrument is bytes, not always UTF-8).
void AppendJsonString(std::string& out, std::string_view bytes);
std::string JsonString(std::string_view bytes);

// "2027-01-02T20:15:00Z".
std::string TimeText(std::int64_t unix_seconds);
// A time as the API takes it: Unix seconds ("1767384900") or RFC 3339 in UTC
// ("2027-01-02T20:15:00Z"); empty when the text is neither.
std::optional<std::int64_t> ParseTime(std::string_view text);
// A whole number of at most 9 digits, nothing else; empty otherwise.
std::optional<std::int64_t> ParseCount(std::string_view text);

// The bytes as one path segment: every byte but letters, digits, '-', '.', '_' and '~'
// percent-encoded.
std::string PathSegment(std::string_view bytes);

// The same bytes in HTML text or an attribute value: '&', '<', '>', '"' and '\'' escaped, bytes
// outside printable ASCII written as the character of their Latin-1 code.
std::string HtmlText(std::string_view bytes);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_JSON_TEXT_H
