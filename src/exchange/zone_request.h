// zone_request.h - the data text of a zone data request: where the user's shown lines lie, a
// price of the chart, the chart's instrument and the protocol version.
//
//   :B^98.50:S^101.25:B^97.75:S^102.00:P^99.80:M^XYZ:V^003:
#ifndef CORVANE_EXCHANGE_ZONE_REQUEST_H
#define CORVANE_EXCHANGE_ZONE_REQUEST_H

#include "exchange/data_buffer.h"
#include "state/study_call.h"

namespace corvane {

// Appends the B and S records of the shown lines, then P, M and V (the protocol's version).
void AppendZoneRecords(const StudyCall& call, DataBuffer& data);

}  // namespace corvane

#endif  // CORVANE_EXCHANGE_ZONE_REQUEST_H
