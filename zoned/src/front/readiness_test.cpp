// readiness_test.cpp - an instance's readiness: ready while its store answers and its lines are
// current, not ready with the reason said when either fails or while it stops, and never held up
// by a store that hangs.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "front/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace corvane::zoned {
namespace {

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ZonedReadiness, FollowsTheStoreTheLinesAndTheStop) {
  std::atomic<bool> answers{true}, current{true}, hang{false};
  Readiness readiness(
      [&] {
        while (hang) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return answers.load();
      },
      [&] { return current.load(); }, std::chrono::milliseconds(50));
  EXPECT_TRUE(Within(std::chrono::seconds(1), [&] { return readiness.NotReady().empty(); }));

  answers = false;
  EXPECT_TRUE(Within(std::chrono::seconds(1),
                     [&] { return readiness.NotReady() == "the store does not answer"; }));
  answers = true;
  EXPECT_TRUE(Within(std::chrono::seconds(1), [&] { return readiness.NotReady().empty(); }));

  // A store that does not answer at all: not ready once its probe has run past the limit, and
  // the question itself is answered at once meanwhile.
  hang = true;
  const auto hung_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(Within(Readiness::kProbeLimit + std::chrono::seconds(1), [&] {
    const auto asked = std::chrono::steady_clock::now();
    const bool not_ready = readiness.NotReady() == "the store does not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
    return not_ready;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - hung_at, Readiness::kProbeLimit);
  hang = false;
  EXPECT_TRUE(Within(std::chrono::seconds(1), [&] { return readiness.NotReady().empty(); }));

  current = false;
  EXPECT_EQ(readiness.NotReady(), "the other instances' line reports are not followed yet");
  current = true;
  readiness.SetDraining();
  EXPECT_EQ(readiness.NotReady(), "stopping");
}

}  // namespace
}  // namespace corvane::zoned
