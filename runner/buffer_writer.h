// buffer_writer.h - a thread of its own that writes full buffers to a stream, so that the
// session's thread goes on formatting lines while the system copies the last buffer's bytes.
//
// Part of the session runner; changed by whoever maintains it. One buffer is written at a time:
// the text handed over waits for the buffer before it, so no more than two buffers are held.
// The stream is touched only by the writer's thread until Wait returns; signals (SIGINT,
// SIGTERM) are kept off that thread, so the session's thread is the one that sees them.
#ifndef CORVANE_RUNNER_BUFFER_WRITER_H
#define CORVANE_RUNNER_BUFFER_WRITER_H

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace corvane::runner {

class BufferWriter {
 public:
  explicit BufferWriter(std::ostream& sink);
  // Waits for the buffer being written, then ends the thread.
  ~BufferWriter();
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;

  // Takes the first `size` bytes of `buffer` to be written, once the buffer handed over before
  // it is written. `buffer` is given the storage of a buffer written before (or nothing, the
  // first time): its bytes are no longer of use, its size is kept (no new allocation).
  void Write(std::string& buffer, size_t size);
  // Waits until everything handed over is in the stream; then the caller may use the stream.
  void Wait();

 private:
  void Loop();

  std::ostream& sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;  // holds the bytes being written, when busy_
  size_t pending_size_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_BUFFER_WRITER_H
