// host_observer.h - the observer of the stand-in host: told right before each call of the study,
// and before and after each host routine it is set for that the study calls, with the routine's
// name and arguments.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// The session runner's transcript, the benchmarks' recording of the study's host calls and the
// tests' session watch see the study's calls through it (SimHost::SetObserver); none of them
// replaces a routine of the record.
//
// How the host calls it:
//  - BeforeStudy: the record is ready for a call of the study (defaults, update or last call),
//    which comes next; the transport's BeforeUpdateCall has run.
//  - Before and After: around each of the record's routines the observer was set for (all of
//    them unless SetObserver names fewer; never the settings' fill routine or a setting's
//    DescriptionHook); After also when the routine caught a fault. `result` holds, in After, what
//    a routine that gives a whole number gave.
//  - An exception an observer throws from Before or After does not cross the boundary: the host
//    notes it in routine_faults() as a fault of that routine, which runs and gives its result
//    all the same. One thrown from BeforeStudy comes out of the host's call (DefaultsCall,
//    UpdateCall, LastCall) before the study is called.
//  - Without an observer the host writes its own routines into the record, and the observer costs
//    the study's calls nothing: with one it writes, for each routine the observer is told of, one
//    that calls the observer around its own. A new observer, or a new set of routines, takes
//    effect at the next call of the study; an observer taken away hears nothing more.
#ifndef CORVANE_SIMHOST_HOST_OBSERVER_H
#define CORVANE_SIMHOST_HOST_OBSERVER_H

#include <cstdint>
#include <initializer_list>

#include "host/study_context.h"

namespace corvane::sim {

// The record's routines, by the names of its members.
enum class HostRoutine : uint8_t {
  LogMessage,
  PersistentInt,
  PersistentDouble,
  PersistentPointer,
  SetPersistentPointer,
  SubmitDrawing,
  ReadDrawing,
  DrawingExists,
  DeleteDrawing,
  DeleteAllDrawings,
  ChartExists,
  FillCount,
  ReadFill,
  OrderCount,
  ReadOrder,
  ChartSymbolText,
  ConvertTimeZone,
  StartHttpRequest,
  HttpResponseText,
};

inline constexpr unsigned kHostRoutineCount = 19;
static_assert(static_cast<unsigned>(HostRoutine::HttpResponseText) + 1 == kHostRoutineCount);

// The member's name, e.g. "LogMessage".
const char* RoutineName(HostRoutine routine);

// The routines an observer is told of (SimHost::SetObserver); the others the study calls as they
// are, at no cost to the observer.
class RoutineSet {
 public:
  constexpr RoutineSet() = default;
  constexpr RoutineSet(std::initializer_list<HostRoutine> routines) {
    for (const HostRoutine routine : routines) bits_ |= Bit(routine);
  }
  static constexpr RoutineSet All() {
    RoutineSet all;
    all.bits_ = (uint32_t{1} << kHostRoutineCount) - 1;
    return all;
  }
  constexpr bool Has(HostRoutine routine) const { return (bits_ & Bit(routine)) != 0; }

 private:
  static constexpr uint32_t Bit(HostRoutine routine) {
    return uint32_t{1} << static_cast<unsigned>(routine);
  }
  uint32_t bits_ = 0;
};

// One call of a routine as the study made it: the arguments it passed, each in the member named
// for it; members the routine has no argument for stay as they are here.
struct RoutineCall {
  HostRoutine routine;
  StudyContext* sc = nullptr;
  int32_t key = 0;       // PersistentInt, PersistentDouble, PersistentPointer, SetPersistentPointer
  int32_t chart = 0;     // ReadDrawing, DrawingExists, DeleteDrawing, DeleteAllDrawings,
                         // ChartExists, ChartSymbolText
  int32_t number = 0;    // ReadDrawing, DrawingExists, DeleteDrawing
  int32_t index = 0;     // ReadFill, ReadOrder
  int32_t show_log = 0;  // LogMessage
  int32_t shape_kind = 0;       // DeleteAllDrawings
  int32_t include_movable = 0;  // DeleteAllDrawings
  // LogMessage's text, ChartExists' chartbook text, ConvertTimeZone's time zone text.
  const char* text = nullptr;
  void* address = nullptr;           // SetPersistentPointer
  DrawingRecord* drawing = nullptr;  // SubmitDrawing, ReadDrawing
  FillRecord* fill = nullptr;        // ReadFill
  OrderRecord* order = nullptr;      // ReadOrder
  TextBuffer* symbol = nullptr;      // ChartSymbolText
  const TextBuffer* url = nullptr;   // StartHttpRequest
  DateTimeValue value = 0.0;         // ConvertTimeZone
  int32_t result = 0;  // After: what a routine giving a whole number gave (0 for the others)
};

class HostObserver {
 public:
  virtual ~HostObserver() = default;
  virtual void BeforeStudy(StudyContext& sc) { (void)sc; }
  virtual void Before(const RoutineCall& call) { (void)call; }
  virtual void After(const RoutineCall& call) { (void)call; }
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_HOST_OBSERVER_H
