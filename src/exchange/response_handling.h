// response_handling.h - the answer side of the exchange: takes the service's answer once, on the
// first processed tick after the request, reports the status codes and hands zone data and trade
// data answers to their handlers.
#ifndef CORVANE_EXCHANGE_RESPONSE_HANDLING_H
#define CORVANE_EXCHANGE_RESPONSE_HANDLING_H

#include "exchange/data_buffer.h"
#include "state/study_call.h"
#include "zones/zone_drawing.h"

namespace corvane {

void HandleResponse(const StudyCall& call, DataBuffer& data);

// Handlers of an answer already in `data`; they split it in place.
void HandleZoneDataResponse(const StudyCall& call, DataBuffer& data);
void HandleTradeDataResponse(const StudyCall& call, DataBuffer& data);

// The zone of one record (a zero-terminated text without ':'); the record is split in place.
ZoneBand ParseZoneRecord(char* record);

}  // namespace corvane

#endif  // CORVANE_EXCHANGE_RESPONSE_HANDLING_H
