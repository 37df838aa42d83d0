// serve_command.h - `corvane-zoned serve`: the values of its options as the command line (and the
// configuration file) give them, and the command that runs the service with them until SIGTERM
// or SIGINT.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SERVE_COMMAND_H
#define CORVANE_ZONED_SERVE_COMMAND_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/records.h"
#include "settings/serve_defaults.h"

namespace corvane::zoned {

// Seconds as the options take them.
inline double Seconds(std::chrono::milliseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

// The values of serve's options, first the defaults of serve_defaults.h (which --help shows).
struct ServeArgs {
  std::string db, cert, key;
  std::string listen{serve_defaults::kListen};
  std::int64_t line_ttl = serve_defaults::kLineTtlSeconds;
  std::vector<std::string> band_widths;
  std::string band_auto_percent = FormatHundredths(serve_defaults::kBandAutoBasisPoints);
  std::int64_t rate_limit = serve_defaults::kRateLimitPerMinute;
  std::int64_t rate_burst = serve_defaults::kRateBurst;
  std::size_t max_target_bytes = serve_defaults::kMaxTargetBytes;
  int io_threads = serve_defaults::kIoThreads;
  double head_timeout = Seconds(serve_defaults::kHeadTimeout);
  double keep_alive_timeout = Seconds(serve_defaults::kKeepAliveTimeout);
  std::size_t max_header_bytes = serve_defaults::kMaxHeaderBytes;
  std::size_t max_connections = serve_defaults::kMaxConnections;
  std::size_t max_connections_per_address = serve_defaults::kMaxConnectionsPerAddress;
  std::int64_t snapshot_interval = serve_defaults::kSnapshotIntervalSeconds;
  std::int64_t snapshot_keep = serve_defaults::kSnapshotKeepSeconds;
  std::string access_log, port_file;
  std::string protocol_version{serve_defaults::kProtocolVersion};
  bool static_answer = false;
  std::string admin_listen;  // empty: no health and metrics listener
  std::string config;        // read before the command line (main.cpp)
  // A message about an option, with the configuration file's line and key when it came from
  // there.
  std::function<std::string(const std::string&)> explain = [](const std::string& message) {
    return message;
  };
};

// Runs the service until SIGTERM or SIGINT, after finishing the requests under way; SIGHUP
// opens the access log and loads the certificate again. Gives the exit status (exit_status.h).
int Serve(const ServeArgs& args);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SERVE_COMMAND_H
