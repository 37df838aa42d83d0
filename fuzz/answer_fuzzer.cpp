// answer_fuzzer.cpp - libFuzzer target: any bytes as the zone service's answer, handled by the
// study in a whole exchange on the stand-in host, as a zone data answer and as a trade data
// answer. The sanitizers report any access outside the study's buffers and tables; the target
// also checks that no heap block of the study outlives a call and that the copy registry's count
// stays within its table.
//
// Build: cmake --preset fuzz && cmake --build --preset fuzz
// Run:   build/fuzz/fuzz/corvane_answer_fuzzer -max_total_time=60 fuzz/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "simhost/scripted_transport.h"
#include "simhost/sim_host.h"
#include "study/study_entry.h"

namespace {

void CZ_CALL LinkedStudy(StudyContext* sc) {
  corvane::RunStudy(*sc);
}

void RunExchange(const std::string& answer, bool trade_answer) {
  using Reply = corvane::sim::ScriptedTransport::Reply;
  auto service = std::make_shared<corvane::sim::ScriptedTransport>();
  corvane::sim::SimHostOptions options;
  options.transport = service;
  corvane::sim::SimHost host(&LinkedStudy, options);
  host.OpenChart(3);
  host.SetBars({{45350.0, 99.0f}, {45351.0, 100.0f}});
  host.DefaultsCall();
  host.ChangeSettingInteger(4, 3);  // copy into chart 3
  host.ChangeSettingYesNo(5, true);
  host.ChangeSettingYesNo(6, true);
  host.ChangeSettingInteger(0, 5);  // the lowest filter: draw as much as possible
  service->SetDefaultReply(Reply::Answer(answer));
  host.SetNow(45359.5 + 1.0 / 86400.0);
  for (int tick = 0; tick < 10; ++tick) {
    if (trade_answer && tick == 6) host.PersistentInt(5) = 2;  // the answer read as trade data
    host.UpdateCall();
    const int32_t count = host.PersistentInt(9);
    if (count < 0 || count > 128) std::abort();
    host.AdvanceSeconds(1.0);
  }
  host.LastCall();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer(reinterpret_cast<const char*>(data), size);
  answer = answer.substr(0, answer.find('\0'));  // the host hands over a zero-terminated text
  RunExchange(answer, false);
  RunExchange(answer, true);
  return 0;
}
