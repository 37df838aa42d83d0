// serve_defaults.h - the defaults of `corvane-zoned serve`, in one table: the settings of the
// service (ServiceConfig), of its HTTP server (ServerOptions), of the band grid (BandConfig) and
// of the command line (ServeArgs) take their values from it, so `--help` shows them and a
// configuration file that leaves a key out gets them; a test checks the README's table of
// options and the example configuration against it.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SERVE_DEFAULTS_H
#define CORVANE_ZONED_SERVE_DEFAULTS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/zone_protocol.h"

namespace corvane::zoned::serve_defaults {

inline constexpr std::string_view kListen = "127.0.0.1:8443";
// A user's lines of an instrument are forgotten when not reported again within this.
inline constexpr std::int64_t kLineTtlSeconds = 300;
// The automatic band width aims at this share of the median line price: 25 basis points, which
// --band-auto-percent writes 0.25.
inline constexpr std::int64_t kBandAutoBasisPoints = 25;
inline constexpr std::int64_t kRateLimitPerMinute = 120;
inline constexpr std::int64_t kRateBurst = 30;
inline constexpr std::size_t kMaxTargetBytes = 8192;
inline constexpr std::string_view kProtocolVersion = protocol::kProtocolVersion;
// 0: one I/O thread per core the process may run on.
inline constexpr int kIoThreads = 0;
inline constexpr std::chrono::milliseconds kHeadTimeout{10000};
inline constexpr std::chrono::milliseconds kKeepAliveTimeout{30000};
inline constexpr std::size_t kMaxHeaderBytes = 16384;
inline constexpr std::size_t kMaxConnections = 20000;
// One client address may hold this many of them: a house of many studies behind one NAT address
// (each study keeps one connection) gets in whole, and one address holds at most a twentieth of
// the default bound, so a flood from it leaves the rest to the others.
inline constexpr std::size_t kMaxConnectionsPerAddress = 1000;

// A snapshot of every instrument's zones once in this many seconds, kept this long (30 days).
inline constexpr std::int64_t kSnapshotIntervalSeconds = 60;
inline constexpr std::int64_t kSnapshotKeepSeconds = 30 * 86400;
// What --help and the README show for an option without a default value: --db, --cert and --key
// are required; --config, --admin-listen and --port-file have none; --band-width is automatic;
// the access log goes to standard error.
inline constexpr std::string_view kRequired = "required";
inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kAutomaticWidth = "automatic";
inline constexpr std::string_view kAccessLogToStderr = "standard error";

// One option of serve and its default as --help and the README show it.
struct ShownDefault {
  std::string_view option;  // the long name, "--line-ttl"
  std::string text;         // "300", or for an option without a default value a word above
  bool is_value = true;     // false for such a word
};

// Every option of serve (by its first long name).
std::vector<ShownDefault> ShownDefaults();

// Seconds as the command line takes them: "10", "0.5".
std::string SecondsText(std::chrono::milliseconds duration);

}  // namespace corvane::zoned::serve_defaults

#endif  // CORVANE_ZONED_SERVE_DEFAULTS_H
