// update_cycle.cpp - the skeleton of an update call: slot binding, the last call's teardown, the
// tick gate, the first run and the steps of a processed tick in their fixed order.
#include "study/update_cycle.h"

#include "exchange/exchange_cycle.h"
#include "host/date_time.h"
#include "host/process_heap.h"
#include "lines/copy_chart.h"
#include "lines/level_lines.h"
#include "state/persistent_state.h"
#include "state/setting_accessors.h"
#include "state/study_call.h"

namespace corvane {
namespace {

constexpr const char* kGreeting = "Welcome! Have a prosperous trading session!";
constexpr const char* kAllocationError = "Error allocating arrays. Please remove indicator.";
constexpr const char* kFarewell = "Good Bye!";
constexpr const char* kSlotsNotKept =
    "The chart host does not keep this study's tables between calls: the study cannot run. Please "
    "remove indicator.";
constexpr int32_t kTableKeys[] = {slot::kFillAckFlags, slot::kFillOrderMap, slot::kCopyEntries};

int32_t** TableOf(PersistentState& state, int32_t key) {
  switch (key) {
    case slot::kFillAckFlags:
      return &state.fill_ack_flags;
    case slot::kFillOrderMap:
      return &state.fill_order_map;
    default:
      return &state.copy_entries;
  }
}

// A study whose first run completed but whose tables are gone was torn down by a last call and is
// called again: it starts afresh. Its lines were deleted with the teardown, so slots that name
// drawings the chart no longer holds are forgotten and new lines are made.
void ForgetDeletedLines(const StudyCall& call) {
  StudyContext& sc = call.sc;
  for (Side side : kSides) {
    for (int32_t i = 0; i < kLinesPerSide; ++i) {
      int32_t* number = call.state.LineSlot(side, i);
      if (*number != 0 && sc.DrawingExists(&sc, sc.ChartNumber, *number) == 0) *number = 0;
    }
  }
}

// Returns true when the first run completed.
bool RunFirstRun(const StudyCall& call) {
  StudyContext& sc = call.sc;
  PersistentState& state = call.state;
  if (*state.first_run_done == 1) ForgetDeletedLines(call);
  const bool restart = *state.first_run_done == 1;
  call.Log(kGreeting, 0);
  // A restart keeps the lines that are still on the chart where the user put them.
  CreateLevelLines(call, restart ? LinePlacement::KeepExisting : LinePlacement::CreationPrices);
  *state.fill_start_index = sc.FillCount(&sc);
  *state.order_start_index = sc.OrderCount(&sc);
  *state.copy_count = 0;
  *state.copy_chart = AsInteger(call.settings[Setting::CopyObjectsToChart]);

  bool allocation_failed = false;
  bool slots_not_kept = false;
  for (int32_t key : kTableKeys) {
    int32_t** table = TableOf(state, key);
    if (*table != nullptr) continue;
    void* block = heap::Allocate(kTableBytes);
    if (block == nullptr) {
      allocation_failed = true;
      continue;
    }
    sc.SetPersistentPointer(&sc, key, block);
    // A host that does not give the block back from its slot would lose it by the next call.
    if (sc.PersistentPointer(&sc, key) != block) {
      heap::Free(block);
      slots_not_kept = true;
      continue;
    }
    *table = static_cast<int32_t*>(block);
  }
  if (slots_not_kept) {
    // Running the first run again on every tick would greet again and put the lines back each
    // time: the study stops here, once, and stays idle until it is removed.
    call.Log(kSlotsNotKept, 1);
    *state.first_run_done = kFirstRunHostKeepsNoTables;
    return false;
  }
  if (allocation_failed) {
    call.Log(kAllocationError, 1);
    *state.first_run_done = 0;
    return false;
  }
  *state.next_request_time = call.now + 5.0 * kOneSecond;
  *state.request_counter = 0;
  *state.first_run_done = 1;
  return true;
}

void TearDown(const StudyCall& call) {
  StudyContext& sc = call.sc;
  PersistentState& state = call.state;
  for (int32_t i = 0; i < kLinesPerSide; ++i) {
    sc.DeleteDrawing(&sc, sc.ChartNumber, *state.buy_lines[i]);
    sc.DeleteDrawing(&sc, sc.ChartNumber, *state.sell_lines[i]);
  }
  sc.DeleteAllDrawings(&sc, sc.ChartNumber, -1, 0);
  RemoveCopies(call);
  for (int32_t key : kTableKeys) {
    int32_t** table = TableOf(state, key);
    if (*table == nullptr) continue;
    heap::Free(*table);
    *table = nullptr;
    sc.SetPersistentPointer(&sc, key, nullptr);
  }
  call.Log(kFarewell, 0);
}

}  // namespace

void RunUpdateCall(StudyContext& sc, Settings& settings) {
  PersistentState state = BindSlots(sc);
  const StudyCall call{sc, settings, state, sc.CurrentDateTime};
  if (sc.IsLastCall != 0) {
    settings.TakeRest();
    TearDown(call);
    return;
  }
  const int32_t second = SecondOfMinute(call.now);
  if (second == *state.last_tick_second) return;
  *state.last_tick_second = second;
  settings.TakeRest();

  if (*state.first_run_done == kFirstRunHostKeepsNoTables) return;
  if (*state.first_run_done != 1 || !state.HasAllTables()) {
    if (!RunFirstRun(call)) return;
  }
  MirrorPassword(sc, settings);
  SelectCopyChart(call);
  RestyleLevelLines(call);
  RunExchangeCycle(call);
}

}  // namespace corvane
