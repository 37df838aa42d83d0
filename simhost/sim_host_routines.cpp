// sim_host_routines.cpp - the StudyContext routines of the stand-in host: the C boundary over
// SimHost's state.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// What each routine does where the boundary leaves the choice to the host is written at the top
// of sim_host.h and chartbook.h.
#include <exception>
#include <string>

#include "simhost/heap_text.h"
#include "simhost/host_routines.h"
#include "simhost/sim_host.h"

namespace corvane::sim {

namespace {

// The host travels inside the record: HostData is read back as the SimHost, so no routine needs a
// global. The cast is unchecked, so HostData must hold a SimHost pointer or null. A null record
// and a null HostData both give null.
SimHost* HostOf(StudyContext* sc) {
  return sc != nullptr ? static_cast<SimHost*>(sc->HostData) : nullptr;
}

}  // namespace

// Wraps the body of a routine: finds the host, runs the body and returns its result, or the
// fallback when there is no host or the body throws. Result is deduced from the fallback alone,
// which is why pointer routines cast their nullptr. What a body changed before it threw is not
// undone.
template <typename Result, typename Body>
Result HostRoutines::Guarded(StudyContext* sc, const char* routine, Result fallback,
                             Body body) noexcept {
  SimHost* host = HostOf(sc);
  if (host == nullptr) return fallback;
  try {
    return body(*host);
  } catch (const std::exception& error) {
    host->NoteFault(routine, error.what());
  } catch (...) {
    host->NoteFault(routine, "unknown exception");
  }
  return fallback;
}

// Sets the routines that take the record as their first argument. FillInputs and RecordDescription
// are not among them, since each is called with a pointer of its own instead.
void HostRoutines::Install(StudyContext& sc) {
  sc.LogMessage = &LogMessage;
  sc.PersistentInt = &PersistentInt;
  sc.PersistentDouble = &PersistentDouble;
  sc.PersistentPointer = &PersistentPointer;
  sc.SetPersistentPointer = &SetPersistentPointer;
  sc.SubmitDrawing = &SubmitDrawing;
  sc.ReadDrawing = &ReadDrawing;
  sc.DrawingExists = &DrawingExists;
  sc.DeleteDrawing = &DeleteDrawing;
  sc.DeleteAllDrawings = &DeleteAllDrawings;
  sc.ChartExists = &ChartExists;
  sc.FillCount = &FillCount;
  sc.ReadFill = &ReadFill;
  sc.OrderCount = &OrderCount;
  sc.ReadOrder = &ReadOrder;
  sc.ChartSymbolText = &ChartSymbolText;
  sc.ConvertTimeZone = &ConvertTimeZone;
  sc.StartHttpRequest = &StartHttpRequest;
  sc.HttpResponseText = &HttpResponseText;
}

// ---- settings ----

void CZ_CALL HostRoutines::FillInputs(void* argument) {
  // The argument is the host itself, not the record, so this routine does without Guarded.
  auto* host = static_cast<SimHost*>(argument);
  if (host == nullptr) return;
  ++host->settings_fill_count_;
  // data() of an empty vector need not be null, so a host with 0 settings hands out null
  // explicitly.
  host->context_.Inputs.Elements = host->inputs_.empty() ? nullptr : host->inputs_.data();
}

void CZ_CALL HostRoutines::RecordDescription(void* context, const char* description) {
  // Each setting has its own target, which is how the description finds its index (-1 for the
  // spare record) without the study passing one.
  auto* target = static_cast<SimHost::DescriptionTarget*>(context);
  if (target == nullptr || target->host == nullptr) return;
  SimHost& host = *target->host;
  try {
    host.descriptions_.push_back(
        DescriptionEvent{target->setting, description != nullptr ? description : ""});
  } catch (const std::exception& error) {
    host.NoteFault("DescriptionHook", error.what());
  }
}

// ---- log and persistent slots ----

void CZ_CALL HostRoutines::LogMessage(StudyContext* sc, const char* text, int32_t showLog) {
  Guarded(sc, "LogMessage", 0, [&](SimHost& host) {
    // A null text is logged as an empty line. The call number ties the line to the study call that
    // wrote it.
    host.log_.push_back(LogLine{text != nullptr ? text : "", showLog != 0, host.call_count_});
    // Guarded needs a value to return; this routine is void, so the 0 is dropped.
    return 0;
  });
}

int32_t* CZ_CALL HostRoutines::PersistentInt(StudyContext* sc, int32_t key) {
  static int32_t scratch = 0;  // handed out only when the host cannot give a slot
  // Reset on every entry, so that a value written through the scratch slot earlier does not come
  // back as if it had been kept.
  scratch = 0;
  // The address stays valid while other keys are added: the flat array is never reallocated and
  // map nodes do not move. Asking for a key also marks it as used.
  return Guarded(sc, "PersistentInt", &scratch,
                 [&](SimHost& host) { return &host.PersistentInt(key); });
}

double* CZ_CALL HostRoutines::PersistentDouble(StudyContext* sc, int32_t key) {
  static double scratch = 0.0;  // handed out only when the host cannot give a slot
  scratch = 0.0;
  return Guarded(sc, "PersistentDouble", &scratch,
                 [&](SimHost& host) { return &host.persistent_doubles_[key]; });
}

void* CZ_CALL HostRoutines::PersistentPointer(StudyContext* sc, int32_t key) {
  // Gives the slot's value, not its address, so a change has to go through SetPersistentPointer.
  // Even a plain read creates the slot: key 300 gets a null entry in the map and then shows up in
  // persistent_pointers().
  return Guarded(sc, "PersistentPointer", static_cast<void*>(nullptr),
                 [&](SimHost& host) { return host.persistent_pointers_[key]; });
}

void CZ_CALL HostRoutines::SetPersistentPointer(StudyContext* sc, int32_t key, void* address) {
  Guarded(sc, "SetPersistentPointer", 0, [&](SimHost& host) {
    // The old address is overwritten, not freed; a block it pointed to stays the study's to free.
    host.persistent_pointers_[key] = address;
    return 0;
  });
}

// ---- drawings and charts ----

int32_t CZ_CALL HostRoutines::SubmitDrawing(StudyContext* sc, DrawingRecord* record) {
  return Guarded(sc, "SubmitDrawing", 0, [&](SimHost& host) {
    if (record == nullptr) return 0;
    const std::optional<int32_t> number = host.chartbook_.Submit(*record);
    if (!number.has_value()) return 0;
    // Reached only after the chartbook accepted the drawing, so a refused record keeps the number
    // it came with.
    record->DrawingNumber = *number;
    return 1;
  });
}

int32_t CZ_CALL HostRoutines::ReadDrawing(StudyContext* sc, int32_t chart, int32_t number,
                                          DrawingRecord* record) {
  return Guarded(sc, "ReadDrawing", 0, [&](SimHost& host) {
    if (record == nullptr) return 0;
    const StoredDrawing* stored = host.chartbook_.Find(chart, number);
    if (stored == nullptr) return 0;
    // The assignment below overwrites the whole record, buffers included. The study's own buffers
    // are set aside first and put back after it, so that PlaceHeapText finds the blocks they own
    // and can free them. Without this those blocks would leak.
    TextBuffer text = record->Text;
    TextBuffer font_face = record->FontFace;
    *record = stored->record;
    record->Text = text;
    record->FontFace = font_face;
    PlaceHeapText(record->Text, stored->text);
    PlaceHeapText(record->FontFace, stored->font_face);
    return 1;
  });
}

int32_t CZ_CALL HostRoutines::DrawingExists(StudyContext* sc, int32_t chart, int32_t number) {
  return Guarded(sc, "DrawingExists", 0, [&](SimHost& host) {
    return host.chartbook_.Find(chart, number) != nullptr ? 1 : 0;
  });
}

int32_t CZ_CALL HostRoutines::DeleteDrawing(StudyContext* sc, int32_t chart, int32_t number) {
  return Guarded(sc, "DeleteDrawing", 0, [&](SimHost& host) {
    return host.chartbook_.Delete(chart, number, Actor::Study) ? 1 : 0;
  });
}

int32_t CZ_CALL HostRoutines::DeleteAllDrawings(StudyContext* sc, int32_t chart, int32_t shapeKind,
                                                int32_t includeMovable) {
  return Guarded(sc, "DeleteAllDrawings", 0, [&](SimHost& host) {
    // Any non-zero includeMovable counts as yes. A result of 0 means that nothing was removed or
    // that a fault was caught; routine_faults() tells the two apart.
    return host.chartbook_.DeleteAll(chart, shapeKind, includeMovable != 0);
  });
}

int32_t CZ_CALL HostRoutines::ChartExists(StudyContext* sc, int32_t chart,
                                          const char* chartbookText) {
  return Guarded(sc, "ChartExists", 0, [&](SimHost& host) {
    ChartQuery query{chart, std::nullopt};
    if (chartbookText != nullptr) query.chartbook_text = chartbookText;
    // The question is recorded before it is answered, so questions about closed or invalid charts
    // are listed too. A null text stays nullopt, distinct from an empty one.
    host.chart_queries_.push_back(std::move(query));
    return chart > 0 && host.chartbook_.IsOpen(chart) ? 1 : 0;
  });
}

void CZ_CALL HostRoutines::ChartSymbolText(StudyContext* sc, int32_t chart, TextBuffer* text) {
  Guarded(sc, "ChartSymbolText", 0, [&](SimHost& host) {
    if (text != nullptr) PlaceHeapText(*text, host.chartbook_.Symbol(chart));
    return 0;
  });
}

// ---- fills and orders ----

int32_t CZ_CALL HostRoutines::FillCount(StudyContext* sc) {
  return Guarded(sc, "FillCount", 0,
                 [&](SimHost& host) { return static_cast<int32_t>(host.fills_.size()); });
}

int32_t CZ_CALL HostRoutines::ReadFill(StudyContext* sc, int32_t index, FillRecord* record) {
  return Guarded(sc, "ReadFill", 0, [&](SimHost& host) {
    // With 3 fills the indexes 0 to 2 pass, while -1 and 3 give 0 and leave the record untouched.
    if (record == nullptr || index < 0 || static_cast<size_t>(index) >= host.fills_.size()) {
      return 0;
    }
    // FillCount still counts a fill marked as failing, so a test can offer 3 fills of which the
    // read of index 1 gives 0.
    if (host.failing_fill_reads_.count(index) != 0) return 0;
    *record = host.fills_[static_cast<size_t>(index)];
    return 1;
  });
}

int32_t CZ_CALL HostRoutines::OrderCount(StudyContext* sc) {
  return Guarded(sc, "OrderCount", 0,
                 [&](SimHost& host) { return static_cast<int32_t>(host.orders_.size()); });
}

int32_t CZ_CALL HostRoutines::ReadOrder(StudyContext* sc, int32_t index, OrderRecord* record) {
  return Guarded(sc, "ReadOrder", 0, [&](SimHost& host) {
    if (record == nullptr || index < 0 || static_cast<size_t>(index) >= host.orders_.size()) {
      return 0;
    }
    if (host.failing_order_reads_.count(index) != 0) return 0;
    const Order& order = host.orders_[static_cast<size_t>(index)];
    // Order keeps std::string texts while the record has buffers the study frees, so the members
    // are copied one by one and each text gets a block of its own.
    PlaceHeapText(record->Text1, order.text1);
    PlaceHeapText(record->Text2, order.text2);
    record->Integer1 = order.integer1;
    record->DateTime = order.date_time;
    record->Integer2 = order.integer2;
    record->Integer3 = order.integer3;
    record->Number1 = order.number1;
    PlaceHeapText(record->Text3, order.text3);
    record->Integer4 = order.integer4;
    return 1;
  });
}

// ---- time zones and the HTTPS transfer ----

DateTimeValue CZ_CALL HostRoutines::ConvertTimeZone(StudyContext* sc, DateTimeValue value,
                                                    const char* timeZoneText) {
  return Guarded(sc, "ConvertTimeZone", value, [&](SimHost& host) {
    if (timeZoneText == nullptr) return value;
    // For example, with the host zone UTC0 and the rule text EST-5, 45359.5 (12:00) is shifted by
    // -18000 seconds to about 45359.2917 (07:00). A nullopt from Convert becomes the unchanged
    // value.
    return host.time_zones_.Convert(value, timeZoneText).value_or(value);
  });
}

int32_t CZ_CALL HostRoutines::StartHttpRequest(StudyContext* sc, const TextBuffer* url) {
  return Guarded(sc, "StartHttpRequest", 0, [&](SimHost& host) {
    if (url == nullptr) return 0;
    // 1 means only that the transport started the request; the study gets the answer later through
    // HttpResponseText.
    return host.transport_->Start(TextOfBuffer(*url)) ? 1 : 0;
  });
}

const char* CZ_CALL HostRoutines::HttpResponseText(StudyContext* sc) {
  return Guarded(sc, "HttpResponseText", static_cast<const char*>(nullptr),
                 [&](SimHost& host) -> const char* {
                   const std::string* answer = host.transport_->Answer();
                   if (answer == nullptr) return nullptr;
                   // The answer is copied, so the study's pointer does not depend on the
                   // transport's string. Adding to the end of a deque leaves its elements in
                   // place, so pointers given earlier in the same call stay valid; a growing
                   // vector could move them.
                   host.handed_texts_.push_back(*answer);
                   return host.handed_texts_.back().c_str();
                 });
}

}  // namespace corvane::sim
