// json_text_test.cpp - tests of the transcript's JSON writer: every kind of value written as
// nlohmann::json's dump writes it, and the check that lets plain text be copied as it is.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "runner/transcript/json_text.h"

namespace corvane::runner {
namespace {

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Written(const Json& value) {
  LineBuffer out;
  AppendJson(out, value);
  return std::string(out.view());
}

TEST(RunnerJsonText, WritesEveryValueAsDumpDoes) {
  Json nested;
  nested["z"] = 1;  // keys keep the order they were given in
  nested["a"] = Json::array({1, "two", nullptr, Json::object(), Json::array()});
  nested["quote\"key"] = "tab\there";
  const struct {
    const char* name;
    Json value;
  } cases[] = {
      {"null", Json(nullptr)},
      {"true", Json(true)},
      {"false", Json(false)},
      {"zero", Json(0)},
      {"negative", Json(-42)},
      {"lowest integer", Json(std::numeric_limits<int64_t>::min())},
      {"highest unsigned", Json(std::numeric_limits<uint64_t>::max())},
      {"whole double", Json(3.0)},
      {"session time", Json(39.75)},
      {"small double", Json(1e-7)},
      {"large double", Json(1.5e300)},
      {"negative zero", Json(-0.0)},
      {"infinity", Json(std::numeric_limits<double>::infinity())},
      {"not a number", Json(std::numeric_limits<double>::quiet_NaN())},
      {"empty text", Json("")},
      {"plain text", Json("ZONE DATA RESPONSE: B^112.00^111.75^0^2^20^10:")},
      {"quote and backslash", Json("a \"b\" \\ c")},
      {"control bytes", Json(std::string("\x01\x1F\n\r\b\f", 6))},
      {"delete byte", Json("a\x7F"
                           "b")},
      {"UTF-8", Json("caf\xC3\xA9 \xE2\x82\xAC")},
      {"invalid UTF-8", Json("bad \xFF byte")},
      {"empty object", Json::object()},
      {"empty array", Json::array()},
      {"nested", nested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.value), Dump(c.value));
  }
}

TEST(RunnerJsonText, AppendsToWhatTheBufferHolds) {
  LineBuffer out;
  out.Append("x");
  AppendJson(out, Json{{"a", 1}});
  AppendJsonString(out, "p\"q");
  EXPECT_EQ(out.view(), "x{\"a\":1}\"p\\\"q\"");
  // Grows past its first storage, keeping every byte.
  std::string expected(out.view());
  const std::string long_text(10000, 'y');
  AppendJsonString(out, long_text);
  expected += '"' + long_text + '"';
  EXPECT_EQ(out.view(), expected);
}

// The check works on eight bytes at a time: every byte that must be escaped is found at every
// place of a block and of the bytes after the last block.
TEST(RunnerJsonText, FindsEveryByteThatIsNotPlain) {
  const unsigned char not_plain[] = {0x00, 0x01, 0x1F, '"', '\\', 0x7F, 0x80, 0xC3, 0xFF};
  const unsigned char plain[] = {0x20, '!', '#', '[', ']', 'A', '~'};
  for (size_t length = 1; length <= 19; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const unsigned char byte : not_plain) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        EXPECT_FALSE(IsPlainJsonText(text))
            << "byte " << int{byte} << " at " << at << " of " << length;
      }
      for (const unsigned char byte : plain) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        EXPECT_TRUE(IsPlainJsonText(text))
            << "byte " << int{byte} << " at " << at << " of " << length;
      }
    }
  }
  EXPECT_TRUE(IsPlainJsonText(""));
}

}  // namespace
}  // namespace corvane::runner
