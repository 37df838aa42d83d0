// transcript_test.cpp - tests of the transcript's values and lines and of the masking of
// passwords.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <string>
#include <vector>

#include "runner/transcript.h"
#include "simhost/chartbook.h"

namespace corvane::runner {
namespace {

// Each row builds its own Redactor, so no secret carries over from one row to the next. The
// expected text is compared whole, so masking too much fails as surely as masking too little.
TEST(RunnerRedactor, MasksAPasswordInEveryFormTheStudyWrites) {
  struct Case {
    const char* name;
    // The order of this list must not matter: one row gives "pass" before "password1", and
    // replacing the short one first would turn "password1" into "<password>word1".
    std::vector<std::string> secrets;
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"as it is", {"gold Fish&7"}, "x gold Fish&7 y", "x <password> y"},
      {"encoded", {"gold Fish&7"}, "pass=gold%20Fish%267&data", "pass=<password>&data"},
      {"encoded with small hex digits", {"a b#c"}, "a%20b%23c", "<password>"},
      {"every occurrence", {"abcd"}, "abcdabcd-abcd", "<password><password>-<password>"},
      {"the longer of two first", {"pass", "password1"}, "password1 pass", "<password> <password>"},
      {"bytes outside ASCII", {"m\xC3\xBCnze"}, "m%C3%BCnze m\xC3\xBCnze", "<password> <password>"},
      {"no secret", {}, "gold Fish&7", "gold Fish&7"},
      {"an empty secret masks nothing", {""}, "text", "text"},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the row's name in the trace is what tells which one
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redactor(c.secrets).Text(c.text), c.masked);
  }
}

TEST(RunnerRedactor, MasksThePassParameterOfAUrlHoweverItIsEncoded) {
  const Redactor redactor({"gold Fish&7"});
  // %20 is the space and %26 the "&", so the value decodes to the secret "gold Fish&7". The rest
  // of the URL, the empty parameter after "?" included, must come back unchanged.
  EXPECT_EQ(redactor.Url("https://z.example/s.php?&type=1&pass=gold%20Fish%267&data=:V^003:"),
            "https://z.example/s.php?&type=1&pass=<password>&data=:V^003:");
  // "+" for the space and a hex digit in small letters are read as the service reads them.
  EXPECT_EQ(redactor.Url("https://z.example/s.php?pass=gold+Fish%267&x=1#pass=gold"),
            "https://z.example/s.php?pass=<password>&x=1#pass=gold");
  // A pass that is no secret (the study's "Unset") stays; the secret in another value does not.
  EXPECT_EQ(redactor.Url("https://z.example/s.php?&pass=Unset&data=gold%20Fish%267"),
            "https://z.example/s.php?&pass=Unset&data=<password>");
  // With no secrets even a pass parameter keeps its value: the match with a secret decides, not
  // the parameter's name.
  EXPECT_EQ(Redactor({}).Url("https://z.example/s.php?&pass=x"), "https://z.example/s.php?&pass=x");
}

TEST(RunnerTranscript, ValuesAreWrittenTheSameEverywhere) {
  // The input is in milliseconds: 16250 becomes 16.25. A whole number of seconds keeps its decimal
  // point, as 0.0 does below.
  EXPECT_EQ(SessionSeconds(16250).dump(), "16.25");
  EXPECT_EQ(SessionSeconds(0).dump(), "0.0");
  EXPECT_EQ(SessionSeconds(5666).dump(), "5.666");
  EXPECT_EQ(PriceJson(98.3f).dump(), "98.3");  // the float's shortest decimal, not 98.30000305
  EXPECT_EQ(PriceJson(111.5f).dump(), "111.5");
  // This bit pattern is the smallest normal float. PriceJson writes it like any other price;
  // leaving out such a field is up to DrawingEventJson.
  EXPECT_EQ(PriceJson(std::bit_cast<float>(0x00800000u)).dump(), "1.1754944e-38");
  EXPECT_EQ(ColorJson(0x64C800).dump(), "\"#00C864\"");  // 0x00BBGGRR to #RRGGBB
  EXPECT_EQ(ColorJson(0xFF000000u).dump(), "null");      // no colour given
  EXPECT_EQ(ColorJson(0x01000000u).dump(), "\"0x01000000\"");
  EXPECT_EQ(ShapeJson(3).dump(), "\"line\"");
  EXPECT_EQ(ShapeJson(6).dump(), "\"text\"");
  EXPECT_EQ(ShapeJson(12).dump(), "\"rectangle\"");
  // A shape kind without a name here comes out as its bare number, not as a string.
  EXPECT_EQ(ShapeJson(7).dump(), "7");
}

