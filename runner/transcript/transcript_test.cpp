// transcript_test.cpp - tests of the transcript's values and lines and of the masking of
// passwords.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "runner/transcript/transcript.h"
#include "runner/transcript/transcript_values.h"
#include "simhost/chartbook.h"

namespace corvane::runner {
namespace {

TEST(RunnerRedactor, MasksAPasswordInEveryFormTheStudyWrites) {
  struct Case {
    const char* name;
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redactor(c.secrets).Text(c.text), c.masked);
  }
}

TEST(RunnerRedactor, MasksThePassParameterOfAUrlHoweverItIsEncoded) {
  const Redactor redactor({"gold Fish&7"});
  EXPECT_EQ(redactor.Url("https://z.example/s.php?&type=1&pass=gold%20Fish%267&data=:V^003:"),
            "https://z.example/s.php?&type=1&pass=<password>&data=:V^003:");
  // A plain letter escaped, and a hex digit in small letters, are read as the service reads them.
  EXPECT_EQ(redactor.Url("https://z.example/s.php?pass=g%6fld%20Fish%267&x=1#pass=gold"),
            "https://z.example/s.php?pass=<password>&x=1#pass=gold");
  // What the service's decoder refuses, which another study library may send, is masked whole:
  // '+' for the space, a raw space, a '%' without two hex digits.
  for (const char* value : {"gold+Fish%267", "gold Fish%267", "%zz", "Un+set"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(redactor.Url(std::string("https://z.example/s.php?&type=1&pass=") + value + "&x=1"),
              "https://z.example/s.php?&type=1&pass=<password>&x=1");
  }
  // A pass that is no secret (the study's "Unset") stays; the secret in another value does not.
  EXPECT_EQ(redactor.Url("https://z.example/s.php?&pass=Unset&data=gold%20Fish%267"),
            "https://z.example/s.php?&pass=Unset&data=<password>");
  EXPECT_EQ(Redactor({}).Url("https://z.example/s.php?&pass=x"), "https://z.example/s.php?&pass=x");
}

TEST(RunnerTranscript, ValuesAreWrittenTheSameEverywhere) {
  EXPECT_EQ(SessionSeconds(16250).dump(), "16.25");
  EXPECT_EQ(SessionSeconds(0).dump(), "0.0");
  EXPECT_EQ(SessionSeconds(5666).dump(), "5.666");
  EXPECT_EQ(PriceJson(98.3f).dump(), "98.3");  // the float's shortest decimal, not 98.30000305
  EXPECT_EQ(PriceJson(111.5f).dump(), "111.5");
  EXPECT_EQ(PriceJson(std::bit_cast<float>(0x00800000u)).dump(), "1.1754944e-38");
  EXPECT_EQ(ColorJson(0x64C800).dump(), "\"#00C864\"");  // 0x00BBGGRR to #RRGGBB
  EXPECT_EQ(ColorJson(0xFF000000u).dump(), "null");      // no colour given
  EXPECT_EQ(ColorJson(0x01000000u).dump(), "\"0x01000000\"");
  EXPECT_EQ(ShapeJson(3).dump(), "\"line\"");
  EXPECT_EQ(ShapeJson(6).dump(), "\"text\"");
  EXPECT_EQ(ShapeJson(12).dump(), "\"rectangle\"");
  EXPECT_EQ(ShapeJson(7).dump(), "7");
}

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
  rectangle.drawing.record.SecondColor = 0x7FFF9F;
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
  EXPECT_EQ(Transcript::Line(DrawingEventJson(label, 12345, std::nullopt, redactor)),
            R"({"t":12.345,"type":"drawing","kind":"deleted","actor":"user","chart":1,)"
            R"("number":14,"shape":"text","start_price":110.25,"main_color":null,)"
            R"("hidden":true,"text":"60% <password>","font_size":10})");
}

// A drawing line written straight into text must be the same bytes as the JSON value's line,
// for every kind of value a drawing can hold (and again when its numbers come from the memo).
TEST(RunnerTranscript, ADrawingLineWrittenDirectlyEqualsTheJsonValuesLine) {
  const Redactor redactor({"s3cret"});
  struct Case {
    const char* name;
    void (*shape)(sim::DrawingEvent& event);
    std::optional<int64_t> call;
    const char* trader;
  };
  const std::vector<Case> cases = {
      {"reset record", [](sim::DrawingEvent&) {}, std::nullopt, ""},
      {"zone rectangle",
       [](sim::DrawingEvent& e) {
         e.drawing.record.ShapeKind = 12;
         e.drawing.record.StartPrice = 110.0f;
         e.drawing.record.EndPrice = 111.25f;
         e.drawing.record.StartDateTime = 45293.0;
         e.drawing.record.EndDateTime = 45353.041666666664;
         e.drawing.record.MainColor = 0xFFFFFF;
         e.drawing.record.SecondColor = 0x7FFF9F;
       },
       9, ""},
      {"label with a password, hidden",
       [](sim::DrawingEvent& e) {
         e.kind = sim::DrawingEventKind::Deleted;
         e.actor = sim::Actor::User;
         e.drawing.record.ShapeKind = 6;
         e.drawing.record.Hidden = 1;
         e.drawing.record.FontSize = 10;
         e.drawing.text = "60%[12/20] s3cret";
       },
       std::nullopt, "ana"},
      {"text that needs escaping",
       [](sim::DrawingEvent& e) {
         e.drawing.text = std::string("a \"quote\" \\ tab\t nl\n \x01 \x7F");
       },
       1, ""},
      {"text that is not UTF-8", [](sim::DrawingEvent& e) { e.drawing.text = "bad \xFF\xC3 end"; },
       2, ""},
      {"odd numbers",
       [](sim::DrawingEvent& e) {
         e.kind = sim::DrawingEventKind::Changed;
         e.drawing.record.ShapeKind = -7;
         e.drawing.record.StartPrice = std::numeric_limits<float>::quiet_NaN();
         e.drawing.record.EndPrice = std::numeric_limits<float>::infinity();
         e.drawing.record.StartDateTime = -1e-300;
         e.drawing.record.EndDateTime = 1e300;
         e.drawing.record.MainColor = 0x01000000u;
         e.drawing.record.SecondColor = 0;
         e.drawing.record.Hidden = 0;
         e.drawing.record.FontSize = -2147483647 - 1;
       },
       int64_t{1} << 40, "trader.with-name_9"},
      {"tiny, huge and whole prices",
       [](sim::DrawingEvent& e) {
         e.drawing.record.StartPrice = 1e-7f;
         e.drawing.record.EndPrice = 3.0e38f;
         e.drawing.record.StartDateTime = 112.0;
       },
       0, ""},
      {"price 98.3", [](sim::DrawingEvent& e) { e.drawing.record.StartPrice = 98.3f; }, 3, ""},
      {"the same call a moment later",
       [](sim::DrawingEvent& e) { e.drawing.record.StartPrice = 98.3f; }, 3, ""},
  };
  Transcript transcript;  // without a sink: the lines are kept
  for (int round = 0; round < 2; ++round) {
    for (size_t index = 0; index < cases.size(); ++index) {
      const Case& c = cases[index];
      SCOPED_TRACE(std::string(c.name) + (round == 0 ? "" : " (again)"));
      sim::DrawingEvent event{};
      event.kind = sim::DrawingEventKind::Added;
      event.actor = sim::Actor::Study;
      event.chart = 2;
      event.number = 17;
      event.drawing.record = ResetRecord();
      c.shape(event);
      // Neighbouring cases share their moment, their call or their trader, or differ in them:
      // the line's start written once for a moment, call and trader must not outlive them.
      const int64_t t_ms = 123456789 + 250 * static_cast<int64_t>(index / 2);
      transcript.AddDrawing(sim::NoteOf(event), t_ms, c.call, redactor, c.trader);
      EXPECT_EQ(transcript.lines().back(),
                Transcript::Line(DrawingEventJson(event, t_ms, c.call, redactor, c.trader)));
    }
  }
}

// A sink the transcript's writer thread and the test may use at the same time: what is written,
// under a lock, and a wait for a given size.
class LockedSink : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Waits up to ten seconds until the sink holds `size` bytes or more; gives what it holds.
  std::string WaitFor(size_t size) {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, std::chrono::seconds(10), [&] { return text_.size() >= size; });
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    {
      std::lock_guard lock(mutex_);
      text_.append(bytes, static_cast<size_t>(count));
    }
    grown_.notify_all();
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string text_;
};

