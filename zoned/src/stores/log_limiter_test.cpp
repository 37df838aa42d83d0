// log_limiter_test.cpp - the limiter of a repeating failure's lines, on a test clock: what is
// said at once, what is counted, and what the period and a success say.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "stores/log_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace corvane::zoned {
namespace {

// One event: the clock moved on by `after_millis`, then a failure ('F') or a success ('S').
struct Event {
  std::int64_t after_millis;
  char kind;
};

struct LimiterCase {
  const char* name;
  std::vector<Event> events;
  std::vector<std::string> said;
};

TEST(ZonedLogLimiter, SaysTheFirstFailureAtOnceThenOneAPeriodWithTheCountAndTheRecovery) {
  const std::vector<LimiterCase> cases = {
      {"a first failure is said at once", {{0, 'F'}}, {"failed"}},
      {"a success with no failure before says nothing", {{0, 'S'}, {5000, 'S'}}, {}},
      {"failures within the period are counted, said with the next line a period on",
       {{0, 'F'}, {1000, 'F'}, {1000, 'F'}, {7999, 'F'}, {1, 'F'}},
       {"failed", "failed (3 more in 10 s)"}},
      {"the count starts again after each line said",
       {{0, 'F'}, {500, 'F'}, {9500, 'F'}, {100, 'F'}, {9900, 'F'}},
       {"failed", "failed (1 more in 10 s)", "failed (1 more in 10 s)"}},
      {"a failure a period after the last, none between, is said without a count",
       {{0, 'F'}, {25000, 'F'}},
       {"failed", "failed"}},
      {"the recovery is said with the failures left out since the last line",
       {{0, 'F'}, {1000, 'F'}, {1000, 'F'}, {1500, 'S'}, {1000, 'S'}},
       {"failed", "works again (2 more in 3 s)"}},
      {"the recovery right after a said failure has no count",
       {{0, 'F'}, {100, 'S'}},
       {"failed", "works again"}},
      {"after a recovery the next failure is said at once",
       {{0, 'F'}, {100, 'S'}, {100, 'F'}, {100, 'F'}},
       {"failed", "works again", "failed"}},
  };
  for (const LimiterCase& test : cases) {
    SCOPED_TRACE(test.name);
    test::FakeClock clock;
    std::vector<std::string> said;
    LogLimiter limiter(clock, std::chrono::seconds(10),
                       [&](std::string_view line) { said.emplace_back(line); });
    for (const Event& event : test.events) {
      clock.monotonic_millis += event.after_millis;
      if (event.kind == 'F') {
        limiter.Failed("failed");
      } else {
        limiter.Succeeded("works again");
      }
    }
    EXPECT_EQ(said, test.said);
  }
}

}  // namespace
}  // namespace corvane::zoned
