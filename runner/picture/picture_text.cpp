// picture_text.cpp - numbers, colours and safe texts of the session runner's pictures and page.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/picture/picture_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace corvane::runner {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at `pos` and moves past it; a malformed sequence (overlong,
// surrogate, beyond U+10FFFF, cut short) gives U+FFFD for its first byte.
uint32_t NextCodePoint(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  uint32_t cp = 0;
  uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

}  // namespace

// `value` with `decimals` decimals, locale-free; NaN gives 0, values are held to +-1e15, and a
// negative zero loses its sign.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0.0;
  value = std::clamp(value, -1e15, 1e15);
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "0";
  std::string text(buffer.data(), result.ptr);
  if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

// A coordinate or length of the picture.
std::string Num(double value) {
  return Fixed(value, 2);
}

std::string Int(int64_t value) {
  return std::to_string(value);
}

bool HasColor(uint32_t color) {
  return (color & 0xFF000000u) == 0;
}

// #RRGGBB of a 0x00BBGGRR colour.
std::string Hex(uint32_t color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const uint32_t channels[3] = {color & 0xFFu, (color >> 8) & 0xFFu, (color >> 16) & 0xFFu};
  std::string text = "#";
  for (uint32_t channel : channels) {
    text += kDigits[channel >> 4];
    text += kDigits[channel & 0xFu];
  }
  return text;
}

// Black or white, whichever reads better on the colour.
const char* TextOn(uint32_t color) {
  if (!HasColor(color)) return "#FFFFFF";
  const double r = color & 0xFFu, g = (color >> 8) & 0xFFu, b = (color >> 16) & 0xFFu;
  return 0.299 * r + 0.587 * g + 0.114 * b > 150.0 ? "#000000" : "#FFFFFF";
}

namespace {

// Printable ASCII that HTML shows as it is: copied a run at a time, one character a byte.
constexpr bool IsPlainHtmlByte(char c) {
  return c >= 0x20 && c <= 0x7E && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

}  // namespace

std::string Escape(std::string_view text, bool keep_breaks, size_t max_chars) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t pos = 0;
  size_t count = 0;
  while (pos < text.size()) {
    const size_t most = pos + std::min(text.size() - pos, max_chars - count);
    size_t end = pos;
    while (end < most && IsPlainHtmlByte(text[end])) ++end;
    if (end > pos) {
      out.append(text.data() + pos, end - pos);
      count += end - pos;
      pos = end;
      continue;
    }
    if (count == max_chars) {
      out += "\xE2\x80\xA6";  // U+2026
      break;
    }
    uint32_t cp = NextCodePoint(text, pos);
    ++count;
    switch (cp) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '\n':
        out += keep_breaks ? '\n' : ' ';
        continue;
      case '\r':
        if (!keep_breaks) out += ' ';
        continue;
      case '\t':
        out += ' ';
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) NextCodePoint(text, pos);
  return count;
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return Int(count) + " " + (count == 1 ? one : many);
}

}  // namespace corvane::runner
