// reused_session.h - the watched session a fuzz target hands each input: one host, reset between
// inputs rather than rebuilt, and built anew every few thousand inputs so that what the stand-in
// host records about a session for its tests (descriptions, chart questions) stays small.
//
// The per-input leak scan of libFuzzer is turned off (fuzz_options.cpp adds -detect_leaks=0 ahead
// of the command line's flags): a reused host keeps its records from one
// input to the next, which would make libFuzzer scan the whole heap after nearly every input.
// The session watch checks the study's heap exactly after every call instead, and the leak check
// at exit still runs.
#ifndef CORVANE_FUZZ_REUSED_SESSION_H
#define CORVANE_FUZZ_REUSED_SESSION_H

#include <memory>

#include "support/session_watch.h"

namespace corvane::fuzz {

class ReusedSession {
 public:
  // The host records no descriptions: it would keep every one of every defaults call. Nor does
  // its chartbook keep a history of drawing events (a copy of the drawing per event).
  explicit ReusedSession(sim::SimHostOptions options = {}) : options_(std::move(options)) {
    options_.record_descriptions = false;
  }

  // The session for the next input; `settings` says what a reset does to the settings. `fresh`
  // says whether the host was just built (its settings then are blank).
  testing::WatchedSession& Next(testing::WatchedSession::SettingsOnReset settings =
                                    testing::WatchedSession::SettingsOnReset::Blank) {
    fresh_ = !session_ || ++uses_ >= kUsesPerHost;
    if (fresh_) {
      session_.reset();
      session_ = std::make_unique<testing::WatchedSession>(options_);
      session_->KeepDrawingHistory(false);
      uses_ = 0;
    } else {
      session_->Activate();
      session_->Reset(settings);
    }
    return *session_;
  }
  bool fresh() const { return fresh_; }

 private:
  static constexpr int kUsesPerHost = 4096;
  sim::SimHostOptions options_;
  std::unique_ptr<testing::WatchedSession> session_;
  int uses_ = 0;
  bool fresh_ = true;
};

}  // namespace corvane::fuzz

#endif  // CORVANE_FUZZ_REUSED_SESSION_H
