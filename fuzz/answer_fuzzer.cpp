// answer_fuzzer.cpp - libFuzzer target: any bytes as the zone service's answer, handled by the
// study on the stand-in host after its first run, once as the answer to a zone data request and
// once as the answer to a trade data report (the request state planted as a due tick leaves it),
// with copies into a second chart turned on and the lowest zone filter, so that as much of the
// answer as possible is drawn; then the last call.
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

constexpr int32_t kRequestStateSlot = 4;
constexpr int32_t kRequestKindSlot = 5;
constexpr int32_t kZoneDataRequest = 1;
constexpr int32_t kTradeDataRequest = 2;

corvane::fuzz::ReusedSession& Sessions() {
  static corvane::fuzz::ReusedSession* sessions = new corvane::fuzz::ReusedSession();
  return *sessions;
}

// The tick that handles `answer` as the answer to a request of `kind` that the due tick before
// it started (the request state is planted: the building and sending of requests is the event
// fuzzer's part).
void Answer(WatchedSession& session, const std::string& answer, int32_t kind) {
  corvane::sim::SimHost& host = session.host();
  session.transport().SetDefault({PlannedTransport::Kind::Answer, answer, 0});
  session.transport().Start("");  // the answer becomes visible on the next update call
  host.PersistentInt(kRequestStateSlot) = 1;
  host.PersistentInt(kRequestKindSlot) = kind;
  host.AdvanceSeconds(1.0);
  session.Update();
}

// The first run, the answer handled as zone data, then as trade data, and the last call. One
// line a side: the registry's bound is reached with fewer zones, and each tick reads less.
void RunSession(const std::string& answer) {
  // Every input has the same settings: a reused host keeps them from the input before.
  WatchedSession& session = Sessions().Next(WatchedSession::SettingsOnReset::Keep);
  corvane::sim::SimHost& host = session.host();
  if (Sessions().fresh()) {
    session.Defaults();
    host.ChangeSettingInteger(4, WatchedSession::kCopyChart);
    host.ChangeSettingYesNo(5, true);
    host.ChangeSettingYesNo(6, true);
    host.ChangeSettingInteger(0, 5);  // the lowest filter: draw as much as possible
  }
  session.Update();  // the first run
  Answer(session, answer, kZoneDataRequest);
  if (session.ok()) Answer(session, answer, kTradeDataRequest);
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
