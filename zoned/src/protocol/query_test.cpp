// query_test.cpp - reading the request target: the study's shape is taken, every other shape is
// answered with its 4xx status.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <string>

#include "protocol/query.h"
#include "support.h"

namespace corvane::zoned {
namespace {

using protocol::kMaxDataLength;
using protocol::RequestType;

TEST(ZonedQuery, ReadsWhatAStudySends) {
  struct Case {
    std::string target;
    RequestType type;
    std::string pass;
    std::string data;
  };
  const Case cases[] = {
      {"/s.php?&type=1&pass=cz_abc&data=:B^98.50:M^XYZ:V^003:", RequestType::kZoneData, "cz_abc",
       ":B^98.50:M^XYZ:V^003:"},
      {"/s.php?&type=2&pass=p&data=:", RequestType::kTradeData, "p", ":"},
      // Keys in another order, and no '&' after '?'.
      {"/s.php?data=:&pass=p&type=1", RequestType::kZoneData, "p", ":"},
      // '=' and '?' are not encoded by a study and belong to the value.
      {"/s.php?&type=1&pass=a=b?c&data=x=y", RequestType::kZoneData, "a=b?c", "x=y"},
      // The values are decoded once the query is split: an encoded '&' belongs to its value.
      {test::StudyTarget(1, "a b&c#d+e%f", "M^\xC3\xA9\x01:"), RequestType::kZoneData,
       "a b&c#d+e%f", "M^\xC3\xA9\x01:"},
      // An empty data text is read.
      {"/s.php?&type=1&pass=p&data=", RequestType::kZoneData, "p", ""},
      // An empty password is read; the service answers it NF.
      {"/s.php?&type=1&pass=&data=:", RequestType::kZoneData, "", ":"},
      {"/s.php?&&type=2&&pass=p&&data=:&", RequestType::kTradeData, "p", ":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const QueryOutcome outcome = ParseServiceTarget(c.target, 8192);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.query.type, c.type);
    EXPECT_EQ(outcome.query.pass, c.pass);
    EXPECT_EQ(outcome.query.data, c.data);
  }
}

TEST(ZonedQuery, OtherShapesGetTheirStatus) {
  struct Case {
    std::string target;
    int status;
  };
  const std::string ok_tail = "&pass=p&data=:";
  const Case cases[] = {
      {"/", 404},
      {"/S.php?&type=1" + ok_tail, 404},
      {"/s.php/x?&type=1" + ok_tail, 404},
      {"/s%2Ephp?&type=1" + ok_tail, 404},
      {"https://host/s.php?&type=1" + ok_tail, 404},
      {"/s.php", 400},
      {"/s.php?", 400},
      {"/s.php?&type=1&pass=p", 400},            // no data
      {"/s.php?&type=1&data=:", 400},            // no pass
      {"/s.php?&pass=p&data=:", 400},            // no type
      {"/s.php?&type=1&type=1" + ok_tail, 400},  // a key twice
      {"/s.php?&type=1&user=u" + ok_tail, 400},  // another key
      {"/s.php?&type=1&pass" + ok_tail, 400},    // a piece without '='
      {"/s.php?&TYPE=1" + ok_tail, 400},
      {"/s.php?&type=3" + ok_tail, 400},
      {"/s.php?&type=01" + ok_tail, 400},
      {"/s.php?&type=" + ok_tail, 400},
      // A value the protocol's decoder refuses, in either key.
      {"/s.php?&type=1&pass=p&data=%zz", 400},
      {"/s.php?&type=1&pass=%G1&data=:", 400},
      {"/s.php?&type=1&pass=a+b&data=:", 400},
      {std::string("/s.php?&type=1&pass=p&data=a\0b", 30), 400},      // not cut at the zero
      {"/s.php?&type=1&pass=p&data=" + std::string(2048, 'x'), 414},  // more than a study holds
      {"/s.php?&type=1&pass=p&data=" + std::string(8192, 'x'), 414},  // more than the bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 60));
    EXPECT_EQ(ParseServiceTarget(c.target, 8192).status, c.status);
  }
}

TEST(ZonedQuery, DataOfExactlyTheStudysBufferIsTaken) {
  const std::string data(kMaxDataLength, 'x');
  EXPECT_EQ(ParseServiceTarget("/s.php?&type=1&pass=p&data=" + data, 8192).status, 0);
  // 2047 bytes that each arrive encoded still fit the default bound of the target.
  const std::string encoded = test::StudyTarget(1, "p", std::string(kMaxDataLength, ' '));
  EXPECT_EQ(ParseServiceTarget(encoded, 8192).status, 0);
}

}  // namespace
}  // namespace corvane::zoned
