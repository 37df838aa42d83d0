// json_text.cpp - JSON values written as nlohmann::json's dump writes them.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/transcript/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvane::runner {

namespace {

constexpr uint64_t kOnes = ~uint64_t{0} / 255;  // 0x0101...01
constexpr uint64_t kHighs = kOnes * 0x80;       // 0x8080...80

// Whether a byte of the eight is below n (n at most 128), above n (n below 128), equal to c.
constexpr uint64_t AnyBelow(uint64_t x, uint64_t n) {
  // A byte below n borrows and gets its high bit set: 0x1F - 0x20 leaves 0xFF, 0x20 - 0x20 leaves
  // 0. ~x drops bytes that had the high bit already. A borrow can wrongly mark the next higher
  // byte, but only after a true hit, so the result answers whether, not where.
  return (x - kOnes * n) & ~x & kHighs;
}
constexpr uint64_t AnyAbove(uint64_t x, uint64_t n) {
  // For n = 0x7E the sum adds 1: 0x7F becomes 0x80 and is caught, 0x7E becomes 0x7F and is not.
  // Bytes from 0x80 up are caught by the | x, so a carry out of one changes no answer.
  return ((x + kOnes * (127 - n)) | x) & kHighs;
}
constexpr uint64_t AnyEqual(uint64_t x, uint64_t c) {
  // The XOR turns a byte equal to c into zero, the one value below 1.
  return AnyBelow(x ^ (kOnes * c), 1);
}

bool PlainByte(unsigned char c) {
  return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
}

}  // namespace

bool IsPlainJsonText(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t x;
    // memcpy because the text may start at any alignment; byte order does not matter, as every
    // byte gets the same tests.
    std::memcpy(&x, p, 8);
    if ((AnyBelow(x, 0x20) | AnyAbove(x, 0x7E) | AnyEqual(x, '"') | AnyEqual(x, '\\')) != 0) {
      return false;
    }
  }
  // The last bytes, seven at most; PlainByte must accept exactly what the block test accepts.
  for (; left > 0; ++p, --left) {
    if (!PlainByte(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

char* WriteJsonDouble(char* buffer, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(buffer, "null", 4);
    return buffer + 4;
  }
  // std::to_chars would write 3.0 as "3", where dump writes "3.0".
  return ::nlohmann::detail::to_chars(buffer, buffer + kJsonNumberBytes, value);
}

void AppendJsonString(LineBuffer& out, std::string_view text) {
  if (IsPlainJsonText(text)) {
    char* p = out.Room(text.size() + 2);
    *p++ = '"';
    p = CopyBytes(p, text);
    *p++ = '"';
    out.Commit(p);
    return;
  }
  // With the default error handler dump would throw on invalid UTF-8.
  out.Append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void AppendJson(LineBuffer& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out.Append("null");
      return;
    case Json::value_t::boolean:
      out.Append(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
      return;
    case Json::value_t::number_integer: {
      char* p = out.Room(kJsonNumberBytes);
      out.Commit(std::to_chars(p, p + kJsonNumberBytes, value.get<Json::number_integer_t>()).ptr);
      return;
    }
    // Kept apart from the signed case: a value above the int64_t maximum would come out negative
    // there.
    case Json::value_t::number_unsigned: {
      char* p = out.Room(kJsonNumberBytes);
      out.Commit(std::to_chars(p, p + kJsonNumberBytes, value.get<Json::number_unsigned_t>()).ptr);
      return;
    }
    case Json::value_t::number_float: {
      char* p = out.Room(kJsonNumberBytes);
      out.Commit(WriteJsonDouble(p, value.get<Json::number_float_t>()));
      return;
    }
    case Json::value_t::string:
      AppendJsonString(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::array: {
      out.Append('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.Append(',');
        first = false;
        // Recurses once per level of nesting.
        AppendJson(out, element);
      }
      out.Append(']');
      return;
    }
    case Json::value_t::object: {
      out.Append('{');
      bool first = true;
      for (auto it = value.cbegin(); it != value.cend(); ++it) {
        if (!first) out.Append(',');
        first = false;
        AppendJsonString(out, it.key());
        out.Append(':');
        AppendJson(out, it.value());
      }
      out.Append('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  out.Append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace corvane::runner
