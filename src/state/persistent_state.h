// persistent_state.h - the study's persistent slots, bound at the start of every update call.
//
// The slots are host memory that lives with the study instance; the study holds nothing of its
// own between calls. A value read from a slot is the host's: before a slot value bounds a loop or
// indexes a table it is held to that table's or the lines' bounds (see the accessors below).
#ifndef CORVANE_STATE_PERSISTENT_STATE_H
#define CORVANE_STATE_PERSISTENT_STATE_H

#include <cstdint>

#include "host/study_context.h"
#include "protocol/zone_protocol.h"

namespace corvane {

inline constexpr int32_t kTableEntries = 128;
inline constexpr int32_t kTableBytes = kTableEntries * 4;
inline constexpr int32_t kLinesPerSide = protocol::kLinesPerSide;

enum class Side { Buy, Sell };
// Buy before sell: the order in which the lines of one index are visited.
inline constexpr Side kSides[] = {Side::Buy, Side::Sell};

// FirstRunDone: 1 once the first run completed; this value when the host turned out not to keep
// the study's tables in its pointer slots, so that the study cannot run; anything else: the first
// run is still to come.
inline constexpr int32_t kFirstRunHostKeepsNoTables = 2;

// Keys of the persistent slots.
namespace slot {
inline constexpr int32_t kFirstRunDone = 1;
inline constexpr int32_t kAppliedLineCount = 2;
inline constexpr int32_t kRequestState = 4;
inline constexpr int32_t kRequestKind = 5;
inline constexpr int32_t kLastTickSecond = 6;
inline constexpr int32_t kFillStartIndex = 7;
inline constexpr int32_t kOrderStartIndex = 8;
inline constexpr int32_t kCopyCount = 9;
inline constexpr int32_t kCopyChart = 10;
inline constexpr int32_t kRequestCounter = 11;
// 1 once the user was told that fills lie beyond the tables; bound only by the trade report.
inline constexpr int32_t kFillsBeyondTableLogged = 12;
inline constexpr int32_t kFirstBuyLine = 30;
inline constexpr int32_t kFirstSellLine = 36;
inline constexpr int32_t kNextRequestTime = 1;  // double
inline constexpr int32_t kFillAckFlags = 1;     // pointer
inline constexpr int32_t kFillOrderMap = 2;     // pointer
inline constexpr int32_t kCopyEntries = 3;      // pointer
}  // namespace slot

// References to every slot, valid for one call.
struct PersistentState {
  int32_t* first_run_done;
  int32_t* applied_line_count;
  int32_t* request_state;
  int32_t* request_kind;
  int32_t* last_tick_second;
  int32_t* fill_start_index;
  int32_t* order_start_index;
  int32_t* copy_count;
  int32_t* copy_chart;
  int32_t* request_counter;
  double* next_request_time;
  int32_t* fill_ack_flags;  // table of kTableEntries, or null
  int32_t* fill_order_map;  // table of kTableEntries, or null
  int32_t* copy_entries;    // table of kTableEntries, or null
  int32_t* buy_lines[kLinesPerSide];
  int32_t* sell_lines[kLinesPerSide];

  int32_t* LineSlot(Side side, int32_t index) const {
    return side == Side::Buy ? buy_lines[index] : sell_lines[index];
  }
  // The copy count held to 0 .. kTableEntries.
  int32_t CopyCount() const { return Clamp(*copy_count, 0, kTableEntries); }
  // The applied line count held to 0 .. kLinesPerSide.
  int32_t AppliedLineCount() const { return Clamp(*applied_line_count, 0, kLinesPerSide); }
  bool HasAllTables() const {
    return fill_ack_flags != nullptr && fill_order_map != nullptr && copy_entries != nullptr;
  }

  static int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
  }
};

// Binds the slots in the host's order: whole-number keys 1, 2, 4 .. 11; double key 1; pointer keys
// 1, 2, 3; then buy line i and sell line i for i = 0 .. 5. Every member is written, each once, by
// straight-line code inlined into the caller.
inline PersistentState BindSlots(StudyContext& sc) {
  PersistentState state;
  state.first_run_done = sc.PersistentInt(&sc, slot::kFirstRunDone);
  state.applied_line_count = sc.PersistentInt(&sc, slot::kAppliedLineCount);
  state.request_state = sc.PersistentInt(&sc, slot::kRequestState);
  state.request_kind = sc.PersistentInt(&sc, slot::kRequestKind);
  state.last_tick_second = sc.PersistentInt(&sc, slot::kLastTickSecond);
  state.fill_start_index = sc.PersistentInt(&sc, slot::kFillStartIndex);
  state.order_start_index = sc.PersistentInt(&sc, slot::kOrderStartIndex);
  state.copy_count = sc.PersistentInt(&sc, slot::kCopyCount);
  state.copy_chart = sc.PersistentInt(&sc, slot::kCopyChart);
  state.request_counter = sc.PersistentInt(&sc, slot::kRequestCounter);
  state.next_request_time = sc.PersistentDouble(&sc, slot::kNextRequestTime);
  state.fill_ack_flags = static_cast<int32_t*>(sc.PersistentPointer(&sc, slot::kFillAckFlags));
  state.fill_order_map = static_cast<int32_t*>(sc.PersistentPointer(&sc, slot::kFillOrderMap));
  state.copy_entries = static_cast<int32_t*>(sc.PersistentPointer(&sc, slot::kCopyEntries));
#pragma GCC unroll 6
  for (int32_t i = 0; i < kLinesPerSide; ++i) {
    state.buy_lines[i] = sc.PersistentInt(&sc, slot::kFirstBuyLine + i);
    state.sell_lines[i] = sc.PersistentInt(&sc, slot::kFirstSellLine + i);
  }
  return state;
}

}  // namespace corvane

#endif  // CORVANE_STATE_PERSISTENT_STATE_H
