// scripted_transport.cpp - the scripted HTTP transport of the tests.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/scripted_transport.h"

#include <stdexcept>
#include <utility>

namespace corvane::sim {

// Plays back queued replies as an HTTP transport and records each request. Start takes one reply
// and parks its text in pending_; BeforeUpdateCall counts down and moves it to visible_, the only
// place Answer reads. One request at most is open, since each Start clears both slots, even when
// it is refused.
ScriptedTransport::Reply ScriptedTransport::Reply::Answer(std::string text) {
  return Reply{Kind::Answer, std::move(text), 0};
}

ScriptedTransport::Reply ScriptedTransport::Reply::LateAnswer(std::string text,
                                                              int32_t further_calls) {
  if (further_calls < 0) throw std::invalid_argument("a late answer cannot come early");
  return Reply{Kind::Answer, std::move(text), further_calls};
}

ScriptedTransport::Reply ScriptedTransport::Reply::NoAnswer() {
  return Reply{Kind::NoAnswer, {}, 0};
}

ScriptedTransport::Reply ScriptedTransport::Reply::Refusal() {
  return Reply{Kind::Refusal, {}, 0};
}

void ScriptedTransport::Queue(Reply reply) {
  script_.push_back(std::move(reply));
}

void ScriptedTransport::SetDefaultReply(Reply reply) {
  default_reply_ = std::move(reply);
}

std::vector<std::string> ScriptedTransport::urls() const {
  std::vector<std::string> urls;
  urls.reserve(requests_.size());
  for (const ReceivedRequest& request : requests_) urls.push_back(request.url);
  return urls;
}

bool ScriptedTransport::Start(const std::string& url) {
  // The default is copied, not moved, so it can serve any number of requests.
  Reply reply = default_reply_;
  if (!script_.empty()) {
    reply = std::move(script_.front());
    script_.pop_front();
  }
  visible_.reset();
  pending_.reset();
  const bool started = reply.kind != Reply::Kind::Refusal;
  requests_.push_back(ReceivedRequest{url, started});
  if (reply.kind == Reply::Kind::Answer) {
    pending_ = std::move(reply.text);
    // With further_calls 2 the count starts at 3: two update calls leave 2 and 1, the third
    // reaches 0 and shows the text.
    calls_until_visible_ = 1 + reply.further_calls;
  }
  return started;
}

const std::string* ScriptedTransport::Answer() const {
  return visible_.has_value() ? &*visible_ : nullptr;
}

void ScriptedTransport::BeforeUpdateCall() {
  if (!pending_.has_value()) return;
  if (--calls_until_visible_ > 0) return;
  visible_ = std::move(pending_);
  // A moved-from optional still holds a value; without the reset the next update call would
  // overwrite the visible answer with it.
  pending_.reset();
}

}  // namespace corvane::sim
