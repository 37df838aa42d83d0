// Tests of the pieces of the exchange that need no host: reading a zone record, the bounded data
// buffer, the cleaning of record texts and the percent-encoding of query values.
#include <gtest/gtest.h>

#include <string>

#include "exchange/data_buffer.h"
#include "exchange/exchange_cycle.h"
#include "exchange/response_handling.h"
#include "host/text_buffer.h"
#include "support/heap_tracker.h"

namespace corvane {
namespace {

// Pins down how zone records are split into fields, how the data buffer behaves at its limit of
// 2047 characters, how separators in record texts are replaced and how query values are encoded.
// The tests share no state: each one feeds literal texts to the functions and compares the
// results, mostly at the edges, such as empty fields, saturating numbers and a full buffer.
TEST(ZoneRecord, FieldsByPosition) {
  struct Case {
    const char* record;
    const char* side;
    double first, second;
    int32_t count, total, percent;
    const char* why;
  } cases[] = {
      {"B^1.10^1.20^0^12^20^60", "B", 1.10, 1.20, 12, 20, 60, "a whole buy zone"},
      {"S^101.5^103.25^0^3^10^30^extra^more", "S", 101.5, 103.25, 3, 10, 30,
       "fields after the percentage are ignored"},
      {"B^1.10^^0^12^20^60", "B", 1.10, 0.0, 20, 60, 0, "an empty field does not hold its place"},
      {"^^^^", "", 0.0, 0.0, 0, 0, 0, "only separators: no fields"},
      {"B^1.5", "B", 1.5, 0.0, 0, 0, 0, "missing numbers stay 0"},
      {"^B^^1e1^ 2.5x^0^7^8^9^", "B", 10.0, 2.5, 7, 8, 9,
       "leading separators skipped; numbers read as prefixes"},
      {"B^abc^-0.5^0^99999999999^-99999999999^50", "B", 0.0, -0.5, 2147483647, -2147483647 - 1, 50,
       "a field without a number reads 0; whole numbers saturate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The record is copied to give ParseZoneRecord writable text, and the copy must outlive zone,
    // whose Side points into it.
    std::string text = c.record;
    const ZoneBand zone = ParseZoneRecord(text.data());
    EXPECT_STREQ(zone.Side, c.side);
    EXPECT_DOUBLE_EQ(zone.FirstPrice, c.first);
    EXPECT_DOUBLE_EQ(zone.SecondPrice, c.second);
    // In the empty-field case the values move up one place: 0 becomes SecondPrice, 12 falls on the
    // ignored fourth field, and Count, Total and Percent read 20, 60 and 0.
    EXPECT_EQ(zone.Count, c.count);
    EXPECT_EQ(zone.Total, c.total);
    EXPECT_EQ(zone.Percent, c.percent);
  }
}

TEST(DataBuffer, NeverHoldsMoreThan2047Characters) {
  DataBuffer data;
  data.StartDataText();
  EXPECT_STREQ(data.text(), ":");
  const std::string chunk(1000, 'x');
  EXPECT_TRUE(data.Append(chunk.c_str()));
  EXPECT_TRUE(data.Append(chunk.c_str()));
  // The opening colon and two chunks make 2001 characters, which leaves 2047 - 2001 = 46.
  EXPECT_EQ(data.Room(), 46u);
  const std::string too_long(47, 'y');
  EXPECT_FALSE(data.Append(too_long.c_str()));  // nothing of it goes in
  EXPECT_EQ(data.length(), 2001u);
  EXPECT_TRUE(data.Append(std::string(46, 'z').c_str()));
  EXPECT_EQ(data.length(), 2047u);
  EXPECT_EQ(data.text()[2047], '\0');
  EXPECT_TRUE(data.Append(""));
  EXPECT_FALSE(data.Append("a"));
}

TEST(DataBuffer, AssignBoundedTellsAnOverlongText) {
  DataBuffer data;
  EXPECT_EQ(data.AssignBounded("NF"), 2u);
  EXPECT_STREQ(data.text(), "NF");
  const std::string exact(2047, 'a');
  EXPECT_EQ(data.AssignBounded(exact.c_str()), 2047u);
  const std::string longer(5000, 'b');
  // The result is one more than the limit, not 5000: 2048 tells that the text was cut to 2047.
  EXPECT_EQ(data.AssignBounded(longer.c_str()), 2048u);
  EXPECT_EQ(data.length(), 2047u);
  data.Truncate(10);
  EXPECT_EQ(std::string(data.text()), std::string(10, 'b'));
}

TEST(RecordText, SeparatorsAreReplaced) {
  std::string text = "CME:ES^H4";
  // Both the colon and the caret become an underscore, in place and without changing the length.
  ReplaceSeparators(text.data());
  EXPECT_EQ(text, "CME_ES_H4");
}

TEST(QueryValue, PercentEncodesWhatWouldChangeTheQuery) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"pass word&x=1", "pass%20word%26x=1"},
      {"#+%", "%23%2B%25"},
      {":B^98.50:", ":B^98.50:"},  // record separators go unchanged
      {"\x01\x7f\xe9", "%01%7F%E9"},
      {"", ""},
  };
  testing::HeapTracker heap;
  for (const Case& c : cases) {
    // Declared inside the loop so that each text is released before the live blocks are counted
    // below.
    ScopedText out;
    PercentEncode(c.text, out.buffer());
    EXPECT_STREQ(out.text(), c.encoded) << c.encoded;
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace corvane
