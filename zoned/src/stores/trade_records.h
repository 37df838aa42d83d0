// trade_records.h - the rule by which every store keeps the trade records of a commit: a fill is
// written (kept once per user and fill identity by the store's own statement); an unreadable
// record is kept once per user and text, up to kMaxUnreadableRecordsPerUser per user. Past that
// bound a new one is left out (a repetition of one kept is no loss) and its user is named, once
// per commit. A store gives the rows; this decides which.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TRADE_RECORDS_H
#define CORVANE_ZONED_TRADE_RECORDS_H

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "stores/store.h"

namespace corvane::zoned {

// The rows of trade records of one store, inside the transaction of a commit.
class TradeRecordRows {
 public:
  virtual ~TradeRecordRows() = default;
  // Writes a readable record (its fill set) of the user.
  virtual void WriteFill(std::int64_t user_id, std::int64_t received_at,
                         const TradeRecord& record) = 0;
  // How many unreadable records of the user are kept.
  virtual std::int64_t UnreadableCount(std::int64_t user_id) = 0;
  // Whether this unreadable text of the user is kept.
  virtual bool IsUnreadableKept(std::int64_t user_id, std::string_view raw) = 0;
  // Writes an unreadable record of the user unless that text is kept already; true when written.
  virtual bool WriteUnreadable(std::int64_t user_id, std::int64_t received_at, std::string_view raw,
                               std::string_view problem) = 0;
};

// Writes the records of `trades` through `rows`; the ids of the users of whom an unreadable
// record was left out for the bound, each once.
std::vector<std::int64_t> WriteTradeRecords(std::span<const TradeReport> trades,
                                            TradeRecordRows& rows);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_TRADE_RECORDS_H
