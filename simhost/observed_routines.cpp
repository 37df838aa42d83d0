// observed_routines.cpp - the StudyContext routines as the host's observer sees them: each of the
// host's routines (sim_host_routines.cpp) with the observer's Before and After around it, and
// the arguments of every call laid out in a RoutineCall.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// The rules are written at the top of host_observer.h.
#include <exception>
#include <tuple>
#include <type_traits>

#include "simhost/host_observer.h"
#include "simhost/host_routines.h"
#include "simhost/sim_host.h"

namespace corvane::sim {

namespace {

// The arguments after the record, each into its member of the RoutineCall.
template <HostRoutine R, typename... Args>
void Describe(RoutineCall& call, Args... args) {
  using enum HostRoutine;
  const std::tuple<Args...> a(args...);
  if constexpr (R == LogMessage) {
    call.text = std::get<0>(a);
    call.show_log = std::get<1>(a);
  } else if constexpr (R == PersistentInt || R == PersistentDouble || R == PersistentPointer) {
    call.key = std::get<0>(a);
  } else if constexpr (R == SetPersistentPointer) {
    call.key = std::get<0>(a);
    call.address = std::get<1>(a);
  } else if constexpr (R == SubmitDrawing) {
    call.drawing = std::get<0>(a);
  } else if constexpr (R == ReadDrawing) {
    call.chart = std::get<0>(a);
    call.number = std::get<1>(a);
    call.drawing = std::get<2>(a);
  } else if constexpr (R == DrawingExists || R == DeleteDrawing) {
    call.chart = std::get<0>(a);
    call.number = std::get<1>(a);
  } else if constexpr (R == DeleteAllDrawings) {
    call.chart = std::get<0>(a);
    call.shape_kind = std::get<1>(a);
    call.include_movable = std::get<2>(a);
  } else if constexpr (R == ChartExists) {
    call.chart = std::get<0>(a);
    call.text = std::get<1>(a);
  } else if constexpr (R == ReadFill) {
    call.index = std::get<0>(a);
    call.fill = std::get<1>(a);
  } else if constexpr (R == ReadOrder) {
    call.index = std::get<0>(a);
    call.order = std::get<1>(a);
  } else if constexpr (R == ChartSymbolText) {
    call.chart = std::get<0>(a);
    call.symbol = std::get<1>(a);
  } else if constexpr (R == ConvertTimeZone) {
    call.value = std::get<0>(a);
    call.text = std::get<1>(a);
  } else if constexpr (R == StartHttpRequest) {
    call.url = std::get<0>(a);
  } else {
    static_assert(sizeof...(Args) == 0, "a routine whose arguments are not described");
  }
}

// Tells the observer; what it throws is noted as a fault of the routine.
template <typename Notice>
void Notify(StudyContext* sc, HostRoutine routine, Notice notice) noexcept {
  try {
    notice();
  } catch (...) {
    HostRoutines::NoteObserverFault(sc, routine);
  }
}

template <HostRoutine R, auto kRoutine>
struct Observed;

// The routine kRoutine of the host, with the observer's calls around it.
template <HostRoutine R, typename Result, typename... Args,
          Result(CZ_CALL* kRoutine)(StudyContext*, Args...)>
struct Observed<R, kRoutine> {
  static Result CZ_CALL Call(StudyContext* sc, Args... args) {
    HostObserver* observer = HostRoutines::ObserverOf(sc);
    if (observer == nullptr) return kRoutine(sc, args...);
    RoutineCall call{R, sc};
    Describe<R>(call, args...);
    Notify(sc, R, [&] { observer->Before(call); });
    if constexpr (std::is_void_v<Result>) {
      kRoutine(sc, args...);
      Notify(sc, R, [&] { observer->After(call); });
    } else {
      const Result result = kRoutine(sc, args...);
      if constexpr (std::is_same_v<Result, int32_t>) call.result = result;
      Notify(sc, R, [&] { observer->After(call); });
      return result;
    }
  }
};

// Writes into the record's member the routine with the observer's calls around it when the
// observer is told of it, else the routine itself.
template <HostRoutine R, auto kRoutine>
void Choose(decltype(kRoutine)& member, RoutineSet observed) {
  member = observed.Has(R) ? &Observed<R, kRoutine>::Call : kRoutine;
}

}  // namespace

const char* RoutineName(HostRoutine routine) {
  switch (routine) {
    case HostRoutine::LogMessage:
      return "LogMessage";
    case HostRoutine::PersistentInt:
      return "PersistentInt";
    case HostRoutine::PersistentDouble:
      return "PersistentDouble";
    case HostRoutine::PersistentPointer:
      return "PersistentPointer";
    case HostRoutine::SetPersistentPointer:
      return "SetPersistentPointer";
    case HostRoutine::SubmitDrawing:
      return "SubmitDrawing";
    case HostRoutine::ReadDrawing:
      return "ReadDrawing";
    case HostRoutine::DrawingExists:
      return "DrawingExists";
    case HostRoutine::DeleteDrawing:
      return "DeleteDrawing";
    case HostRoutine::DeleteAllDrawings:
      return "DeleteAllDrawings";
    case HostRoutine::ChartExists:
      return "ChartExists";
    case HostRoutine::FillCount:
      return "FillCount";
    case HostRoutine::ReadFill:
      return "ReadFill";
    case HostRoutine::OrderCount:
      return "OrderCount";
    case HostRoutine::ReadOrder:
      return "ReadOrder";
    case HostRoutine::ChartSymbolText:
      return "ChartSymbolText";
    case HostRoutine::ConvertTimeZone:
      return "ConvertTimeZone";
    case HostRoutine::StartHttpRequest:
      return "StartHttpRequest";
    case HostRoutine::HttpResponseText:
      return "HttpResponseText";
  }
  return "?";
}

HostObserver* HostRoutines::ObserverOf(StudyContext* sc) {
  if (sc == nullptr || sc->HostData == nullptr) return nullptr;
  return static_cast<SimHost*>(sc->HostData)->observer_;
}

void HostRoutines::NoteObserverFault(StudyContext* sc, HostRoutine routine) noexcept {
  if (sc == nullptr || sc->HostData == nullptr) return;
  SimHost& host = *static_cast<SimHost*>(sc->HostData);
  try {
    throw;
  } catch (const std::exception& error) {
    host.NoteFault(RoutineName(routine), error.what());
  } catch (...) {
    host.NoteFault(RoutineName(routine), "unknown exception");
  }
}

void HostRoutines::InstallObserved(StudyContext& sc) {
  using R = HostRoutine;
  const RoutineSet set = static_cast<SimHost*>(sc.HostData)->observed_routines_;
  Choose<R::LogMessage, &LogMessage>(sc.LogMessage, set);
  Choose<R::PersistentInt, &PersistentInt>(sc.PersistentInt, set);
  Choose<R::PersistentDouble, &PersistentDouble>(sc.PersistentDouble, set);
  Choose<R::PersistentPointer, &PersistentPointer>(sc.PersistentPointer, set);
  Choose<R::SetPersistentPointer, &SetPersistentPointer>(sc.SetPersistentPointer, set);
  Choose<R::SubmitDrawing, &SubmitDrawing>(sc.SubmitDrawing, set);
  Choose<R::ReadDrawing, &ReadDrawing>(sc.ReadDrawing, set);
  Choose<R::DrawingExists, &DrawingExists>(sc.DrawingExists, set);
  Choose<R::DeleteDrawing, &DeleteDrawing>(sc.DeleteDrawing, set);
  Choose<R::DeleteAllDrawings, &DeleteAllDrawings>(sc.DeleteAllDrawings, set);
  Choose<R::ChartExists, &ChartExists>(sc.ChartExists, set);
  Choose<R::FillCount, &FillCount>(sc.FillCount, set);
  Choose<R::ReadFill, &ReadFill>(sc.ReadFill, set);
  Choose<R::OrderCount, &OrderCount>(sc.OrderCount, set);
  Choose<R::ReadOrder, &ReadOrder>(sc.ReadOrder, set);
  Choose<R::ChartSymbolText, &ChartSymbolText>(sc.ChartSymbolText, set);
  Choose<R::ConvertTimeZone, &ConvertTimeZone>(sc.ConvertTimeZone, set);
  Choose<R::StartHttpRequest, &StartHttpRequest>(sc.StartHttpRequest, set);
  Choose<R::HttpResponseText, &HttpResponseText>(sc.HttpResponseText, set);
  if (HostObserver* observer = ObserverOf(&sc)) observer->BeforeStudy(sc);
}

}  // namespace corvane::sim
