// store_reads.h - the threads that answer the JSON API's and the pages' requests, apart from the
// I/O threads: an answer may read the snapshot store, which can take up to its statement limit
// when the database hangs, and an I/O thread serves every connection (the studies' too). The
// requests waiting for a thread are bounded; past the bound a request is refused at once.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_STORE_READS_H
#define CORVANE_ZONED_STORE_READS_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/request_handler.h"

namespace corvane::zoned {

// The threads of the service's StoreReads, and the requests that may wait for them. One thread:
// each snapshot store reads through one connection, one read at a time, so a second thread
// would only wait for it.
inline constexpr int kStoreReadThreads = 1;
inline constexpr std::size_t kStoreReadsWaiting = 64;

// Builds the answer of a request, on a thread of StoreReads.
using HeadAnswer = std::function<ServiceAnswer(const RequestHead& head)>;

class StoreReads {
 public:
  // Starts `threads` threads; at most `max_waiting` requests wait for one of them (besides those
  // being answered).
  StoreReads(int threads, std::size_t max_waiting);
  ~StoreReads();  // Stop()
  StoreReads(const StoreReads&) = delete;
  StoreReads& operator=(const StoreReads&) = delete;

  // Queues the request (its head copied): a thread gives `answer`'s answer to `done`, which is
  // moved from. False, with `done` left as it was, when `max_waiting` requests wait already or
  // after Stop.
  bool Post(const RequestHead& head, HeadAnswer answer, AnswerDone& done);

  // Takes no more requests, answers those queued and joins the threads.
  void Stop();

  // Requests queued and not yet taken by a thread.
  std::size_t waiting();

 private:
  struct Waiting {
    std::string method, target, remote_address, authorization, cookie;
    HeadAnswer answer;
    AnswerDone done;
  };

  void Serve();
  static void Answer(Waiting& request);

  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Waiting> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once the members above are made
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_STORE_READS_H
