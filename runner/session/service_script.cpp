// service_script.cpp - the scripted service's choice of reply for each request.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/session/service_script.h"

#include <optional>
#include <string_view>

#include "protocol/zone_protocol.h"
#include "simhost/query_text.h"

namespace corvane::runner::detail {

// Picks the reply for one request by falling through a fixed order. Queued replies go first, one
// per request whatever its type. After them the request type read from the URL decides between
// zones and a fill acknowledgement, and the default reply covers the rest.
Reply ScriptedService::Choose(const std::string& url) {
  if (next_ < setup_.replies.size()) return setup_.replies[next_++];
  const std::optional<protocol::RequestType> type =
      protocol::ReadRequestType(sim::QueryValue(url, protocol::kTypeKey).value_or(""));
  if (type == protocol::RequestType::kZoneData && setup_.zones.has_value()) {
    return Reply{Reply::Kind::Answer, *setup_.zones, 0};
  }
  if (type == protocol::RequestType::kTradeData && setup_.acknowledge_fills) {
    const std::string data = sim::QueryValue(url, protocol::kDataKey).value_or("");
    std::string answer;
    protocol::Splitter records(data, protocol::kRecordSeparator);
    // The first empty record ends the loop. Two records tagged T with indexes 3 and 4 give
    // "T^3^1:T^4^1:"; if no record qualifies, the default reply is used.
    for (std::string_view record = records.Next(); !record.empty(); record = records.Next()) {
      protocol::Splitter fields(record, protocol::kFieldSeparator);
      const std::string_view tag = fields.Next();
      const std::string_view index = fields.Next();
      if (tag == "T" && !index.empty()) answer += "T^" + std::string(index) + "^1:";
    }
    if (!answer.empty()) return Reply{Reply::Kind::Answer, answer, 0};
  }
  return setup_.default_reply;
}

}  // namespace corvane::runner::detail
