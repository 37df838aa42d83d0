// process_metrics.h - the process's own metrics under the names every Prometheus client library
// gives them: processor time, resident and virtual memory, open files and their bound, start
// time; read from /proc at each scrape.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PROCESS_METRICS_H
#define CORVANE_ZONED_PROCESS_METRICS_H

#include <string>

namespace corvane::zoned {

// The process_* series in the Prometheus text format; a value /proc cannot give is left out.
std::string ProcessMetricsText();

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_PROCESS_METRICS_H
