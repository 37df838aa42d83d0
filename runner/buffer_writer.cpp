// buffer_writer.cpp - the thread that writes full buffers to a stream.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/buffer_writer.h"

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

BufferWriter::BufferWriter(std::ostream& sink) : sink_(sink) {
  [[maybe_unused]] const SignalsBlocked blocked;
  thread_ = std::thread([this] { Loop(); });
}

BufferWriter::~BufferWriter() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BufferWriter::Write(std::string& buffer, size_t size) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    pending_.swap(buffer);  // `buffer` gets the storage written before
    pending_size_ = size;
    busy_ = true;
  }
  changed_.notify_all();
}

void BufferWriter::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

void BufferWriter::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;  // stopped, nothing left to write
    lock.unlock();
    sink_.write(pending_.data(), static_cast<std::streamsize>(pending_size_));
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace corvane::runner
