// session_pictures_test.cpp - what the pictures of a run learn from its log: whether a trader's
// zones are stale at the end (a failed exchange after the last zone answer).
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/cli/session_pictures.h"

namespace corvane::runner {
namespace {

TEST(SessionPictures, ZonesAreStaleAfterAFailedExchangeThatFollowsTheLastAnswer) {
  const std::string answer = "ZONE DATA RESPONSE: B^111.00^110.00^0^12^20^60:";
  const std::string nf = "User not found. Please enter your password.";
  const std::string ns = "Indicator not supported. Please get a new version.";
  const std::string nok = "Server Response NOK";
  struct Case {
    const char* name;
    std::vector<PageLogLine> log;
    std::string trader;
    std::string stale;
  };
  const Case cases[] = {
      {"NF after the answer",
       {{22000, "", answer}, {38000, "", nf, true}},
       "",
       "NF (user not found) at 38.000 s; the zones are those of 22.000 s"},
      {"NS after the answer",
       {{22000, "", answer}, {38500, "", ns, true}},
       "",
       "NS (not supported) at 38.500 s; the zones are those of 22.000 s"},
      {"no answer, then another: the first failure counts",
       {{7000, "", answer}, {23000, "", nok}, {39000, "", nf, true}},
       "",
       "no answer (Server Response NOK) at 23.000 s; the zones are those of 7.000 s"},
      {"a request that could not be started",
       {{7000, "", answer}, {37666, "", "Zone Data HTTP request ERROR", true}}, "",
       "a zone data request not started at 37.666 s; the zones are those of 7.000 s"},
      {"a new answer after the failure",
       {{7000, "", answer}, {23000, "", nf, true}, {55000, "", answer}},
       "",
       ""},
      {"a failure before any answer: no zones to be stale", {{7000, "", nok}}, "", ""},
      {"another trader's failure", {{7000, "ana", answer}, {23000, "ben", nok}}, "ana", ""},
      {"the trader's own failure in a crowd",
       {{7000, "ana", answer}, {23000, "ana", nok}},
       "ana",
       "no answer (Server Response NOK) at 23.000 s; the zones are those of 7.000 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StaleZones(c.log, c.trader), c.stale);
  }
}

}  // namespace
}  // namespace corvane::runner
