// exchange_cycle.h - the exchange with the zone service: the request schedule, the choice between
// the trade data report and the zone data request, and the request URL.
//
// A processed tick more than half a second past the next request time is due: it schedules the
// next one 15 seconds later, advances the counter and builds one data text, which is sent when no
// earlier request is open. A tick that is not due handles the answer instead.
#ifndef CORVANE_EXCHANGE_EXCHANGE_CYCLE_H
#define CORVANE_EXCHANGE_EXCHANGE_CYCLE_H

#include <cstdint>

#include "exchange/data_buffer.h"
#include "protocol/zone_protocol.h"
#include "state/study_call.h"

namespace corvane {

// RequestState values.
inline constexpr int32_t kRequestIdle = 0;
inline constexpr int32_t kRequestOpen = 1;
inline constexpr int32_t kRequestAnswered = 2;
// RequestKind values, also the query's type.
inline constexpr int32_t kZoneDataRequest = static_cast<int32_t>(protocol::RequestType::kZoneData);
inline constexpr int32_t kTradeDataRequest =
    static_cast<int32_t>(protocol::RequestType::kTradeData);

void RunExchangeCycle(const StudyCall& call);

// Formats the request URL and starts the request when none is open.
void SendRequest(const StudyCall& call, int32_t type, const char* error_text,
                 const DataBuffer& data);

// Writes `text` as a query value into `out`, percent-encoded by the protocol's rule: a space, '&',
// '#', '+', '%' and every byte outside printable ASCII are encoded, every other character goes
// unchanged.
void PercentEncode(const char* text, TextBuffer& out);

}  // namespace corvane

#endif  // CORVANE_EXCHANGE_EXCHANGE_CYCLE_H
