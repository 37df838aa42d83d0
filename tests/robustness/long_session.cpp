// long_session.cpp - one long session of the study on the stand-in host, one update call per
// second of simulated time, with the session watch's checks after every call: the user drags and
// recolours lines, changes the line count and the copy chart, fills and orders come and the lists
// are cleared, and the service answers with zones, acknowledgements, status codes, late, never,
// or refuses the start, in a fixed rotation. Meant to run under valgrind
// (scripts/valgrind-session.sh), where any invalid access, use of an undefined value or leak is
// reported.
//
// Usage: corvane_long_session [--hours H]   (default 8 simulated hours)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/session_watch.h"

namespace {

using corvane::testing::PlannedTransport;
using corvane::testing::WatchedSession;

PlannedTransport::Reply ReplyNumber(long n) {
  switch (n % 8) {
    case 0:
      return {PlannedTransport::Kind::Answer,
              "B^95^96^0^5^10^50:S^104^105^0^3^10^30:B^97^98^0^9^10^90:", 0};
    case 1:
      return {PlannedTransport::Kind::Answer, "T^0^1:T^1^1:T^2^0:T^200^1:", 0};
    case 2:
      return {PlannedTransport::Kind::Answer, "NF", 0};
    case 3:
      return {PlannedTransport::Kind::Never, "", 0};
    case 4:
      return {PlannedTransport::Kind::Late, "S^103^104^0^4^8^50:", 2};
    case 5:
      return {PlannedTransport::Kind::Refuse, "", 0};
    case 6:
      return {PlannedTransport::Kind::Answer, std::string(2100, ':') + "B^1^2^0^1^1^99:", 0};
    default:
      return {PlannedTransport::Kind::Answer, ":", 0};
  }
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 8.0;
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--hours") == 0) hours = std::atof(argv[a + 1]);
  }
  const long seconds = static_cast<long>(hours * 3600.0);
  WatchedSession session;
  corvane::sim::SimHost& host = session.host();
  session.Defaults();
  host.ChangeSettingText(14, "trader one");
  host.ChangeSettingInteger(4, WatchedSession::kCopyChart);
  host.ChangeSettingYesNo(5, true);
  host.ChangeSettingYesNo(6, true);
  host.ChangeSettingInteger(0, 5);
  long replies = 0;
  for (long second = 0; second < seconds && session.ok(); ++second) {
    if (second % 16 == 0) session.transport().Plan(ReplyNumber(replies++));
    if (second % 97 == 5) session.DragLine(second % 2 == 0, second % 6, 90.0f + second % 20);
    if (second % 301 == 7) host.ChangeSettingInteger(1, 1 + second % 6);
    if (second % 613 == 11) host.ChangeSettingColor(3, static_cast<uint32_t>(second));
    if (second % 59 == 13) {
      FillRecord fill{};
      fill.DateTime = host.now();
      fill.SecondDateTime = host.now();
      fill.Integer1 = static_cast<int32_t>(second % 7);
      fill.Number1 = 98.5 + second % 10;
      host.AddFill(fill);
      corvane::sim::Order order;
      order.date_time = host.now();
      order.text1 = "order " + std::to_string(second);
      order.text2 = "acct";
      host.AddOrder(order);
    }
    if (second % 3607 == 17) {
      host.ClearFills();
      host.ClearOrders();
    }
    if (second % 1801 == 19) host.ChangeSettingInteger(4, second % 2 == 0 ? 0 : 3);
    if (second % 7211 == 23) session.Defaults();
    if (second % 3600 == 0) host.ClearLog();
    host.AdvanceSeconds(1.0);
    session.Update();
  }
  if (session.ok()) session.Last();
  if (session.ok() && !session.NothingStray()) {
    std::fprintf(stderr, "long session: heap blocks live after the last call\n");
    return 1;
  }
  if (!session.ok()) {
    std::fprintf(stderr, "long session: %s\n", session.violation().c_str());
    return 1;
  }
  std::printf("long session: %ld update calls, %ld replies planned, every check kept\n", seconds,
              replies);
  return 0;
}
