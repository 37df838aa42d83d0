// persistent_state.cpp - binding of the persistent slots.
#include "state/persistent_state.h"

namespace corvane {

// Gathers the host's slot addresses into one PersistentState, so that the steps of an update call
// read and write the slots through plain pointers.
PersistentState BindSlots(StudyContext& sc) {
  PersistentState state{};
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
  // An integer slot yields its own address, but a pointer slot yields the table address stored in
  // it. Changing this member therefore leaves the slot as it was; SetPersistentPointer has to
  // store the new address too.
  state.fill_ack_flags = static_cast<int32_t*>(sc.PersistentPointer(&sc, slot::kFillAckFlags));
  state.fill_order_map = static_cast<int32_t*>(sc.PersistentPointer(&sc, slot::kFillOrderMap));
  state.copy_entries = static_cast<int32_t*>(sc.PersistentPointer(&sc, slot::kCopyEntries));
  for (int32_t i = 0; i < kLinesPerSide; ++i) {
    // Keys run on by index: i = 2 binds buy key 32 and sell key 38.
    state.buy_lines[i] = sc.PersistentInt(&sc, slot::kFirstBuyLine + i);
    state.sell_lines[i] = sc.PersistentInt(&sc, slot::kFirstSellLine + i);
  }
  return state;
}

}  // namespace corvane
