// buffer_worker.h - a thread of its own that takes full buffers and hands each to a handler (the
// transcript's: its lines formatted and written to the file), so that the session's thread goes
// on with the next calls meanwhile.
//
// Part of the session runner; changed by whoever maintains it. The buffers are handled one at a
// time, in the order they came; up to kDepth wait their turn (a burst of lines waits there, not
// the session), and a buffer handed over when kDepth wait waits for room. What the
// handler touches belongs to the worker's thread from the first Hand until Wait returns; an
// exception the handler throws comes back from the next Hand or Wait. Signals (SIGINT, SIGTERM)
// are kept off the worker's thread, so the session's thread is the one that sees them.
#ifndef CORVANE_RUNNER_TRANSCRIPT_BUFFER_WORKER_H
#define CORVANE_RUNNER_TRANSCRIPT_BUFFER_WORKER_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::runner {

class BufferWorker {
 public:
  using Handler = std::function<void(std::string_view bytes)>;
  static constexpr size_t kDepth = 4;

  explicit BufferWorker(Handler handler);
  // Waits for the buffer being handled, then ends the thread.
  ~BufferWorker();
  BufferWorker(const BufferWorker&) = delete;
  BufferWorker& operator=(const BufferWorker&) = delete;

  // Hands the first `size` bytes of `buffer` to the handler, once fewer than kDepth buffers wait.
  // `buffer` is given the storage of a buffer handled before (or nothing, the first times): its
  // bytes are no longer of use, its size is kept (no new allocation).
  void Hand(std::string& buffer, size_t size);
  // Waits until every buffer handed over is handled.
  void Wait();

 private:
  void Loop();
  // Rethrows what the handler threw, once. Called with the lock held.
  void RethrowFailure();

  Handler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Pending {
    std::string storage;
    size_t size;
  };
  std::deque<Pending> pending_;     // waiting, and the one being handled (the first)
  std::vector<std::string> spare_;  // storage of buffers handled, to give back
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_BUFFER_WORKER_H
