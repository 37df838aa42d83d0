// json_text.cpp - JSON strings, times, counts, path segments and HTML text.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/json_text.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace corvane::zoned {

namespace {

// Escapes bytes for JSON, URL paths and HTML, and converts times and counts to and from text. The
// escapers go byte by byte and write a byte from 0x80 up as an escape, so their output is plain
// ASCII. The parsers check the form with AllDigits before converting and answer nullopt for text
// they refuse.
constexpr char kHex[] = "0123456789ABCDEF";

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks nothing: the caller must have passed the text through AllDigits and kept it to nine
// digits, which an int holds.
int Digits(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string JsonString(std::string_view bytes) {
  std::string out;
  AppendJsonString(out, bytes);
  return out;
}

std::string TimeText(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds(unix_seconds)};
  // Floor, not truncation, keeps the clock part positive before 1970: -1 gives
  // 1969-12-31T23:59:59Z.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::int64_t> ParseTime(std::string_view text) {
  if (AllDigits(text)) {
    // Twelve digits always fit in 64 bits, so the conversion below cannot overflow and its result
    // goes unchecked.
    if (text.size() > 12) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }
  // YYYY-MM-DDThh:mm:ssZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      (text[19] != 'Z' && text[19] != 'z')) {
    return std::nullopt;
  }
  // Position and length of each number; a sign or a space in one is refused.
  for (const auto& [at, length] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}) {
    if (!AllDigits(text.substr(at, length))) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year(Digits(text.substr(0, 4))),
                            month(static_cast<unsigned>(Digits(text.substr(5, 2)))),
                            day(static_cast<unsigned>(Digits(text.substr(8, 2))))};
  const int hour = Digits(text.substr(11, 2));
  const int minute = Digits(text.substr(14, 2));
  const int second = Digits(text.substr(17, 2));
  // The calendar check refuses days such as 30 February. A leap second, :60, is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // The 64-bit factor widens the product before it can overflow. 1970-01-02T01:01:01Z gives 86400
  // + 3600 + 60 + 1 = 90061.
  return sys_days(date).time_since_epoch().count() * std::int64_t{86400} + hour * 3600 +
         minute * 60 + second;
}

std::optional<std::int64_t> ParseCount(std::string_view text) {
  if (!AllDigits(text) || text.size() > 9) return std::nullopt;
  return Digits(text);
}

std::string PathSegment(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // These are the characters a URL may carry unescaped. Others become %XX, so a slash turns into
    // %2F and the name stays one segment.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string HtmlText(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7f) {
          // Control characters, tabs and newlines included, become the replacement character
          // U+FFFD; higher bytes become a reference to their own value, so 0xE9 gives &#233;.
          out += "&#" + std::to_string(byte < 0x20 ? 0xfffd : byte) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace corvane::zoned
