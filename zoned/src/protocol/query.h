// query.h - reading the request target of the service: the path /s.php and the query keys type,
// pass and data, percent-decoded strictly.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_QUERY_H
#define CORVANE_ZONED_QUERY_H

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::zoned {

// The only path the service answers.
inline constexpr std::string_view kServicePath = "/s.php";

// The longest data text a study can send: its data buffer holds 2047 characters.
inline constexpr std::size_t kMaxDataLength = 2047;

enum class RequestType { kZoneData = 1, kTradeData = 2 };

struct ServiceQuery {
  RequestType type = RequestType::kZoneData;
  std::string pass;  // decoded; may be empty
  std::string data;  // decoded
};

struct QueryOutcome {
  // 0 when the target is a well-formed service request, else the HTTP status to answer with:
  // 404 another path, 400 a query of another shape, 414 a target or data text too long.
  int status = 0;
  ServiceQuery query;
};

// The path of a request target: everything before the first '?'.
std::string_view TargetPath(std::string_view target);

// Reads `target` ("/s.php?&type=1&pass=...&data=..."). The query is split at '&' (empty pieces,
// such as the one after "?&", are skipped); every piece must be KEY=VALUE with KEY one of type,
// pass and data, each exactly once. Values are percent-decoded: "%" must be followed by two hex
// digits, and bytes that a study always encodes (space, '#', '+', control and non-ASCII bytes)
// must not appear raw. type must be "1" or "2".
QueryOutcome ParseServiceTarget(std::string_view target, std::size_t max_target_bytes);

// Percent-decodes one query value as described above; false when it is not well formed.
bool PercentDecode(std::string_view encoded, std::string& decoded);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_QUERY_H
