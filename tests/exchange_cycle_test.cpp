// Tests of the exchange cycle: the request schedule, the choice between the trade data report and
// the zone data request, the request URL with its password, a request that the host refuses or
// that finds another still open, and the three processed ticks of one exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/exchange_session.h"

namespace corvane::testing {
namespace {

// A due tick logs one of these headings as a line of its own and the data text as the next line,
// so the tests compare whole lines. Response headings differ: they share one line with the raw
// answer.
constexpr const char* kZoneHeading = "ZONE DATA REQUEST:";
constexpr const char* kTradeHeading = "TRADE DATA REQUEST:";
// The data text of a trade data report holding the default fill in slot 0 with no order.
constexpr const char* kOneFillReport =
    ":T^0^0^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^:";

std::string BaseUrl() {
  return kServiceBaseUrl;
}

// ---------------------------------------------------------------------------------------------
// The schedule.

TEST(Schedule, NoRequestUpToFiveSecondsAfterTheFirstRunThenAZoneDataRequest) {
  // The first due tick shows that the first run places the next request time 5 s ahead: at second
  // 5 the clock is 0 s past it, which is not due, and at second 6 it is 1 s past, which is more
  // than the half second allowed.
  ExchangeSession study;
  study.Start();
  for (int second = 1; second <= 5; ++second) {
    study.Tick();
    EXPECT_EQ(study.RequestCount(), 0u) << "tick " << second << " s after the first run";
  }
  const size_t from = study.host().log().size();
  study.Tick();
  ASSERT_EQ(study.RequestCount(), 1u) << "the tick 6 s after the first run is due";
  EXPECT_EQ(study.LastSentType(), "1");
  EXPECT_EQ(study.LastSentData(), kDefaultZoneData);
  EXPECT_EQ(study.LogFrom(from), (std::vector<std::string>{kZoneHeading, kDefaultZoneData}));
  // The counter goes from 0 to 1, and an odd counter selects the zone data request, which is kind
  // 1. The trade data report goes with an even counter and is kind 2.
  EXPECT_EQ(study.Slot(kRequestCounterSlot), 1);
  EXPECT_EQ(study.Slot(kRequestKindSlot), 1);
  // The state slot moves through three values: 0 when no exchange is under way, 1 while a started
  // request waits for its answer, and 2 after an answer was handled. A request starts from state
  // 0.
  EXPECT_EQ(study.Slot(kRequestStateSlot), 1);
  EXPECT_DOUBLE_EQ(study.host().PersistentDouble(kNextRequestTimeSlot),
                   study.host().now() + 15.0 * kSecond);
}

// The latest next request time from which `now` is not more than half a second away.
DateTimeValue LatestNotDue(DateTimeValue now) {
  // For present-day dates the clock is a day count in the tens of thousands, so subtracting half a
  // second rounds and the difference may land on either side of the limit. The first loop raises
  // the value until it is not due. The second lowers it while the next lower double is still not
  // due. One step below the result the tick would be due.
  const double up = std::numeric_limits<double>::infinity();
  DateTimeValue next = now - kHalfSecondValue;
  while (now - next > kHalfSecondValue) next = std::nextafter(next, up);
  while (now - std::nextafter(next, -up) <= kHalfSecondValue) next = std::nextafter(next, -up);
  return next;
}

// Each case plants its own next request time, so the limit is tested apart from the 15 s step. The
// comparison is strict: 0.501 s past is due, 0.499 s is not, and a next request time in the future
// gives a negative difference, which is not due either.
TEST(Schedule, DueOnlyMoreThanHalfASecondPastTheNextRequestTime) {
  struct Case {
    const char* why;
    bool half_second;      // the next request time: half a second before the tick ...
    double other_seconds;  // ... or this many seconds before it
    bool due;
  } cases[] = {
      {"exactly half a second is not due", true, 0.0, false},
      {"half a second and a millisecond is due", false, 0.501, true},
      {"0.499 s is not due", false, 0.499, false},
      {"the tick at the next request time itself is not due", false, 0.0, false},
      {"a tick before the next request time is not due", false, -3.0, false},
      {"a tick long after it is due", false, 3600.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    study.Tick();
    // This predicts the clock value that the following Tick() reaches, because the next request
    // time has to be planted before that tick runs. The half-second case sits on the last double
    // that is not due, so the prediction has to match the clock exactly there.
    const DateTimeValue tick_time = study.host().now() + 1.0 / 86400.0;
    study.host().PersistentDouble(kNextRequestTimeSlot) =
        c.half_second ? LatestNotDue(tick_time) : tick_time - c.other_seconds * kSecond;
    study.Tick();
    EXPECT_EQ(study.RequestCount(), c.due ? 1u : 0u);
    EXPECT_EQ(study.Slot(kRequestCounterSlot), c.due ? 1 : 0);
  }
}

TEST(Schedule, ExactlyHalfASecondIsNotDue) {
  // Near the start of the host's calendar the values hold half a second exactly: the clock at
  // 1899-12-30 00:00:00.5 and the next request time at 00:00:00 (or a millisecond before it).
  struct Case {
    // With the clock at half a second, 0.0 gives a difference of exactly 0.5 s, which is not due,
    // while -0.001 s gives 0.501 s, which is. So close to zero no large day count takes up the
    // precision of the double.
    DateTimeValue next_request_time;
    bool due;
  } cases[] = {{0.0, false}, {-0.001 * kSecond, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.due ? "half a second and a millisecond" : "exactly half a second");
    ExchangeSession study;
    study.Start();
    study.Tick();
    study.host().PersistentDouble(kNextRequestTimeSlot) = c.next_request_time;
    // The clock is set directly and the update call made by hand, since Tick() would move the
    // clock on from the planted time.
    study.host().SetNow(kHalfSecondValue);
    study.host().UpdateCall();
    // Slot 6 holds the second of the last processed tick, and an update call in that same second
    // is skipped. Without this check the case that expects no request would also pass if the call
    // had been skipped.
    ASSERT_NE(study.Slot(6), 2) << "a processed tick (the previous one was on second 2)";
    EXPECT_EQ(study.RequestCount(), c.due ? 1u : 0u);
  }
}

TEST(Schedule, AClockInWholeSecondsSendsARequestEvery16Seconds) {
  ExchangeSession study;
  // An answer to each request lets the state return to 0 before the next due tick. With no answer,
  // "Server Response NOK" would be logged and the last check would fail.
  study.service().SetDefaultReply(Reply::Answer(":"));
  study.Start();
  std::vector<int> request_ticks;
  for (int second = 1; second <= 100; ++second) {
    const size_t before = study.RequestCount();
    study.Tick();
    if (study.RequestCount() != before) request_ticks.push_back(second);
  }
  // Each due tick sets the next request time 15 s ahead, and the tick exactly there is not more
  // than half a second past it, so the following one sends. From tick 6 the next request time is
  // 21, tick 21 is not due and tick 22 is. After 86 the next would be 102, past the loop's end.
  EXPECT_EQ(request_ticks, (std::vector<int>{6, 22, 38, 54, 70, 86}));
  EXPECT_EQ(study.CountLogged("Server Response NOK"), 0u);
}

TEST(Schedule, ALateTickCountsTheNextRequestFromItself) {
  ExchangeSession study;
  study.service().SetDefaultReply(Reply::Answer(":"));
  study.Start();
  // The first run set the next request time 5 s ahead, so this tick comes 35 s past it. Missed
  // requests are not made up for: one is sent, and the next request time becomes 55 s after the
  // first run, which makes second 56 the next due tick.
  study.Tick(40.0);
  ASSERT_EQ(study.RequestCount(), 1u);
  EXPECT_DOUBLE_EQ(study.host().PersistentDouble(kNextRequestTimeSlot),
                   study.host().now() + 15.0 * kSecond);
  study.Ticks(15);
  EXPECT_EQ(study.RequestCount(), 1u) << "15 s after the late tick is not due";
  study.Tick();
  EXPECT_EQ(study.RequestCount(), 2u) << "16 s after it is";
}

TEST(Schedule, TicksMoreThan15AndAHalfSecondsApartAreAllDueButOnlyOneRequestIsOpen) {
  ExchangeSession study;
  study.Start();
  const size_t from = study.host().log().size();
  for (int i = 0; i < 4; ++i) {
    // A gap of 16 s puts each tick 1 s past the next request time set by the one before, so all
    // four are due. A due tick skips the answer step, so the state stays 1 and the three later
    // ticks cannot start a request.
    study.Tick(16.0);
    EXPECT_EQ(study.Slot(kRequestStateSlot), 1) << "due tick " << i;
  }
  EXPECT_EQ(study.RequestCount(), 1u) << "the first due tick started the only request";
  EXPECT_EQ(study.CountLogged(kZoneHeading, from), 4u) << "every due tick built its data text";
  // With no fill, a due tick that reaches an even counter builds an empty trade data report, adds
  // one more and falls back to zone data. The first tick gives 1, and each of the other three adds
  // two, ending at 7.
  EXPECT_EQ(study.Slot(kRequestCounterSlot), 7) << "1, then 2 -> 3, 4 -> 5, 6 -> 7";
  EXPECT_EQ(study.CountLogged("Server Response NOK", from), 0u) << "a due tick handles no answer";

  study.Tick();  // not due: the open request had no answer
  EXPECT_EQ(study.host().log().back().text, "Server Response NOK");
  EXPECT_EQ(study.Slot(kRequestStateSlot), 0);
  // The tick before freed the state without moving the next request time, so this one comes 17 s
  // after the last due tick, is due, and finds state 0.
  study.Tick(16.0);
  EXPECT_EQ(study.RequestCount(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The choice of request.

TEST(RequestChoice, TheCounterChoosesTheReportAndAnEmptyTradeReportGivesWay) {
  // A due tick adds one to the counter, except that 9 becomes 2, which keeps odd and even turns
  // alternating. An even value builds the trade data report; if that is just ":", the counter goes
  // up again and zone data is sent. So 3 without a fill passes through 4 to 5, and 9 without a
  // fill passes through 2 to 3.
  struct Case {
    const char* why;
    int32_t counter_before;
    bool fill_to_report;
    int32_t counter_after;
    int32_t kind;
    std::vector<std::string> log;
  };
  const std::string zone = kDefaultZoneData;
  const Case cases[] = {
      {"the first due tick sends a zone data request", 0, true, 1, 1, {kZoneHeading, zone}},
      {"an even counter sends the trade data report",
       1,
       true,
       2,
       2,
       {kTradeHeading, kOneFillReport}},
      {"an odd counter sends the zone data request even with a fill to report",
       2,
       true,
       3,
       1,
       {kZoneHeading, zone}},
      {"9 becomes 2 and builds a trade data report",
       9,
       true,
       2,
       2,
       {kTradeHeading, kOneFillReport}},
      {"8 becomes 9", 8, true, 9, 1, {kZoneHeading, zone}},
      {"an empty trade data report gives way to the zone data request in the same tick",
       3,
       false,
       5,
       1,
       {kTradeHeading, ":", kZoneHeading, zone}},
      {"9 becomes 2, and without a fill 3 in the same tick",
       9,
       false,
       3,
       1,
       {kTradeHeading, ":", kZoneHeading, zone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    if (c.fill_to_report) study.host().AddFill(FillValues{}.Record());
    // This stops one tick short of the due one, so the counter planted next is the value that the
    // due tick starts from.
    study.TickUpToDue();
    study.host().PersistentInt(kRequestCounterSlot) = c.counter_before;
    const size_t from = study.host().log().size();
    study.Tick();
    EXPECT_EQ(study.Slot(kRequestCounterSlot), c.counter_after);
    EXPECT_EQ(study.Slot(kRequestKindSlot), c.kind);
    EXPECT_EQ(study.LogFrom(from), c.log);
    // Building a request is logged quietly. The flag is checked on each new line because LogFrom
    // compares texts and would not reveal a line raised for the user.
    for (size_t i = from; i < study.host().log().size(); ++i) {
      EXPECT_FALSE(study.host().log()[i].show_log) << study.host().log()[i].text;
    }
    ASSERT_EQ(study.RequestCount(), 1u) << "one request per due tick";
    EXPECT_EQ(study.LastSentType(), std::to_string(c.kind));
    // The last line logged is the data text of the request that was chosen. In the fallback cases
    // this also proves that the discarded ":" was not the text sent.
    EXPECT_EQ(study.LastSentData(), c.log.back());
  }
}

// ---------------------------------------------------------------------------------------------
// The request URL.

TEST(RequestUrl, ServiceAddressThenTypePasswordAndData) {
  const std::string base = BaseUrl();
  ASSERT_EQ(base.rfind("https://", 0), 0u) << base;
  // This guards the substr call below: on a shorter string the unsigned size() - 7 would wrap to a
  // huge position and substr would throw.
  ASSERT_GE(base.size(), 7u);
  ASSERT_EQ(base.substr(base.size() - 7), "/s.php?") << base;
  for (StudyEntry entry : {StudyEntry::Linked, StudyEntry::Library}) {
    SCOPED_TRACE(entry == StudyEntry::Linked ? "linked" : "loaded from the library file");
    ExchangeSession study(entry);
    study.Start();
    study.TickUpToDue();
    study.Tick();
    ASSERT_EQ(study.RequestCount(), 1u);
    // The address already ends in "?" and the first parameter still brings its own "&", so the URL
    // contains "?&type=1". The decoded list below shows that the empty piece between them does not
    // count as a parameter.
    EXPECT_EQ(study.LastUrl(), base + "&type=1&pass=Unset&data=" + kDefaultZoneData);
    EXPECT_EQ(sim::DecodeQuery(study.LastUrl()),
              (std::vector<sim::QueryParameter>{
                  {"type", "1"}, {"pass", "Unset"}, {"data", kDefaultZoneData}}));
  }
}

TEST(RequestUrl, ThePasswordArrivesUnchangedAndAddsNoParameter) {
  // Characters that would end or alter the parameter are percent-encoded: space, "&", "#", "+",
  // "%", the tab, and each byte of a UTF-8 letter. "=" and "?" stay as they are. Because "%" is
  // encoded too, a typed "%20" travels as "%2520" and decodes once to "%20", not to a space. The
  // "Gr..." literal is split in two because a following "e" would be read as part of the hex
  // escape.
  struct Case {
    const char* password;
    const char* in_url;  // as the raw URL carries it
  } cases[] = {
      {"a b&c", "a%20b%26c"},
      {"p#w+d%20=?", "p%23w%2Bd%2520=?"},
      {"x&type=9&data=evil", "x%26type=9%26data=evil"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr%C3%BC%C3%9Fe"},
      {"tab\there", "tab%09here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    ExchangeSession study;
    study.host().ChangeSettingText(kUserPassword, c.password);
    study.Start();
    study.TickUpToDue();
    study.Tick();
    ASSERT_EQ(study.RequestCount(), 1u);
    EXPECT_EQ(study.LastUrl(),
              BaseUrl() + "&type=1&pass=" + c.in_url + "&data=" + kDefaultZoneData);
    EXPECT_EQ(sim::DecodeQuery(study.LastUrl()),
              (std::vector<sim::QueryParameter>{
                  {"type", "1"}, {"pass", c.password}, {"data", kDefaultZoneData}}));
    study.Tick();  // the answer tick: "Server Response NOK"
    // By now the log covers both the request tick and the answer tick. The raw and the encoded
    // form are both searched for, since a logged URL would show the encoded one.
    for (const sim::LogLine& line : study.host().log()) {
      EXPECT_EQ(line.text.find(c.password), std::string::npos) << "logged: " << line.text;
      EXPECT_EQ(line.text.find(c.in_url), std::string::npos) << "logged: " << line.text;
    }
  }
}

TEST(RequestUrl, UnsetWhenThePasswordSettingHoldsNoText) {
  struct Case {
    const char* why;
    // Each case alters the session before Start(). The lambdas capture nothing, so they convert to
    // this plain function pointer.
    void (*change)(sim::SimHost&);
    const char* expected;
  } cases[] = {
      {"as the defaults call leaves it with an empty text area", [](sim::SimHost&) {}, "Unset"},
      {"a text setting without text",
       [](sim::SimHost& host) { host.ChangeSettingText(kUserPassword, std::nullopt); }, "Unset"},
      {"a setting that is not of a text kind",
       [](sim::SimHost& host) { host.ChangeSettingInteger(kUserPassword, 1234); }, "Unset"},
      {"the text area's password taken by a defaults call",
       [](sim::SimHost& host) {
         // The text has to be in place before the defaults call, since that call is what carries
         // it into the password setting.
         host.SetStudyText("kept pw");
         host.DefaultsCall();
       },
       "kept pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    c.change(study.host());
    study.Start();
    study.TickUpToDue();
    study.Tick();
    // Comparing against an optional makes a URL without a "pass" parameter fail as well, instead
    // of passing for an empty value.
    EXPECT_EQ(sim::QueryValue(study.LastUrl(), "pass"), std::optional<std::string>(c.expected));
  }
}

// ---------------------------------------------------------------------------------------------
// Starting the request.

TEST(SendRequest, ARefusedStartIsLoggedForTheUserAndNotRetried) {
  // Both cases end with type 1 by different routes. Without a fill the counter goes 1, 2, 3 and
  // zone data is refused; the next due tick goes 4, 5 and sends zone data again. With a fill it
  // stops at 2 and the trade data report is refused; the next due tick makes it 3, an odd value,
  // so zone data goes out before the report gets another turn.
  struct Case {
    const char* why;
    bool fill_to_report;
    const char* error;
    const char* next_type;  // of the next due tick's request
  } cases[] = {
      {"zone data request", false, "Zone Data HTTP request ERROR", "1"},
      {"trade data report", true, "Trade Data HTTP request ERROR", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    if (c.fill_to_report) study.host().AddFill(FillValues{}.Record());
    study.TickUpToDue();
    study.host().PersistentInt(kRequestCounterSlot) = 1;  // the due tick makes it 2
    study.service().Queue(Reply::Refusal());
    study.Tick();
    // A refused start still counts as a request here; the started flag tells it apart from one
    // that is open.
    ASSERT_EQ(study.RequestCount(), 1u);
    EXPECT_FALSE(study.service().requests().back().started);
    EXPECT_EQ(study.host().log().back().text, c.error);
    EXPECT_TRUE(study.host().log().back().show_log);
    // The state stays 0 after a refusal, so the following ticks do not wait for an answer and do
    // not log "Server Response NOK".
    EXPECT_EQ(study.Slot(kRequestStateSlot), 0);
    const size_t from = study.host().log().size();
    study.Ticks(15);
    EXPECT_EQ(study.RequestCount(), 1u) << "no retry before the next due tick";
    EXPECT_TRUE(study.LogFrom(from).empty()) << "the ticks between have nothing to handle";
    study.Tick();
    ASSERT_EQ(study.RequestCount(), 2u);
    EXPECT_TRUE(study.service().requests().back().started);
    EXPECT_EQ(study.LastSentType(), c.next_type);
  }
}

TEST(SendRequest, ADueTickWhileAnExchangeIsUnderWayBuildsAndLogsButStartsNothing) {
  struct Case {
    const char* why;
    // With 0 the second due tick comes 16 s after the start and finds state 1. With 1.0 the answer
    // is handled first, and the due tick 17 s after the start finds state 2. A due tick does not
    // run the step that would clear 2 to 0, so it is blocked in both cases.
    double answer_tick_gap;  // seconds from the started request's tick to the next tick; 0: none
    int32_t state;           // RequestState at the due tick
  } cases[] = {
      {"the request is still open", 0.0, 1},
      {"the answer was handled on the previous tick", 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    study.TickUpToDue();
    study.service().Queue(Reply::Answer(":"));
    study.Tick();  // the zone data request starts
    ASSERT_EQ(study.RequestCount(), 1u);
    if (c.answer_tick_gap > 0.0) study.Tick(c.answer_tick_gap);
    study.host().AddFill(FillValues{}.Record());
    const size_t from = study.host().log().size();
    study.Tick(16.0);  // due: the counter becomes 2 and the trade data report is built
    EXPECT_EQ(study.RequestCount(), 1u) << "nothing started";
    EXPECT_EQ(study.Slot(kRequestStateSlot), c.state);
    // The kind slot is overwritten although nothing was started, so it no longer describes the
    // request under way. The counter and the next request time move on too, and the report just
    // built is logged but not sent.
    EXPECT_EQ(study.Slot(kRequestKindSlot), 2) << "the due tick's own kind";
    EXPECT_EQ(study.Slot(kRequestCounterSlot), 2);
    EXPECT_DOUBLE_EQ(study.host().PersistentDouble(kNextRequestTimeSlot),
                     study.host().now() + 15.0 * kSecond);
    EXPECT_EQ(study.LogFrom(from), (std::vector<std::string>{kTradeHeading, kOneFillReport}));
  }
}

// The answer step picks its reader by the kind slot, not by the request that was sent. Each answer
// holds both a "T" and a "B" part to show which reader ran: under kind 2 the "T" part acknowledges
// slot 0 and no zone is drawn; under kind 1 the "B" part draws one zone and the fill stays
// unacknowledged.
TEST(SendRequest, AnAnswerStillOpenAtADueTickIsHandledUnderTheDueTicksKind) {
  struct Case {
    const char* why;
    int32_t counter_at_start;  // planted before the tick that starts the request
    const char* answer;
    std::vector<int32_t> acknowledged;
    size_t zones;
    const char* response_heading;
  } cases[] = {
      {"a zone data request's answer read as a trade data answer",
       0,
       "T^0^1:B^95^96^0^5^10^50:",
       {0},
       0,
       "TRADE DATA RESPONSE: "},
      {"a trade data report's answer read as a zone data answer",
       1,
       "B^95^96^0^5^10^50:T^0^1:",
       {},
       1,
       "ZONE DATA RESPONSE: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    study.host().AddFill(FillValues{}.Record());
    study.TickUpToDue();
    // Planting 0 makes the starting tick reach 1 and send zone data, after which the second due
    // tick reaches 2. Planting 1 gives 2 and then 3. The fill is needed in both cases, or the even
    // turn would fall back to zone data and the kinds would not differ.
    study.host().PersistentInt(kRequestCounterSlot) = c.counter_at_start;
    study.service().Queue(Reply::Answer(c.answer));
    study.Tick();  // starts the request
    ASSERT_EQ(study.RequestCount(), 1u);
    study.Tick(16.0);  // due with the other kind; the answer is there but is not looked at
    ASSERT_EQ(study.RequestCount(), 1u);
    EXPECT_EQ(study.Slot(kRequestStateSlot), 1);
    EXPECT_TRUE(study.AcknowledgedSlots().empty());
    const size_t from = study.host().log().size();
    study.Tick();  // not due: handles the open answer
    EXPECT_EQ(study.Slot(kRequestStateSlot), 2);
    EXPECT_EQ(study.AcknowledgedSlots(), c.acknowledged);
    EXPECT_EQ(study.ZoneRectangles().size(), c.zones);
    // The whole raw answer is logged under the heading of the reader that ran, including the part
    // which that reader passed over.
    EXPECT_EQ(study.LogFrom(from),
              std::vector<std::string>{c.response_heading + std::string(c.answer)});
  }
}

// ---------------------------------------------------------------------------------------------
// The three processed ticks of one exchange.

TEST(AnswerCycle, OneExchangeSpansThreeProcessedTicksAndItsAnswerIsHandledOnce) {
  ExchangeSession study;
  study.Start();
  study.TickUpToDue();
  study.service().Queue(Reply::Answer("B^95^96^0^5^10^50:"));
  study.Tick();
  EXPECT_EQ(study.Slot(kRequestStateSlot), 1) << "due tick";
  EXPECT_EQ(study.CountLogged("ZONE DATA RESPONSE: B^95^96^0^5^10^50:"), 0u)
      << "a due tick never runs the answer step";
  // The clock moves within the same second, so the call is skipped although the answer is there.
  // Together with the next 0.8 s it makes one full second, and that tick is processed.
  study.Tick(0.2);  // the same second: not a processed tick
  EXPECT_EQ(study.Slot(kRequestStateSlot), 1) << "an update call in the same second";
  study.Tick(0.8);
  EXPECT_EQ(study.Slot(kRequestStateSlot), 2) << "the answer tick";
  EXPECT_EQ(study.host().log().back().text, "ZONE DATA RESPONSE: B^95^96^0^5^10^50:");
  EXPECT_FALSE(study.host().log().back().show_log);
  const std::vector<int32_t> zones = study.ZoneRectangles();
  EXPECT_EQ(zones.size(), 1u);
  study.Tick();
  EXPECT_EQ(study.Slot(kRequestStateSlot), 0) << "the tick after the answer";
  // These ticks end 12 s after the request, before the next due tick at 16 s, so a repeated log
  // line or drawing could not come from a new exchange.
  study.Ticks(10);  // the answer stays visible on the host; nothing looks at it again
  EXPECT_EQ(study.CountLogged("ZONE DATA RESPONSE: B^95^96^0^5^10^50:"), 1u);
  EXPECT_EQ(study.ZoneRectangles(), zones) << "not drawn again";
  EXPECT_EQ(study.RequestCount(), 1u);
}

TEST(AnswerCycle, AMissingAnswerIsReportedAndALateOneIsNeverLookedAt) {
  struct Case {
    const char* why;
    // The late reply shows up one update call after the answer tick, when the state is already 0.
    // Its prices differ from those of the first exchange, so handling it would change the zones
    // compared at the end.
    Reply reply;
  };
  const Case cases[] = {
      {"no answer", Reply::NoAnswer()},
      {"an empty answer", Reply::Answer("")},
      {"an answer one update call late", Reply::LateAnswer("B^80^81^0^5^10^50:", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeSession study;
    study.Start();
    // A complete good exchange comes first so that there is a zone on the chart to lose; otherwise
    // the final comparison would hold between two empty lists.
    study.Exchange(Reply::Answer("B^95^96^0^5^10^50:"));
    const std::vector<int32_t> zones = study.ZoneRectangles();
    ASSERT_EQ(zones.size(), 1u);

    study.TickUpToDue();
    study.service().Queue(c.reply);
    study.Tick();
    ASSERT_EQ(study.Slot(kRequestStateSlot), 1);
    const size_t from = study.host().log().size();
    study.Tick();
    ASSERT_FALSE(study.host().log().empty());
    EXPECT_EQ(study.LogFrom(from), std::vector<std::string>{"Server Response NOK"});
    EXPECT_FALSE(study.host().log().back().show_log);
    EXPECT_EQ(study.Slot(kRequestStateSlot), 0);
    // Six seconds after the request no new one is due, and the late answer has had time to appear.
    // An unchanged log shows that the failure is reported once and that nothing was read
    // afterwards.
    study.Ticks(5);
    EXPECT_EQ(study.LogFrom(from), std::vector<std::string>{"Server Response NOK"})
        << "a late answer is never handled";
    EXPECT_EQ(study.ZoneRectangles(), zones) << "the last good answer's zones stay";
  }
}

}  // namespace
}  // namespace corvane::testing
