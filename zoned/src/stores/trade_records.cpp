// trade_records.cpp - which trade records a commit keeps.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/trade_records.h"

#include <algorithm>
#include <map>

namespace corvane::zoned {

std::vector<std::int64_t> WriteTradeRecords(std::span<const TradeReport> trades,
                                            TradeRecordRows& rows) {
  std::vector<std::int64_t> over_bound;
  std::map<std::int64_t, std::int64_t> unreadable_kept;  // per user, read when first needed
  for (const TradeReport& trade : trades) {
    for (const TradeRecord& record : trade.records) {
      if (record.fill) {
        rows.WriteFill(trade.user_id, trade.received_at, record);
        continue;
      }
      auto [kept, first] = unreadable_kept.try_emplace(trade.user_id, 0);
      if (first) kept->second = rows.UnreadableCount(trade.user_id);
      if (kept->second >= kMaxUnreadableRecordsPerUser) {
        if (!rows.IsUnreadableKept(trade.user_id, record.raw) &&
            std::find(over_bound.begin(), over_bound.end(), trade.user_id) == over_bound.end()) {
          over_bound.push_back(trade.user_id);
        }
        continue;
      }
      const std::string_view problem =
          record.problem.empty() ? std::string_view("unreadable") : record.problem;
      if (rows.WriteUnreadable(trade.user_id, trade.received_at, record.raw, problem)) {
        ++kept->second;
      }
    }
  }
  return over_bound;
}

}  // namespace corvane::zoned