// Starts from a zeroed record and sets the fields whose reset value is not zero. The drawing tests
// build on it, so a field they don't set counts as not given; a plain zero would read as a real
// price or as black.
DrawingRecord ResetRecord() {
  DrawingRecord record{};
  record.StartPrice = std::bit_cast<float>(0x00800000u);
  record.EndPrice = std::bit_cast<float>(0x00800000u);
  record.MainColor = 0xFF000000u;
  record.SecondColor = 0xFF000000u;
  record.FontSize = -1;
  record.Hidden = -1;
  return record;
}

// Whole lines are compared, so the order of the keys and the absence of unset fields are checked
// along with the values.
TEST(RunnerTranscript, ADrawingLineCarriesWhatAReaderNeeds) {
  const Redactor redactor({"s3cret"});
  sim::DrawingEvent rectangle{};
  rectangle.kind = sim::DrawingEventKind::Added;
  rectangle.actor = sim::Actor::Study;
  rectangle.chart = 2;
  rectangle.number = 5;
  rectangle.drawing.record = ResetRecord();
  rectangle.drawing.record.ShapeKind = 12;
  rectangle.drawing.record.StartPrice = 110.0f;
  rectangle.drawing.record.EndPrice = 111.25f;
  rectangle.drawing.record.StartDateTime = 45293.0;
  rectangle.drawing.record.EndDateTime = 45353.0;
  rectangle.drawing.record.MainColor = 0xFFFFFF;
  // The bytes are blue 7F, green FF, red 9F, giving "#9FFF7F"; the white main colour could not
  // show swapped bytes.
  rectangle.drawing.record.SecondColor = 0x7FFF9F;
  // Hidden is still -1 from the reset record and is written as false, while the font size of -1
  // and the empty text give no key.
  EXPECT_EQ(Transcript::Line(DrawingEventJson(rectangle, 7000, 9, redactor)),
            R"({"t":7.0,"type":"drawing","call":9,"kind":"added","actor":"study","chart":2,)"
            R"("number":5,"shape":"rectangle","start_price":110.0,"end_price":111.25,)"
            R"("start_time":45293.0,"end_time":45353.0,"main_color":"#FFFFFF",)"
            R"("second_color":"#9FFF7F","hidden":false})");

  // Fields at their reset values are left out; a text passes through the masking.
  sim::DrawingEvent label{};
  label.kind = sim::DrawingEventKind::Deleted;
  label.actor = sim::Actor::User;
  label.chart = 1;
  label.number = 14;
  label.drawing.record = ResetRecord();
  label.drawing.record.ShapeKind = 6;
  label.drawing.record.StartPrice = 110.25f;
  label.drawing.record.FontSize = 10;
  label.drawing.record.Hidden = 1;
  label.drawing.text = "60% s3cret";
  // Without a call number the "call" key is missing. The main colour is written as null even at
  // its reset value, unlike the second colour, which is dropped.
  EXPECT_EQ(Transcript::Line(DrawingEventJson(label, 12345, std::nullopt, redactor)),
            R"({"t":12.345,"type":"drawing","kind":"deleted","actor":"user","chart":1,)"
            R"("number":14,"shape":"text","start_price":110.25,"main_color":null,)"
            R"("hidden":true,"text":"60% <password>","font_size":10})");
}

TEST(RunnerTranscript, WritesEachLineAsItIsAdded) {
  std::ostringstream sink;
  Transcript transcript(&sink);
  Json first;
  first["type"] = "log";
  first["text"] = "bad byte \xFF here";  // not UTF-8: replaced, never a failure
  transcript.Add(first);
  // The sink is read before the second Add, so the line must already be there with its newline. EF
  // BF BD is the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_EQ(sink.str(), "{\"type\":\"log\",\"text\":\"bad byte \xEF\xBF\xBD here\"}\n");
  Json second;
  second["b"] = 1;
  second["a"] = 2;  // keys stay in the order they were given
  transcript.Add(second);
  // An ASSERT, because the next check indexes the second line. Kept lines carry no newline, unlike
  // those in the sink.
  ASSERT_EQ(transcript.lines().size(), 2u);
  EXPECT_EQ(transcript.lines()[1], R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace corvane::runner
