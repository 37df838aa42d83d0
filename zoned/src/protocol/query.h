// query.h - reading the request target of the service: the path and the query keys of the shared
// protocol header, the values percent-decoded by its one strict decoder.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_QUERY_H
#define CORVANE_ZONED_QUERY_H

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/zone_protocol.h"

namespace corvane::zoned {

struct ServiceQuery {
  protocol::RequestType type = protocol::RequestType::kZoneData;
  std::string pass;  // decoded; may be empty
  std::string data;  // decoded
};

struct QueryOutcome {
  // 0 when the target is a well-formed service request, else the HTTP status to answer with:
  // 404 another path (not protocol::kServicePath), 400 a query of another shape, 414 a target
  // longer than the bound or a data text longer than a study's (protocol::kMaxDataLength).
  int status = 0;
  ServiceQuery query;
};

// The path of a request target: everything before the first '?'.
std::string_view TargetPath(std::string_view target);

// Reads `target` ("/s.php?&type=1&pass=...&data=..."). The query is split at '&' (empty pieces,
// such as the one after "?&", are skipped); every piece must be KEY=VALUE with KEY one of type,
// pass and data, each exactly once. Values are percent-decoded by protocol::PercentDecode: "%"
// must be followed by two hex digits, and bytes that a study always encodes (space, '#', '+',
// control and non-ASCII bytes) must not appear raw. type must name a request type ("1" or "2").
QueryOutcome ParseServiceTarget(std::string_view target, std::size_t max_target_bytes);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_QUERY_H
