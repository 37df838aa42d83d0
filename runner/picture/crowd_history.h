// crowd_history.h - the crowd over time on the session page: a trader's zone answers in the order
// they came, as small multiples in one SVG picture (an answer a column, price up, each zone a band
// in its side's colour, the denser the larger its share), so that a session shows how the zones
// moved. No script.
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
#ifndef CORVANE_RUNNER_PICTURE_CROWD_HISTORY_H
#define CORVANE_RUNNER_PICTURE_CROWD_HISTORY_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner/picture/session_page.h"

namespace corvane::runner {

// One zone answer as it came.
struct TimedAnswer {
  int64_t t_ms;
  int zone_filter;  // in force then; -1 unknown (every zone counts as shown)
  std::vector<AnswerZone> zones;
};

// At most this many columns: an answer like the one before is left out, and of more answers
// than that, an even choice (the first and the last among them).
inline constexpr size_t kHistoryColumns = 48;

// The picture; "" when there is no answer.
std::string CrowdHistorySvg(const std::vector<TimedAnswer>& answers);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_CROWD_HISTORY_H
