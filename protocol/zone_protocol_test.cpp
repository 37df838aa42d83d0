// zone_protocol_test.cpp - the protocol header's rules as tables of cases: the encoding of query
// values and its decoder, the request type, the splitting of records and a zone record's fields.
#include "protocol/zone_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::protocol {
namespace {

using namespace std::string_view_literals;

std::string Encoded(std::string_view value) {
  std::string out;
  PercentEncode(value, [&out](char c) { out.push_back(c); });
  return out;
}

std::optional<std::string> Decoded(std::string_view encoded) {
  std::string out;
  if (!PercentDecode(encoded, [&out](char c) { out.push_back(c); })) return std::nullopt;
  return out;
}

std::vector<std::string> Pieces(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  Splitter splitter(text, separator);
  for (std::string_view piece = splitter.Next(); !piece.empty(); piece = splitter.Next()) {
    pieces.emplace_back(piece);
  }
  return pieces;
}

// The functions serve at compile time too.
static_assert(PercentEncodedLength("a b%") == 8);
static_assert(ReadRequestType("2") == RequestType::kTradeData);
static_assert(SplitZoneRecord("B^1.10^1.20^0^12^20^60").percent == "60");

TEST(ZoneProtocol, EncodesWhatWouldChangeTheQuery) {
  struct Case {
    std::string_view value;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"pass word&x=1", "pass%20word%26x=1"},
      {"#+%", "%23%2B%25"},
      {":B^98.50:M^a=b?c~:", ":B^98.50:M^a=b?c~:"},  // separators, '=', '?' go unchanged
      {"\x01\x1f\x7f\x80\xe9\xff", "%01%1F%7F%80%E9%FF"},
      {"!~", "!~"},  // the ends of printable ASCII
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded(c.value), c.encoded) << c.encoded;
    EXPECT_EQ(PercentEncodedLength(c.value), c.encoded.size()) << c.encoded;
  }
}

TEST(ZoneProtocol, DecodesStrictlyWhatAStudyEncodes) {
  struct Case {
    std::string_view encoded;
    std::optional<std::string> decoded;  // nullopt: not well formed
  };
  const Case cases[] = {
      {"a%20b%26c%23%2B%25", "a b&c#+%"},
      {"%7e%7E", "~~"},  // hex digits of either case
      {":B^98.50:M^a=b?c:", ":B^98.50:M^a=b?c:"},
      {"%00", std::string(1, '\0')},
      {"", ""},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"a%zz", std::nullopt},
      {"%G1", std::nullopt},
      {"a+b", std::nullopt},  // '+' is no space: a study sends it as %2B
      {"a b", std::nullopt},
      {"x#", std::nullopt},
      {"\x7f", std::nullopt},
      {"\x80", std::nullopt},
      {"a\x01"
       "b",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.encoded), c.decoded) << c.encoded;

  // Every byte comes back as it went out.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  EXPECT_EQ(Decoded(Encoded(every_byte)), every_byte);
}

TEST(ZoneProtocol, ReadsTheRequestType) {
  struct Case {
    std::string_view value;
    std::optional<RequestType> type;
  };
  const Case cases[] = {
      {"1", RequestType::kZoneData}, {"2", RequestType::kTradeData}, {"3", std::nullopt},
      {"01", std::nullopt},          {" 1", std::nullopt},           {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadRequestType(c.value), c.type) << c.value;
}

TEST(ZoneProtocol, SplitsIntoPiecesWithoutEmptyOnes) {
  struct Case {
    std::string_view text;
    char separator;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {":B^1:S^2:", ':', {"B^1", "S^2"}},
      {"::a:::b", ':', {"a", "b"}},  // the last piece needs no separator
      {":::", ':', {}},
      {"", ':', {}},
      {"T^5^1", '^', {"T", "5", "1"}},
      {"^^x^", '^', {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text, c.separator), c.pieces) << c.text;

  // The separator behind a piece may be overwritten once the piece is out, as the study does.
  std::string text = "a::bc:d";
  Splitter splitter(text, ':');
  std::vector<std::string> pieces;
  for (std::string_view piece = splitter.Next(); !piece.empty(); piece = splitter.Next()) {
    pieces.emplace_back(piece);
    const size_t end = static_cast<size_t>(piece.data() - text.data()) + piece.size();
    if (end < text.size()) text[end] = '\0';
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "bc", "d"}));
}

TEST(ZoneProtocol, ZoneRecordFieldsByPosition) {
  struct Case {
    std::string_view record;
    std::string_view side, first_price, second_price, count, total, percent;
  };
  const Case cases[] = {
      {"B^1.10^1.20^0^12^20^60", "B", "1.10", "1.20", "12", "20", "60"},
      // An empty field does not hold its place: the fields behind it move forward.
      {"B^1.10^^0^12^20^60", "B", "1.10", "0", "20", "60", ""},
      {"S^2^3^x^4^5^6^7^8", "S", "2", "3", "4", "5", "6"},  // position 3 and 7 on: nothing
      {"S^2", "S", "2", "", "", "", ""},
      {"^^^", "", "", "", "", "", ""},
      {"", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const ZoneRecordFields f = SplitZoneRecord(c.record);
    EXPECT_EQ(f.side, c.side) << c.record;
    EXPECT_EQ(f.first_price, c.first_price) << c.record;
    EXPECT_EQ(f.second_price, c.second_price) << c.record;
    EXPECT_EQ(f.count, c.count) << c.record;
    EXPECT_EQ(f.total, c.total) << c.record;
    EXPECT_EQ(f.percent, c.percent) << c.record;
  }
}

}  // namespace
}  // namespace corvane::protocol
