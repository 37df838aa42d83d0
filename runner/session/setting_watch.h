// setting_watch.h - noticing which settings a call of the study changed, without copying all of
// them before and after every call.
//
// Part of the session runner; changed by whoever maintains it. The watch keeps each setting as it
// last saw it (its type tag, its whole number, and for a text setting its text) and compares the
// host's settings with that record in place: no copy, no allocation unless a setting changed. The
// record must follow every change made outside the study's calls (the user's, the set-up's):
// Reset after each of them.
#ifndef CORVANE_RUNNER_SESSION_SETTING_WATCH_H
#define CORVANE_RUNNER_SESSION_SETTING_WATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "simhost/sim_host.h"

namespace corvane::runner::detail {

class SettingWatch {
 public:
  // The record takes every setting of the host as it now stands.
  void Reset(const sim::SimHost& host);
  // Gives the indices (in order) of the settings that differ from the record, which takes their
  // new state. `changed` is cleared first. A setting differs when its type tag differs, a setting
  // of another type its whole number, a text setting whether it has a text or the text.
  void Changed(const sim::SimHost& host, std::vector<int32_t>& changed);

 private:
  struct Seen {
    uint8_t type = 0;
    int32_t integer = 0;  // settings other than texts
    bool has_text = false;
    std::string text;
  };
  static bool Same(const Seen& seen, const StudyInput& input);
  static void Take(Seen& seen, const StudyInput& input);

  std::vector<Seen> seen_;
};

}  // namespace corvane::runner::detail

#endif  // CORVANE_RUNNER_SESSION_SETTING_WATCH_H
