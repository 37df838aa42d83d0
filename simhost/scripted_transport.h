// scripted_transport.h - an HTTP transport for tests: every request gets the next reply of a
// script, and every URL it receives is recorded.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
//
// Timing is counted in update calls of the host (each BeforeUpdateCall), not in the study's
// processed ticks:
//  - Answer(text): visible from the first update call after the start on;
//  - LateAnswer(text, n): visible only from update call 1 + n after the start on;
//  - NoAnswer(): started, never answered;
//  - Refusal(): not started (StartHttpRequest gives 0).
// A visible answer stays visible until the next request. A request beyond the script gets the
// default reply, NoAnswer() unless SetDefaultReply says otherwise.
#ifndef CORVANE_SIMHOST_SCRIPTED_TRANSPORT_H
#define CORVANE_SIMHOST_SCRIPTED_TRANSPORT_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "simhost/http_transport.h"

namespace corvane::sim {

class ScriptedTransport final : public HttpTransport {
 public:
  struct Reply {
    enum class Kind { Answer, NoAnswer, Refusal };
    Kind kind = Kind::NoAnswer;
    std::string text;           // the answer's body (Kind::Answer)
    int32_t further_calls = 0;  // update calls after the first one that the answer stays hidden

    static Reply Answer(std::string text);
    // Throws std::invalid_argument for a negative count.
    static Reply LateAnswer(std::string text, int32_t further_calls);
    static Reply NoAnswer();
    static Reply Refusal();
  };

  struct ReceivedRequest {
    std::string url;
    bool started;
  };

  // Appends a reply to the script; the next request not yet answered by the script takes it.
  void Queue(Reply reply);
  void SetDefaultReply(Reply reply);
  // Replies not yet taken.
  size_t queued() const { return script_.size(); }

  // Every request received, refused ones included, in order.
  const std::vector<ReceivedRequest>& requests() const { return requests_; }
  std::vector<std::string> urls() const;

  bool Start(const std::string& url) override;
  const std::string* Answer() const override;
  void BeforeUpdateCall() override;

 private:
  std::deque<Reply> script_;
  Reply default_reply_ = Reply::NoAnswer();
  std::vector<ReceivedRequest> requests_;
  std::optional<std::string> pending_;  // the answer of the open request, not yet visible
  int32_t calls_until_visible_ = 0;
  std::optional<std::string> visible_;
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_SCRIPTED_TRANSPORT_H
