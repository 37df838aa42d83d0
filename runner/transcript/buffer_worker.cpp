// buffer_worker.cpp - the thread that hands full buffers to a handler.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/transcript/buffer_worker.h"

#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace corvane::runner {

namespace {

#ifndef _WIN32
// Blocks SIGINT and SIGTERM on the calling thread for its lifetime, giving back the mask it had:
// a thread started meanwhile inherits the blocked mask.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};
#else
// A console's Ctrl-C comes on a thread of its own on Windows: nothing to keep off.
struct SignalsBlocked {};
#endif

}  // namespace

BufferWorker::BufferWorker(Handler handler) : handler_(std::move(handler)) {
  [[maybe_unused]] const SignalsBlocked blocked;
  thread_ = std::thread([this] { Loop(); });
}

BufferWorker::~BufferWorker() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty(); });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BufferWorker::Hand(std::string& buffer, size_t size) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.size() < kDepth; });
    RethrowFailure();
    pending_.push_back(Pending{std::move(buffer), size});
    buffer.clear();
    if (!spare_.empty()) {
      buffer.swap(spare_.back());  // the storage of a buffer handled before
      spare_.pop_back();
    }
  }
  changed_.notify_all();
}

void BufferWorker::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty(); });
  RethrowFailure();
}

void BufferWorker::RethrowFailure() {
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BufferWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !pending_.empty() || stop_; });
    if (pending_.empty()) return;  // stopped, nothing left to handle
    // The first stays in pending_ (and its place in the queue) until it is handled; only this
    // thread takes from the front.
    const Pending& first = pending_.front();
    const std::string_view bytes(first.storage.data(), first.size);
    lock.unlock();
    std::exception_ptr failure;
    try {
      handler_(bytes);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure != nullptr && failure_ == nullptr) failure_ = failure;
    spare_.push_back(std::move(pending_.front().storage));
    pending_.pop_front();
    changed_.notify_all();
  }
}

}  // namespace corvane::runner