// With a sink the lines go through a worker thread: nothing is kept, and the sink has everything
// once the transcript is flushed, and lines before that once a buffer is full.
TEST(RunnerTranscript, WritesTheLinesThroughItsBuffer) {
  LockedSink locked;
  std::ostream sink(&locked);
  Transcript transcript(&sink);
  Json first;
  first["type"] = "log";
  first["text"] = "bad byte \xFF here";  // not UTF-8: replaced, never a failure
  transcript.Add(first);
  Json second;
  second["b"] = 1;
  second["a"] = 2;  // keys stay in the order they were given
  transcript.Add(second);
  EXPECT_EQ(locked.Text(), "") << "a line reached the sink before the buffer was full";
  transcript.Flush();
  const std::string flushed =
      "{\"type\":\"log\",\"text\":\"bad byte \xEF\xBF\xBD here\"}\n"
      "{\"b\":1,\"a\":2}\n";
  EXPECT_EQ(locked.Text(), flushed);
  EXPECT_TRUE(transcript.lines().empty()) << "a transcript with a sink keeps its lines";
  EXPECT_EQ(transcript.line_count(), 2);

  // Lines go to the sink without a flush, whole and in order, never before a buffer is full:
  // drawing lines among others, as one worker formats them all.
  sim::DrawingNote note{};
  note.kind = sim::DrawingEventKind::Added;
  note.actor = sim::Actor::Study;
  note.chart = 2;
  note.number = 17;
  note.shape_kind = ShapeKindText;
  note.start_price = 101.5f;
  note.end_price = std::bit_cast<float>(0x00800000u);
  note.main_color = 0x0000FF;
  note.second_color = 0xFF000000u;
  note.hidden = -1;
  note.font_size = 10;
  note.text = std::string(900, 'z');
  const Redactor redactor({});
  Json big;
  big["text"] = std::string(1000, 'x');
  std::string expected = flushed;
  size_t added = 0;
  const std::string drawing_line = Transcript::Line(DrawingEventJson(note, 5000, 3, redactor));
  const std::string big_line = Transcript::Line(big);
  while (expected.size() - flushed.size() < 3 * Transcript::kBufferBytes) {
    if (expected.size() - flushed.size() < Transcript::kBufferBytes) {
      ASSERT_EQ(locked.Text(), flushed) << "lines reached the sink before a buffer was full";
    }
    if (added % 2 == 0) {
      transcript.Add(big);
      expected += big_line + "\n";
    } else {
      transcript.AddDrawing(note, 5000, 3, redactor);
      expected += drawing_line + "\n";
    }
    ++added;
  }
  // Three buffers' worth of lines: the batches handed to the worker by now hold more than a
  // buffer, which it writes without a flush.
  const std::string written = locked.WaitFor(flushed.size() + Transcript::kBufferBytes);
  ASSERT_GE(written.size(), flushed.size() + Transcript::kBufferBytes)
      << "no buffer went out without a flush";
  EXPECT_EQ(written, expected.substr(0, written.size()));
  EXPECT_EQ(written.back(), '\n') << "a line went out in part";
  transcript.Flush();
  EXPECT_EQ(locked.Text(), expected);

  // What is left goes out when the transcript ends, flushed or not.
  {
    Transcript last(&sink);
    last.Add(second);
  }
  EXPECT_EQ(locked.Text(), expected + "{\"b\":1,\"a\":2}\n");
}

