// exit_status.h - how the commands of corvane-zoned end, for operators' scripts: the exit
// statuses of the README's table, and the one way a command tells the operator something (a
// line on standard error).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_EXIT_STATUS_H
#define CORVANE_ZONED_EXIT_STATUS_H

#include <cstdio>
#include <string>

#include "tools/stderr_stamp.h"

namespace corvane::zoned {

inline constexpr int kExitFailure = 1;   // the service could not start or failed while it ran
inline constexpr int kExitRefused = 2;   // a user command that could not be carried out
inline constexpr int kExitNoListen = 3;  // the listen address is in use or cannot be listened on
inline constexpr int kExitUsage = 64;    // the command line cannot be used

// "corvane-zoned: TEXT" on standard error, after a time stamp when not under journald.
inline void Say(const std::string& text) {
  std::fprintf(stderr, "%scorvane-zoned: %s\n", StderrStamp().c_str(), text.c_str());
}

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_EXIT_STATUS_H
