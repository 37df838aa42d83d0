// buffer_worker_test.cpp - tests of the worker thread that handles the transcript's buffers: in
// the order handed over, each whole, a failure of the handler reported on the session's thread.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include "runner/transcript/buffer_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::runner {
namespace {

TEST(RunnerBufferWorker, HandlesEveryBufferWholeAndInOrder) {
  std::vector<std::string> handled;  // the worker's until Wait returns
  {
    BufferWorker worker([&](std::string_view bytes) { handled.emplace_back(bytes); });
    std::string buffer;
    std::vector<std::string> expected;
    // More buffers than wait at once: a hand-over waits for room, none is lost or reordered.
    for (size_t i = 0; i < 5 * BufferWorker::kDepth; ++i) {
      const std::string text = "buffer " + std::to_string(i) + std::string(i * 100, '.');
      buffer.assign(text);
      buffer += "not handed";  // only the first `size` bytes go over
      worker.Hand(buffer, text.size());
      expected.push_back(text);
    }
    worker.Wait();
    EXPECT_EQ(handled, expected);
    // What is handed after a Wait is handled before the worker ends.
    buffer.assign("last");
    worker.Hand(buffer, 4);
  }
  ASSERT_FALSE(handled.empty());
  EXPECT_EQ(handled.back(), "last");
}

TEST(RunnerBufferWorker, AFailureOfTheHandlerComesBackOnTheSessionsThread) {
  int calls = 0;
  BufferWorker worker([&](std::string_view bytes) {
    ++calls;
    if (bytes == "bad") throw std::runtime_error("the disk is full");
  });
  std::string buffer = "bad";
  worker.Hand(buffer, 3);
  EXPECT_THROW(
      {
        try {
          worker.Wait();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "the disk is full");
          throw;
        }
      },
      std::runtime_error);
  // Reported once; the worker goes on with the next buffers.
  buffer = "good";
  worker.Hand(buffer, 4);
  EXPECT_NO_THROW(worker.Wait());
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace corvane::runner
