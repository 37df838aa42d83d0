// session_clock.cpp - the two clocks of a session. The real clock waits for each call's session
// time on the machine's steady clock (driving the open transfers meanwhile); the virtual clock
// waits for no time, only for the open transfers before each call, so that runs are repeatable.
//
// Part of the session runner; changed by whoever maintains it.
#include <algorithm>
#include <chrono>
#include <thread>

#include "runner/session/session_parts.h"

namespace corvane::runner::detail {

void Session::PaceTo(int64_t t_ms) {
  if (options_.clock != ClockKind::Real) return;
  const auto target = real_start_ + std::chrono::milliseconds(t_ms);
  if (networks_.size() == 1) {
    const auto now = std::chrono::steady_clock::now();
    if (now < target) {
      networks_.front()->WaitIdle(
          std::chrono::duration_cast<std::chrono::milliseconds>(target - now));
    }
  } else if (!networks_.empty()) {
    // Every trader's transfer moves on only while it is driven: take turns in short slices.
    for (auto now = std::chrono::steady_clock::now(); now < target;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(target - now);
      const auto slice = std::min(left, std::chrono::milliseconds(10));
      bool idle = true;
      for (NetworkService* network : networks_) idle = network->WaitIdle(slice) && idle;
      if (idle) break;
    }
  }
  std::this_thread::sleep_until(target);
}

// The virtual clock: before a trader's call every trader's open transfer ends (within the
// scenario's bound), so that the service sees the requests one by one in the order they were
// started.
void Session::WaitForTransfers(Trader& calling) {
  if (options_.clock != ClockKind::Virtual || networks_.empty()) return;
  const auto bound = std::chrono::milliseconds(scenario_.service.wait_ms);
  for (const auto& trader : traders_) {
    if (!trader->network->WaitIdle(bound) && trader.get() == &calling) {
      Json event = Event(*trader, "wait_timeout");
      event["bound"] = SessionSeconds(scenario_.service.wait_ms);
      Emit(std::move(event));
    }
    NoteTransfer(*trader);
  }
}

}  // namespace corvane::runner::detail
