// service_script.h - the transport every request of a session goes through, which records each
// request and the moment its answer becomes visible, and the scripted service's choice of reply.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_SESSION_SERVICE_SCRIPT_H
#define CORVANE_RUNNER_SESSION_SERVICE_SCRIPT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runner/scenario/scenario.h"
#include "simhost/http_transport.h"
#include "simhost/scripted_transport.h"

namespace corvane::runner::detail {

struct TransportNote {
  bool is_answer = false;
  std::string text;  // the URL, or the answer
  bool started = false;
  std::string reply;  // scripted: what the script gives this request
  int32_t late_calls = 0;
};

// Records every request and the moment its answer becomes visible. A scripted service decides
// the reply of each request when it starts and hands it to a ScriptedTransport, whose timing
// rules (answers visible from the next update call on) it keeps.
class RecordingTransport final : public sim::HttpTransport {
 public:
  using Chooser = std::function<Reply(const std::string& url)>;

  RecordingTransport(std::shared_ptr<sim::HttpTransport> network, Chooser chooser)
      : network_(std::move(network)), chooser_(std::move(chooser)) {
    if (network_ == nullptr) script_ = std::make_shared<sim::ScriptedTransport>();
  }

  bool Start(const std::string& url) override {
    TransportNote note;
    note.text = url;
    if (script_ != nullptr) {
      const Reply reply = chooser_(url);
      note.reply = reply.kind == Reply::Kind::Answer    ? "answer"
                   : reply.kind == Reply::Kind::Refusal ? "refusal"
                                                        : "no answer";
      note.late_calls = reply.late_calls;
      script_->Queue(ToScripted(reply));
    }
    note.started = inner().Start(url);
    answer_seen_ = false;
    notes_.push_back(std::move(note));
    return notes_.back().started;
  }

  const std::string* Answer() const override { return inner().Answer(); }

  void BeforeUpdateCall() override {
    inner().BeforeUpdateCall();
    const std::string* answer = inner().Answer();
    if (!answer_seen_ && answer != nullptr) {
      answer_seen_ = true;
      TransportNote note;
      note.is_answer = true;
      note.text = *answer;
      notes_.push_back(std::move(note));
    }
  }

  std::vector<TransportNote> TakeNotes() { return std::exchange(notes_, {}); }

 private:
  static sim::ScriptedTransport::Reply ToScripted(const Reply& reply) {
    switch (reply.kind) {
      case Reply::Kind::Answer:
        return sim::ScriptedTransport::Reply::LateAnswer(reply.text, reply.late_calls);
      case Reply::Kind::Refusal:
        return sim::ScriptedTransport::Reply::Refusal();
      case Reply::Kind::NoAnswer:
        break;
    }
    return sim::ScriptedTransport::Reply::NoAnswer();
  }

  sim::HttpTransport& inner() const {
    return script_ != nullptr ? static_cast<sim::HttpTransport&>(*script_) : *network_;
  }

  std::shared_ptr<sim::HttpTransport> network_;
  std::shared_ptr<sim::ScriptedTransport> script_;
  Chooser chooser_;
  std::vector<TransportNote> notes_;
  bool answer_seen_ = false;
};

// The scripted service's choice for one request.
class ScriptedService {
 public:
  explicit ScriptedService(const ServiceSetup& setup) : setup_(setup) {}

  // The script's next reply; then the zones, the acknowledgement of the fills, the default.
  Reply Choose(const std::string& url);

 private:
  const ServiceSetup& setup_;
  size_t next_ = 0;
};

}  // namespace corvane::runner::detail

#endif  // CORVANE_RUNNER_SESSION_SERVICE_SCRIPT_H
