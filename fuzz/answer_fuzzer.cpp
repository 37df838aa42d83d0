// answer_fuzzer.cpp - libFuzzer target: any bytes as the zone service's answer, handled by the
// study in a whole exchange on the stand-in host, once as the answer to a zone data request and
// once as the answer to a trade data report, with copies into a second chart turned on and the
// lowest zone filter, so that as much of the answer as possible is drawn.
//
// The sanitizers report any access outside the study's buffers and tables; after every call of
// the study the session watch checks that no heap block of the study outlives the call, that
// every copy is in the copy registry and that the level lines stand where they were made. One
// host serves every input: it is reset, not rebuilt.
//
// Build: cmake --preset fuzz && cmake --build --preset fuzz
// Run:   see fuzz/README.md (always on a scratch copy of the corpus)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/reused_session.h"

namespace {

using corvane::testing::PlannedTransport;
using corvane::testing::WatchedSession;

constexpr int32_t kRequestKindSlot = 5;
constexpr int32_t kNextRequestTimeSlot = 1;

corvane::fuzz::ReusedSession& Sessions() {
  static corvane::fuzz::ReusedSession* sessions = new corvane::fuzz::ReusedSession();
  return *sessions;
}

// A due tick whose request gets `answer`, the tick that handles it and the tick back to idle.
void Exchange(WatchedSession& session, const std::string& answer, bool trade_answer) {
  corvane::sim::SimHost& host = session.host();
  session.transport().SetDefault({PlannedTransport::Kind::Answer, answer, 0});
  host.PersistentDouble(kNextRequestTimeSlot) = host.now() - 1.0 / 86400.0;  // due at once
  host.AdvanceSeconds(1.0);
  session.Update();  // the request
  if (trade_answer) host.PersistentInt(kRequestKindSlot) = 2;
  host.AdvanceSeconds(1.0);
  session.Update();  // the answer
  host.AdvanceSeconds(1.0);
  session.Update();  // back to idle
}

// The first run, the answer handled as zone data, then as trade data, and the last call.
void RunSession(const std::string& answer) {
  WatchedSession& session = Sessions().Next();
  corvane::sim::SimHost& host = session.host();
  session.Defaults();
  host.ChangeSettingInteger(4, WatchedSession::kCopyChart);
  host.ChangeSettingYesNo(5, true);
  host.ChangeSettingYesNo(6, true);
  host.ChangeSettingInteger(0, 5);  // the lowest filter: draw as much as possible
  host.ChangeSettingInteger(1, 6);  // six lines a side, all copied
  session.Update();                 // the first run
  Exchange(session, answer, false);
  if (session.ok()) Exchange(session, answer, true);
  if (session.ok()) session.Last();
  if (session.ok() && !session.NothingStray()) {
    std::fprintf(stderr, "answer fuzzer: heap blocks live after the last call\n");
    std::abort();
  }
  if (!session.ok()) {
    std::fprintf(stderr, "answer fuzzer: %s\n", session.violation().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer(reinterpret_cast<const char*>(data), size);
  answer = answer.substr(0, answer.find('\0'));  // the host hands over a zero-terminated text
  RunSession(answer);
  return 0;
}
