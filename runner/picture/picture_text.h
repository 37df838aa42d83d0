// picture_text.h - the texts and numbers of the session runner's pictures and page: numbers written
// the same way on every machine, colours as #RRGGBB, and text made safe for SVG and HTML.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_PICTURE_PICTURE_TEXT_H
#define CORVANE_RUNNER_PICTURE_PICTURE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::runner {

// `value` with `decimals` decimals, locale-free (std::to_chars); NaN gives 0, values are held to
// +-1e15, and a negative zero loses its sign.
std::string Fixed(double value, int decimals);
// A coordinate or length of a picture: two decimals.
std::string Num(double value);
std::string Int(int64_t value);
// "1 line", "2 lines".
std::string Plural(int64_t count, const char* one, const char* many);

// Whether a 0x00BBGGRR value is a colour (its top byte 0; 0xFF000000 is the unset value).
bool HasColor(uint32_t color);
// #RRGGBB of a 0x00BBGGRR colour.
std::string Hex(uint32_t color);
// Black or white, whichever reads better on the colour (white on no colour).
const char* TextOn(uint32_t color);
inline constexpr const char* kGrey = "#808080";

// `text` made safe for XML and HTML character data and attribute values: valid UTF-8 (a malformed
// byte becomes U+FFFD), no control characters, & < > " ' escaped. Line breaks are kept when
// `keep_breaks`, else they become spaces; tabs become spaces. At most `max_chars` characters, then
// an ellipsis.
std::string Escape(std::string_view text, bool keep_breaks = false, size_t max_chars = 200);
// The number of characters (code points) of `text`, malformed bytes counted one each.
size_t CharacterCount(std::string_view text);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_PICTURE_TEXT_H
