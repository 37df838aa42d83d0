// host_routines.h - the StudyContext routines of the stand-in host (inside corvane_simhost
// only; tests reach the routines through SimHost::context()).
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// Every routine recovers its SimHost from sc->HostData, catches every exception (none may cross
// the boundary), notes it in SimHost::routine_faults() and then gives its neutral result. With an
// observer (host_observer.h) the record holds, for each routine, one that calls the observer
// around it.
#ifndef CORVANE_SIMHOST_HOST_ROUTINES_H
#define CORVANE_SIMHOST_HOST_ROUTINES_H

#include "host/study_context.h"
#include "simhost/host_observer.h"

namespace corvane::sim {

struct HostRoutines {
  // Writes every routine of the record.
  static void Install(StudyContext& sc);
  // Writes every routine of the record wrapped in the calls of the host's observer, then tells
  // the observer that the study is called next (HostObserver::BeforeStudy).
  static void InstallObserved(StudyContext& sc);
  // The observer of the record's host; null without a host or an observer.
  static HostObserver* ObserverOf(StudyContext* sc);
  // Notes what an observer threw as a fault of `routine`.
  static void NoteObserverFault(StudyContext* sc, HostRoutine routine) noexcept;

  // The settings array's fill routine; its argument is the SimHost.
  static void CZ_CALL FillInputs(void* argument);
  // A setting's DescriptionHook routine; its context is the setting's DescriptionTarget.
  static void CZ_CALL RecordDescription(void* context, const char* description);

  static void CZ_CALL LogMessage(StudyContext* sc, const char* text, int32_t showLog);
  static int32_t* CZ_CALL PersistentInt(StudyContext* sc, int32_t key);
  static double* CZ_CALL PersistentDouble(StudyContext* sc, int32_t key);
  static void* CZ_CALL PersistentPointer(StudyContext* sc, int32_t key);
  static void CZ_CALL SetPersistentPointer(StudyContext* sc, int32_t key, void* address);
  static int32_t CZ_CALL SubmitDrawing(StudyContext* sc, DrawingRecord* record);
  static int32_t CZ_CALL ReadDrawing(StudyContext* sc, int32_t chart, int32_t number,
                                     DrawingRecord* record);
  static int32_t CZ_CALL DrawingExists(StudyContext* sc, int32_t chart, int32_t number);
  static int32_t CZ_CALL DeleteDrawing(StudyContext* sc, int32_t chart, int32_t number);
  static int32_t CZ_CALL DeleteAllDrawings(StudyContext* sc, int32_t chart, int32_t shapeKind,
                                           int32_t includeMovable);
  static int32_t CZ_CALL ChartExists(StudyContext* sc, int32_t chart, const char* chartbookText);
  static int32_t CZ_CALL FillCount(StudyContext* sc);
  static int32_t CZ_CALL ReadFill(StudyContext* sc, int32_t index, FillRecord* record);
  static int32_t CZ_CALL OrderCount(StudyContext* sc);
  static int32_t CZ_CALL ReadOrder(StudyContext* sc, int32_t index, OrderRecord* record);
  static void CZ_CALL ChartSymbolText(StudyContext* sc, int32_t chart, TextBuffer* text);
  static DateTimeValue CZ_CALL ConvertTimeZone(StudyContext* sc, DateTimeValue value,
                                               const char* timeZoneText);
  static int32_t CZ_CALL StartHttpRequest(StudyContext* sc, const TextBuffer* url);
  static const char* CZ_CALL HttpResponseText(StudyContext* sc);

 private:
  // Runs body(host) and gives its result; gives `fallback` for a record without a host, or when
  // the body throws (the exception is noted in the host's routine_faults()).
  template <typename Result, typename Body>
  static Result Guarded(StudyContext* sc, const char* routine, Result fallback, Body body) noexcept;
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_HOST_ROUTINES_H
