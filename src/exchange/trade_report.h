// trade_report.h - the trade data report: the user's fills since the study started, each joined
// with its order, sent until the service acknowledges them.
//
//   T^2^59^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^31^7^abc^def:
#ifndef CORVANE_EXCHANGE_TRADE_REPORT_H
#define CORVANE_EXCHANGE_TRADE_REPORT_H

#include "exchange/data_buffer.h"
#include "state/study_call.h"

namespace corvane {

// US Central time, the time zone of the report's date-times.
inline constexpr const char* kCentralTimeRule = "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00";
// One piece of a T record holds at most this many characters.
inline constexpr int32_t kMaxRecordPiece = 255;

// Entries of the acknowledgement table: 0 not acknowledged; 1 acknowledged by the service; 2 a
// fill that can never be sent (its numbers do not fit a record; the user was told); 3 a fill sent
// with its order texts cut to fit (the user was told). Only 0 and 3 are reported.
inline constexpr int32_t kFillAcknowledged = 1;
inline constexpr int32_t kFillNeverSent = 2;
inline constexpr int32_t kFillSentCut = 3;

// Restarts the fill and order bookkeeping whenever the host's list is empty.
void ResetFillTracking(const StudyCall& call);

// Appends one T record per reportable fill. A record that would not fit the data text stops the
// report before it; the fills behind it are reported later. Order texts are cut to fit a record;
// a fill whose numbers do not fit one, and the fills beyond the tables, are never sent, and the
// user is told once. A piece that cannot be made for want of heap marks the data text unfinished.
void AppendTradeRecords(const StudyCall& call, DataBuffer& data);

}  // namespace corvane

#endif  // CORVANE_EXCHANGE_TRADE_REPORT_H