// A log line written straight into text is the line of the event the session built before.
TEST(RunnerTranscript, ALogLineWrittenDirectlyEqualsTheJsonValuesLine) {
  const struct {
    int64_t t_ms;
    const char* trader;
    int64_t call;
    bool show_log;
    std::string text;
  } cases[] = {
      {0, "", 1, false, "Corvane Zones started"},
      {39750, "", 161, false, "ZONE DATA RESPONSE: B^112.00^111.75^0^2^20^10:"},
      {1234567, "ana", 7, true, "Server Response NOK"},
      {5, "bo \"the\" trader", 0, true, "tab\there, a quote \" and \\ and \x01"},
      {86400000, "", 345601, false, "caf\xC3\xA9 and a bad byte \xFF"},
      {-250, "", -1, false, ""},
  };
  Transcript transcript;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    transcript.AddLog(c.t_ms, c.trader, c.call, c.show_log, c.text);
    Json event;
    event["t"] = SessionSeconds(c.t_ms);
    event["type"] = "log";
    if (*c.trader != '\0') event["trader"] = c.trader;
    event["call"] = c.call;
    event["show_log"] = c.show_log;
    event["text"] = c.text;
    EXPECT_EQ(transcript.lines().back(), Transcript::Line(event));
  }
}

TEST(RunnerTranscript, WithoutASinkKeepsEveryLine) {
  Transcript transcript;
  Json second;
  second["b"] = 1;
  second["a"] = 2;
  transcript.Add(Json{{"type", "x"}});
  transcript.Add(second);
  ASSERT_EQ(transcript.lines().size(), 2u);
  EXPECT_EQ(transcript.lines()[1], R"({"b":1,"a":2})");
  EXPECT_EQ(transcript.line_count(), 2);
}

}  // namespace
}  // namespace corvane::runner
