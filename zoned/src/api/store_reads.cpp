// store_reads.cpp - the threads that answer the JSON API's and the pages' requests.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "api/store_reads.h"

#include <exception>
#include <utility>

namespace corvane::zoned {

StoreReads::StoreReads(int threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
}

StoreReads::~StoreReads() {
  Stop();
}

bool StoreReads::Post(const RequestHead& head, HeadAnswer answer, AnswerDone& done) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.size() >= max_waiting_) return false;
    waiting_.push_back({std::string(head.method), std::string(head.target),
                        std::string(head.remote_address), std::string(head.authorization),
                        std::string(head.cookie), std::move(answer), std::move(done)});
  }
  queued_.notify_one();
  return true;
}

void StoreReads::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::size_t StoreReads::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void StoreReads::Serve() {
  for (;;) {
    Waiting request;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // Stopping still answers what waits.
      if (waiting_.empty()) return;
      request = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Answer(request);
  }
}

void StoreReads::Answer(Waiting& request) {
  const RequestHead head{request.method, request.target, request.remote_address,
                         request.authorization, request.cookie};
  ServiceAnswer answer;
  try {
    answer = request.answer(head);
  } catch (const std::exception&) {
    // The answer's builder handles the storage's failures; anything else still gets an answer.
    answer = ServiceAnswer{};
    answer.status = 500;
  }
  request.done(std::move(answer));
}

}  // namespace corvane::zoned
