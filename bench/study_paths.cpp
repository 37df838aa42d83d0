// study_paths.cpp - the sessions that lead to each path, the recording of the study's host calls,
// their replay as the baseline, and the check that both leave the same drawings and log lines.
#include "bench/study_paths.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "host/process_heap.h"
#include "host/text_buffer.h"
#include "simhost/heap_text.h"
#include "simhost/http_transport.h"
#include "study/study_entry.h"

namespace corvane::bench {

namespace {

// Setting indexes as the host holds them.
constexpr int32_t kActiveLinesSetting = 1;
constexpr int32_t kCopyChartSetting = 4;
constexpr int32_t kCopyLinesSetting = 5;
constexpr int32_t kCopyZonesSetting = 6;
// Slot keys the sessions plant.
constexpr int32_t kRequestStateSlot = 4;
constexpr int32_t kRequestCounterSlot = 11;
// Taken as a day value like the host's clock: NextTickIsDue compares it with the time of the next
// tick, and the idle path plants a far time here so that no request falls due.
constexpr int32_t kNextRequestTimeSlot = 1;  // the double
constexpr int32_t kTableKeys[] = {1, 2, 3};  // the three tables of 128 whole numbers
// Take reads this many numbers through each table pointer and Restore writes as many back, so the
// count must not exceed what the study allocates for a table.
constexpr int32_t kTableEntries = 128;

constexpr int32_t kCopyChart = 2;
// Times are counted in days, so a second is 1/86400 and the .5 of the session start is 12:00.
constexpr double kSecond = 1.0 / 86400.0;
// 2024-03-08 12:00:01 UTC.
constexpr DateTimeValue kSessionStart = 45359.5 + kSecond;

// 58 zones of both sides, both label forms' numbers, 2,000 characters in all.
std::string FiftyEightZones() {
  std::string answer;
  char record[64];
  for (int i = 0; i < 58; ++i) {
    // Even numbers are buy zones, odd ones sell zones, and the integer division i / 2 gives each
    // pair the same step. For i = 0 the record is "B^80.00^80.50^0^5^40^20:", for i = 1 it is
    // "S^100.50^101.00^0^6^40^27:", and i = 57 gives a low of 100.5 + 0.75 * 28 = 121.50.
    const bool buy = i % 2 == 0;
    const double low = (buy ? 80.0 : 100.5) + 0.75 * (i / 2);
    std::snprintf(record, sizeof record, "%s^%.2f^%.2f^0^%d^%d^%d:", buy ? "B" : "S", low,
                  low + 0.5, 5 + i % 17, 40, 20 + (i * 7) % 75);
    answer += record;
  }
  // Stops the session from being built if an edit of the generator makes the answer longer, so
  // that the paths are not measured with an answer over the limit.
  if (answer.size() > 2047) throw std::logic_error("the 58-zone answer does not fit 2047");
  return answer;
}

// The HTTPS transfer of the benchmark: every request starts, the answer is always visible.
class BenchTransport final : public sim::HttpTransport {
 public:
  bool Start(const std::string& url) override {
    // Check clears the URL and the counter before its one call on each side, then compares them,
    // which shows whether the baseline started the same request as the study.
    last_url_ = url;
    ++starts_;
    return true;
  }
  // The pointer leads into answer_ itself, so it holds as long as the transport lives and answer_
  // is not assigned again. The same text answers every request, whatever its URL.
  const std::string* Answer() const override { return answer_.empty() ? nullptr : &answer_; }
  void BeforeUpdateCall() override {}

  std::string answer_;
  std::string last_url_;
  int64_t starts_ = 0;
};

// ---- the observer of the process heap ----

// Counts the blocks the study allocates while a call is recorded (the host's own allocations
// inside its routines are not the study's) and which of them the host is handed as a text.
class StudyHeapObserver final : public heap::Observer {
 public:
  bool Allow(size_t) override { return true; }
  void Allocated(const void* block, size_t) override {
    // Blocks the host allocates inside its routines never enter live_, so a later Handed or Freed
    // for one of them finds nothing and changes no figure.
    if (in_host_) return;
    ++figures_.study_blocks;
    live_.insert(block);
  }
  void Freed(const void* block) override {
    // Not limited by in_host_: a block of the study counts as gone whoever frees it. Taking the
    // address out of handed_ as well lets a new block at the same address be counted as handed
    // again.
    live_.erase(block);
    handed_.erase(block);
  }

  // Counts each block allocated in the call once, however often it is handed over.
  void Handed(const void* text) {
    // Only the start address of a live study block counts. Literals, texts of the host and
    // pointers into the middle of a block are not in live_ and are passed over.
    if (text == nullptr || live_.count(text) == 0) return;
    if (handed_.insert(text).second) ++figures_.handed_texts;
  }
  HeapFigures Figures() const {
    HeapFigures figures = figures_;
    figures.live_after = static_cast<int64_t>(live_.size());
    return figures;
  }
  bool in_host_ = false;

 private:
  HeapFigures figures_;
  std::set<const void*> live_;
  std::set<const void*> handed_;
};

}  // namespace

// ---- recorded host calls ----

enum class CallKind {
  // A new kind needs a routine in Recording with its line in Install, a case in Replay and a case
  // in StraightLine. If it brings a new field in HostCall, CallDifference must compare that field
  // too, or a stale baseline would go unnoticed.
  Log,
  PersistentInt,
  PersistentDouble,
  PersistentPointer,
  SetPersistentPointer,
  Submit,
  Read,
  Exists,
  Delete,
  DeleteAll,
  ChartExists,
  FillCount,
  ReadFill,
  OrderCount,
  ReadOrder,
  Symbol,
  ConvertTimeZone,
  StartRequest,
  ResponseText,
};

// One struct serves every kind of call, and what a, b and c hold depends on the kind. Log keeps
// showLog in a; Read, Exists and Delete keep the chart in a and the drawing number in b; DeleteAll
// adds includeMovable in c. ReadOrder uses text, font_face and third_text for the record's three
// texts.
struct HostCall {
  CallKind kind = CallKind::Log;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  double value = 0.0;
  void* pointer = nullptr;
  bool null_text = false;       // the call's text argument was null
  bool chartbook_text = false;  // ChartExists was given the host's own ChartbookText
  std::string text;
  std::string font_face;
  // Submit: the record as submitted, its texts pointing at ours. Read: the record as handed to
  // the host to fill.
  DrawingRecord record{};
  FillRecord fill{};    // ReadFill: the record as handed to the host
  OrderRecord order{};  // ReadOrder: the record as handed to the host
  std::string third_text;
};

namespace {

// ---- the dispatch of the hosts' calls ----

enum class Mode { Study, Record, Replay, RecordReplay };

// Dispatch and the recording routines are plain functions that get only the StudyContext, so
// whatever else they need is passed through the one global g_active. Its pointers lead to data of
// the caller, who sets them before the host's UpdateCall. Only one call can run at a time, and
// benches must not be used from several threads.
struct Active {
  Mode mode = Mode::Study;
  std::vector<HostCall>* calls = nullptr;     // Record: filled; Replay: made again
  std::vector<HostCall>* replayed = nullptr;  // RecordReplay: the calls the baseline makes
  void (*straight)(StudyContext*, HostCall*) = nullptr;
  StudyHeapObserver* observer = nullptr;
  StudyContext host{};  // Record: the host's own routines
};
Active g_active;

// A std::string must not be built from a null pointer. The recorders note a null apart from this,
// in null_text, so that the baseline can pass null again and not an empty text.
const char* TextArgument(const char* text) {
  return text != nullptr ? text : "";
}

void Handed(const void* text) {
  if (g_active.observer != nullptr) g_active.observer->Handed(text);
}

// Runs the host's routine as the host's work, not the study's.
template <typename Body>
auto InHost(Body body) {
  // The destructor clears the flag once the host's routine has returned, also when it throws. The
  // flag is not counted, so an InHost inside another would end the outer one early.
  struct Guard {
    Guard() {
      if (g_active.observer != nullptr) g_active.observer->in_host_ = true;
    }
    ~Guard() {
      if (g_active.observer != nullptr) g_active.observer->in_host_ = false;
    }
  } guard;
  return body();
}

// Calls are appended in the order the study makes them. The reference leads into the vector and
// holds only until the next Note, so each recorder fills it in before anything else can be noted.
HostCall& Note(CallKind kind) {
  HostCall& call = g_active.calls->emplace_back();
  call.kind = kind;
  return call;
}

// Each routine stands in for the host's routine of the same name: it notes the arguments first,
// then passes the call on and returns the host's own result. The study therefore takes the same
// way through its code as without recording, and the notes show the arguments as they were before
// the host wrote to them.
struct Recording {
  static void CZ_CALL LogMessage(StudyContext* sc, const char* text, int32_t showLog) {
    HostCall& call = Note(CallKind::Log);
    call.null_text = text == nullptr;
    call.text = TextArgument(text);
    call.a = showLog;
    Handed(text);
    InHost([&] {
      g_active.host.LogMessage(sc, text, showLog);
      return 0;
    });
  }
  static int32_t* CZ_CALL PersistentInt(StudyContext* sc, int32_t key) {
    Note(CallKind::PersistentInt).a = key;
    return InHost([&] { return g_active.host.PersistentInt(sc, key); });
  }
  static double* CZ_CALL PersistentDouble(StudyContext* sc, int32_t key) {
    Note(CallKind::PersistentDouble).a = key;
    return InHost([&] { return g_active.host.PersistentDouble(sc, key); });
  }
  static void* CZ_CALL PersistentPointer(StudyContext* sc, int32_t key) {
    Note(CallKind::PersistentPointer).a = key;
    return InHost([&] { return g_active.host.PersistentPointer(sc, key); });
  }
  static void CZ_CALL SetPersistentPointer(StudyContext* sc, int32_t key, void* address) {
    HostCall& call = Note(CallKind::SetPersistentPointer);
    call.a = key;
    call.pointer = address;
    InHost([&] {
      g_active.host.SetPersistentPointer(sc, key, address);
      return 0;
    });
  }
  static int32_t CZ_CALL SubmitDrawing(StudyContext* sc, DrawingRecord* record) {
    HostCall& call = Note(CallKind::Submit);
    if (record != nullptr) {
      // Copied before the host runs, because the host writes its drawing number into the record.
      // The baseline has to submit the number that the study submitted, not the one it got back.
      call.record = *record;
      // The characters are copied because the record's pointers lead to texts of the study, which
      // it may free after the call. Record later points the record at these copies.
      call.text = TextOf(record->Text);
      call.font_face = TextOf(record->FontFace);
      Handed(record->Text.Chars);
      Handed(record->FontFace.Chars);
    } else {
      call.null_text = true;
    }
    return InHost([&] { return g_active.host.SubmitDrawing(sc, record); });
  }
  static int32_t CZ_CALL ReadDrawing(StudyContext* sc, int32_t chart, int32_t number,
                                     DrawingRecord* record) {
    HostCall& call = Note(CallKind::Read);
    call.a = chart;
    call.b = number;
    if (record != nullptr) {
      call.record = *record;
      call.text = TextOf(record->Text);
      call.font_face = TextOf(record->FontFace);
    }
    return InHost([&] { return g_active.host.ReadDrawing(sc, chart, number, record); });
  }
  static int32_t CZ_CALL DrawingExists(StudyContext* sc, int32_t chart, int32_t number) {
    HostCall& call = Note(CallKind::Exists);
    call.a = chart;
    call.b = number;
    return InHost([&] { return g_active.host.DrawingExists(sc, chart, number); });
  }
  static int32_t CZ_CALL DeleteDrawing(StudyContext* sc, int32_t chart, int32_t number) {
    HostCall& call = Note(CallKind::Delete);
    call.a = chart;
    call.b = number;
    return InHost([&] { return g_active.host.DeleteDrawing(sc, chart, number); });
  }
  static int32_t CZ_CALL DeleteAllDrawings(StudyContext* sc, int32_t chart, int32_t shapeKind,
                                           int32_t includeMovable) {
    HostCall& call = Note(CallKind::DeleteAll);
    call.a = chart;
    call.b = shapeKind;
    call.c = includeMovable;
    return InHost(
        [&] { return g_active.host.DeleteAllDrawings(sc, chart, shapeKind, includeMovable); });
  }
  static int32_t CZ_CALL ChartExists(StudyContext* sc, int32_t chart, const char* chartbookText) {
    HostCall& call = Note(CallKind::ChartExists);
    call.a = chart;
    // Compared by address, not by content. If the study passed the host's own text, the baseline
    // must pass the text of its own context, which ChartbookTextOf fetches at replay.
    call.chartbook_text = chartbookText == sc->ChartbookText;
    call.null_text = chartbookText == nullptr;
    call.text = TextArgument(chartbookText);
    return InHost([&] { return g_active.host.ChartExists(sc, chart, chartbookText); });
  }
  static int32_t CZ_CALL FillCount(StudyContext* sc) {
    Note(CallKind::FillCount);
    return InHost([&] { return g_active.host.FillCount(sc); });
  }
  static int32_t CZ_CALL ReadFill(StudyContext* sc, int32_t index, FillRecord* record) {
    HostCall& call = Note(CallKind::ReadFill);
    call.a = index;
    if (record != nullptr) call.fill = *record;
    return InHost([&] { return g_active.host.ReadFill(sc, index, record); });
  }
  static int32_t CZ_CALL OrderCount(StudyContext* sc) {
    Note(CallKind::OrderCount);
    return InHost([&] { return g_active.host.OrderCount(sc); });
  }
  static int32_t CZ_CALL ReadOrder(StudyContext* sc, int32_t index, OrderRecord* record) {
    HostCall& call = Note(CallKind::ReadOrder);
    call.a = index;
    if (record != nullptr) {
      call.order = *record;
      call.text = TextOf(record->Text1);
      call.font_face = TextOf(record->Text2);
      call.third_text = TextOf(record->Text3);
    }
    return InHost([&] { return g_active.host.ReadOrder(sc, index, record); });
  }
  static void CZ_CALL ChartSymbolText(StudyContext* sc, int32_t chart, TextBuffer* text) {
    Note(CallKind::Symbol).a = chart;
    InHost([&] {
      g_active.host.ChartSymbolText(sc, chart, text);
      return 0;
    });
  }
  static DateTimeValue CZ_CALL ConvertTimeZone(StudyContext* sc, DateTimeValue value,
                                               const char* timeZoneText) {
    HostCall& call = Note(CallKind::ConvertTimeZone);
    call.value = value;
    call.null_text = timeZoneText == nullptr;
    call.text = TextArgument(timeZoneText);
    Handed(timeZoneText);
    return InHost([&] { return g_active.host.ConvertTimeZone(sc, value, timeZoneText); });
  }
  static int32_t CZ_CALL StartHttpRequest(StudyContext* sc, const TextBuffer* url) {
    HostCall& call = Note(CallKind::StartRequest);
    call.null_text = url == nullptr;
    if (url != nullptr) {
      call.text = TextOf(*url);
      Handed(url->Chars);
    }
    return InHost([&] { return g_active.host.StartHttpRequest(sc, url); });
  }
  static const char* CZ_CALL HttpResponseText(StudyContext* sc) {
    Note(CallKind::ResponseText);
    return InHost([&] { return g_active.host.HttpResponseText(sc); });
  }

  static void Install(StudyContext& sc) {
    // The whole context is saved before the first routine is replaced, since each recorder calls
    // the real one through g_active.host. The context must still hold the host's own routines
    // here; otherwise the saved ones would be the recorders, and each would call itself without
    // end. A host routine not replaced below is called directly and leaves no trace in the
    // recorded calls.
    g_active.host = sc;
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
};

// A text of the baseline's own that the host may read but must not free.
TextBuffer Borrowed(const std::string& text) {
  TextBuffer buffer;
  buffer.Chars = text.c_str();
  // With Owned at 0, Release leaves the characters alone. The buffer only points into the string,
  // so the string must outlive it and must not be changed or moved meanwhile.
  buffer.Owned = 0;
  buffer.Changed = 1;
  buffer.EmptyText = kSharedEmptyText;
  return buffer;
}

// Frees what the host placed in a text of the baseline, as the study must.
void Release(TextBuffer& buffer) {
  if (buffer.Owned != 0 && buffer.Chars != nullptr) heap::Free(buffer.Chars);
  buffer = MakeTextBuffer();
}

// ---- the baseline's host calls ----
//
// One routine per kind of call, with what the study must do around it (a record to fill, the
// texts the host places in it freed), and nothing else.

inline void Submit(StudyContext* sc, HostCall& call) {
  // The same recorded call is submitted again on every run. If the study submitted number 0 and
  // the host wrote 17, the next run would submit 17 without this. VerifyStraight also needs the
  // old number back, as it compares the recorded calls after they have been used.
  const int32_t number = call.record.DrawingNumber;
  sc->SubmitDrawing(sc, call.null_text ? nullptr : &call.record);
  call.record.DrawingNumber = number;  // the host wrote its number back
}

// The records the host fills are handed to it as the study handed them (a copy of the recorded
// record, its texts empty), and the texts it places in them are freed.
inline void ReadDrawing(StudyContext* sc, const HostCall& call) {
  // A fresh copy for each run: the host writes into the record it is given, while the recorded one
  // must stay as it was for the runs that follow.
  DrawingRecord record;
  std::memcpy(&record, &call.record, sizeof record);
  sc->ReadDrawing(sc, call.a, call.b, &record);
  Release(record.Text);
  Release(record.FontFace);
}

inline void ReadFill(StudyContext* sc, const HostCall& call) {
  FillRecord fill = call.fill;
  sc->ReadFill(sc, call.a, &fill);
}

inline void ReadOrder(StudyContext* sc, const HostCall& call) {
  OrderRecord order = call.order;
  sc->ReadOrder(sc, call.a, &order);
  Release(order.Text1);
  Release(order.Text2);
  Release(order.Text3);
}

inline void ChartSymbol(StudyContext* sc, int32_t chart) {
  TextBuffer text = MakeTextBuffer();
  sc->ChartSymbolText(sc, chart, &text);
  Release(text);
}

inline const char* TextOfCall(const HostCall& call) {
  return call.null_text ? nullptr : call.text.c_str();
}

inline const char* ChartbookTextOf(StudyContext* sc, const HostCall& call) {
  return call.chartbook_text ? sc->ChartbookText : TextOfCall(call);
}

inline void StartRequest(StudyContext* sc, const HostCall& call) {
  const TextBuffer url = Borrowed(call.text);
  sc->StartHttpRequest(sc, call.null_text ? nullptr : &url);
}

// The recorded calls made one after another by looking at each: used to check the written-out
// baselines, and in their place while one is stale.
void Replay(StudyContext* sc, std::vector<HostCall>& calls) {
  // The results of the host are not looked at: the sequence is fixed, whatever the host answers.
  // The baseline therefore matches the study only if its session starts from the same state as the
  // study's session did when the calls were recorded.
  for (HostCall& call : calls) {
    switch (call.kind) {
      case CallKind::Log:
        sc->LogMessage(sc, TextOfCall(call), call.a);
        break;
      case CallKind::PersistentInt:
        sc->PersistentInt(sc, call.a);
        break;
      case CallKind::PersistentDouble:
        sc->PersistentDouble(sc, call.a);
        break;
      case CallKind::PersistentPointer:
        sc->PersistentPointer(sc, call.a);
        break;
      case CallKind::SetPersistentPointer:
        sc->SetPersistentPointer(sc, call.a, call.pointer);
        break;
      case CallKind::Submit:
        Submit(sc, call);
        break;
      case CallKind::Read:
        ReadDrawing(sc, call);
        break;
      case CallKind::Exists:
        sc->DrawingExists(sc, call.a, call.b);
        break;
      case CallKind::Delete:
        sc->DeleteDrawing(sc, call.a, call.b);
        break;
      case CallKind::DeleteAll:
        sc->DeleteAllDrawings(sc, call.a, call.b, call.c);
        break;
      case CallKind::ChartExists:
        sc->ChartExists(sc, call.a, ChartbookTextOf(sc, call));
        break;
      case CallKind::FillCount:
        sc->FillCount(sc);
        break;
      case CallKind::ReadFill:
        ReadFill(sc, call);
        break;
      case CallKind::OrderCount:
        sc->OrderCount(sc);
        break;
      case CallKind::ReadOrder:
        ReadOrder(sc, call);
        break;
      case CallKind::Symbol:
        ChartSymbol(sc, call.a);
        break;
      case CallKind::ConvertTimeZone:
        sc->ConvertTimeZone(sc, call.value, TextOfCall(call));
        break;
      case CallKind::StartRequest:
        StartRequest(sc, call);
        break;
      case CallKind::ResponseText:
        sc->HttpResponseText(sc);
        break;
    }
  }
}

// The same calls written out as straight-line code, one line per call (--write-baselines): the
// baseline the benchmarks measure, free of any looking at the recorded calls.
std::string StraightLine(const HostCall& call, size_t k) {
  // Whole numbers are written as literals, while texts, records, pointers and times are read from
  // the recorded call at run time. PersistentInt with key 4 becomes "sc->PersistentInt(sc, 4);",
  // and a log call at index 7 with showLog 0 becomes "sc->LogMessage(sc, TextOfCall(c[7]), 0);".
  // Because of the literals, the file has to be written again when a key or a drawing number
  // changes.
  const std::string c = "c[" + std::to_string(k) + "]";
  const std::string a = std::to_string(call.a);
  const std::string b = std::to_string(call.b);
  switch (call.kind) {
    case CallKind::Log:
      return "sc->LogMessage(sc, TextOfCall(" + c + "), " + a + ");";
    case CallKind::PersistentInt:
      return "sc->PersistentInt(sc, " + a + ");";
    case CallKind::PersistentDouble:
      return "sc->PersistentDouble(sc, " + a + ");";
    case CallKind::PersistentPointer:
      return "sc->PersistentPointer(sc, " + a + ");";
    case CallKind::SetPersistentPointer:
      return "sc->SetPersistentPointer(sc, " + a + ", " + c + ".pointer);";
    case CallKind::Submit:
      return "Submit(sc, " + c + ");";
    case CallKind::Read:
      return "ReadDrawing(sc, " + c + ");";
    case CallKind::Exists:
      return "sc->DrawingExists(sc, " + a + ", " + b + ");";
    case CallKind::Delete:
      return "sc->DeleteDrawing(sc, " + a + ", " + b + ");";
    case CallKind::DeleteAll:
      return "sc->DeleteAllDrawings(sc, " + a + ", " + b + ", " + std::to_string(call.c) + ");";
    case CallKind::ChartExists:
      return "sc->ChartExists(sc, " + a + ", ChartbookTextOf(sc, " + c + "));";
    case CallKind::FillCount:
      return "sc->FillCount(sc);";
    case CallKind::ReadFill:
      return "ReadFill(sc, " + c + ");";
    case CallKind::OrderCount:
      return "sc->OrderCount(sc);";
    case CallKind::ReadOrder:
      return "ReadOrder(sc, " + c + ");";
    case CallKind::Symbol:
      return "ChartSymbol(sc, " + a + ");";
    case CallKind::ConvertTimeZone:
      return "sc->ConvertTimeZone(sc, " + c + ".value, TextOfCall(" + c + "));";
    case CallKind::StartRequest:
      return "StartRequest(sc, " + c + ");";
    case CallKind::ResponseText:
      return "sc->HttpResponseText(sc);";
  }
  return "";
}

// The written-out baselines (bench/straight_baselines.inc, made by --write-baselines).
using StraightBaseline = void (*)(StudyContext* sc, HostCall* c);
// The included file defines the table of these entries, and its code calls Submit, ReadDrawing,
// TextOfCall and the other helpers by their plain names. So it has to be included after them and
// inside this namespace.
struct StraightEntry {
  const char* path;
  size_t calls;
  StraightBaseline baseline;
};
#include "bench/straight_baselines.inc"

StraightBaseline FindStraight(const char* path, size_t calls) {
  for (const StraightEntry& entry : kStraightBaselines) {
    // The written code reads the recorded calls by fixed indexes, so it may only run on a list of
    // the length it was written for: code for 12 calls can read c[11], which a list of 11 does not
    // have. An equal count does not prove equal calls; VerifyStraight compares them one by one.
    if (entry.baseline != nullptr && std::strcmp(entry.path, path) == 0 && entry.calls == calls)
      return entry.baseline;
  }
  return nullptr;
}

// The first difference of two recorded call sequences, or "".
std::string CallDifference(const std::vector<HostCall>& a, const std::vector<HostCall>& b) {
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " host calls vs " + std::to_string(b.size());
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // The text buffers hold addresses, which differ between two sessions even when the texts are
    // equal. They are blanked in copies before the bytes are compared, and the characters are
    // compared through text, font_face and third_text.
    DrawingRecord x = a[i].record;
    DrawingRecord y = b[i].record;
    x.Text = y.Text = TextBuffer{};
    x.FontFace = y.FontFace = TextBuffer{};
    OrderRecord p = a[i].order;
    OrderRecord q = b[i].order;
    p.Text1 = q.Text1 = p.Text2 = q.Text2 = p.Text3 = q.Text3 = TextBuffer{};
    // Records and the time value are compared byte by byte, so a NaN equals the same NaN, while
    // 0.0 and -0.0 count as different.
    const bool same =
        std::memcmp(&a[i].fill, &b[i].fill, sizeof(FillRecord)) == 0 &&
        std::memcmp(&p, &q, sizeof(OrderRecord)) == 0 && a[i].third_text == b[i].third_text &&
        a[i].kind == b[i].kind && a[i].a == b[i].a && a[i].b == b[i].b && a[i].c == b[i].c &&
        std::memcmp(&a[i].value, &b[i].value, sizeof(double)) == 0 &&
        a[i].pointer == b[i].pointer && a[i].null_text == b[i].null_text &&
        a[i].chartbook_text == b[i].chartbook_text && a[i].text == b[i].text &&
        a[i].font_face == b[i].font_face && std::memcmp(&x, &y, sizeof(DrawingRecord)) == 0;
    if (!same) return "host call " + std::to_string(i) + " differs";
  }
  return "";
}

// MakeSession gives this routine to both hosts as the study. Study and baseline are thus reached
// through the same UpdateCall and the same switch, and the host's own work around the call weighs
// on both sides of the ratio.
void CZ_CALL Dispatch(StudyContext* sc) {
  switch (g_active.mode) {
    case Mode::Study:
      RunStudy(*sc);
      break;
    case Mode::Record:
      Recording::Install(*sc);
      RunStudy(*sc);
      break;
    case Mode::Replay:
      // Without a written-out baseline, because it is stale or because --interpreted was given,
      // the recorded calls are made by the loop.
      if (g_active.straight != nullptr) {
        g_active.straight(sc, g_active.calls->data());
      } else {
        Replay(sc, *g_active.calls);
      }
      break;
    case Mode::RecordReplay:
      // With the recorders installed, the calls of the straight code are noted in calls while it
      // reads its arguments from replayed. The two must be different vectors, as Note may move the
      // elements of the one it appends to.
      Recording::Install(*sc);
      g_active.straight(sc, g_active.replayed->data());
      break;
  }
}

}  // namespace

// ---- sessions ----

const std::vector<PathInfo>& AllPaths() {
  // The name becomes a function name in the written-out baselines and also the key by which
  // FindStraight looks them up, so it must be a valid C++ identifier and unique. Renaming a path
  // means writing the baselines again. The title is only printed.
  static const std::vector<PathInfo> paths = {
      {PathId::GateFail, "gate_fail", "call that fails the tick gate"},
      {PathId::IdleTick, "idle_tick", "idle processed tick"},
      {PathId::Answer58, "answer_58", "answer of 58 zones"},
      {PathId::Answer58Copies, "answer_58_copies", "58 zones, copy chart and six lines a side"},
      {PathId::ZoneRequest, "zone_request", "zone data request, six lines a side"},
      {PathId::TradeReport25, "trade_report_25", "trade report of 25 fills"},
  };
  return paths;
}

struct PathBench::Session {
  std::shared_ptr<BenchTransport> transport = std::make_shared<BenchTransport>();
  std::unique_ptr<sim::SimHost> host;
  Mode mode = Mode::Study;

  void Call() {
    // The mode holds just for this one call. Calls the host makes in between, such as the defaults
    // call and the last call, run the study.
    g_active.mode = mode;
    host->UpdateCall();
    g_active.mode = Mode::Study;
  }
  void Tick() {
    host->AdvanceSeconds(1.0);
    Call();
  }
  bool NextTickIsDue() {
    // Due means that the next tick falls a full second or more after the stored time. With
    // 12:00:05 stored, the difference is 0 at 12:00:04, so not yet, and one second at 12:00:05, so
    // due. The half second in between absorbs the rounding of day fractions.
    const DateTimeValue next_now = host->now() + kSecond;
    return next_now - host->PersistentDouble(kNextRequestTimeSlot) > 0.5 * kSecond;
  }
  void TickUpToDue() {
    // Stops one tick short: the tick that starts the request is left to the caller, who can plant
    // the request counter before it.
    for (int i = 0; i < 100 && !NextTickIsDue(); ++i) Tick();
    if (!NextTickIsDue()) throw std::logic_error("no request falls due");
  }
  size_t ZoneAnswersHandled() const {
    size_t handled = 0;
    for (const sim::LogLine& line : host->log()) {
      if (line.text.rfind("ZONE DATA RESPONSE:", 0) == 0) ++handled;
    }
    return handled;
  }
};

// The pointers are saved as addresses and the tables behind them as contents. A snapshot therefore
// fits only the session it was taken from, and only while the study keeps those blocks.
struct PathBench::Snapshot {
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, double> doubles;
  std::map<int32_t, void*> pointers;
  std::vector<std::vector<int32_t>> tables;
  sim::Chartbook chartbook;
  DateTimeValue now = 0.0;
};

std::unique_ptr<PathBench::Session> PathBench::MakeSession() {
  auto session = std::make_unique<Session>();
  sim::SimHostOptions options;
  options.transport = session->transport;
  session->host = std::make_unique<sim::SimHost>(&Dispatch, options);
  sim::SimHost& host = *session->host;
  host.SetNow(kSessionStart);
  std::vector<sim::Bar> bars;
  // Ten daily bars whose second number rises from 91 to 100; the last falls on 45359, the day of
  // the session start.
  for (int i = 0; i < 10; ++i) bars.push_back({45350.0 + i, 100.0f - static_cast<float>(9 - i)});
  host.SetBars(bars);
  host.DefaultsCall();
  if (info_.id == PathId::Answer58Copies || info_.id == PathId::ZoneRequest) {
    // Changed after the defaults call, so 6 stands whatever that call sets.
    host.ChangeSettingInteger(kActiveLinesSetting, 6);
  }
  if (info_.id == PathId::Answer58Copies) {
    host.OpenChart(kCopyChart, "XYZ");
    host.ChangeSettingInteger(kCopyChartSetting, kCopyChart);
    host.ChangeSettingYesNo(kCopyLinesSetting, true);
    host.ChangeSettingYesNo(kCopyZonesSetting, true);
  }
  session->transport->answer_ = FiftyEightZones();

  // The first run, then up to the first answer handled and back to idle: the chart shows the
  // lines and 58 zones.
  session->Call();
  for (int i = 0; i < 40 && session->ZoneAnswersHandled() == 0; ++i) session->Tick();
  if (session->ZoneAnswersHandled() != 1) throw std::logic_error("no zone answer was handled");
  session->Tick();

  switch (info_.id) {
    case PathId::GateFail:
      break;  // the next call at the same time fails the gate
    case PathId::IdleTick:
      // This path is never restored: each run moves the clock on by one second. A million days
      // ahead leaves room for about 86 billion runs before a request could fall due.
      host.PersistentDouble(kNextRequestTimeSlot) = host.now() + 1.0e6;  // never due
      break;
    case PathId::Answer58:
    case PathId::Answer58Copies:
      // A zone data request is open; the next tick handles its answer and replaces the zones.
      session->TickUpToDue();
      host.PersistentInt(kRequestCounterSlot) = 2;
      session->Tick();
      // Makes sure the due tick left a request open. Otherwise the measured call would take
      // another path than the handling of an answer.
      if (host.PersistentInt(kRequestStateSlot) != 1) throw std::logic_error("no open request");
      // The clock is moved on before the snapshot is taken, so every restored run starts in a new
      // second and gets through the tick gate.
      host.AdvanceSeconds(1.0);
      break;
    case PathId::ZoneRequest:
      session->TickUpToDue();
      host.PersistentInt(kRequestCounterSlot) = 2;  // the due tick makes it 3: a zone request
      host.AdvanceSeconds(1.0);
      break;
    case PathId::TradeReport25: {
      for (int i = 0; i < 25; ++i) {
        // Fills of 8 March 2024 from 20:05:09 UTC on, one a minute, each with its order.
        const DateTimeValue at = 45359.0 + (20.0 * 3600 + 5 * 60 + 9 + 60 * i) * kSecond;
        // The numbers vary so that the fills are not all alike: Integer1 alternates between 1 and
        // 2, Number1 climbs from 98.50 to 98.5 + 0.25 * 24 = 104.50, and Number2 goes round 1, 2,
        // 3. The times run from 20:05:09 to 20:29:09.
        FillRecord fill{};
        fill.DateTime = at;
        fill.SecondDateTime = at + kSecond;
        fill.Integer1 = 1 + i % 2;
        fill.Integer2 = 5;
        fill.Integer3 = 2;
        fill.Number1 = 98.5 + 0.25 * i;
        fill.Number2 = 1.0 + i % 3;
        fill.Number3 = 0.25;
        host.AddFill(fill);
        sim::Order order;
        order.text1 = "def";
        order.text2 = "abc";
        order.integer1 = 7;
        order.date_time = at;
        host.AddOrder(order);
      }
      session->TickUpToDue();
      host.PersistentInt(kRequestCounterSlot) = 1;  // the due tick makes it 2: a trade report
      host.AdvanceSeconds(1.0);
      break;
    }
  }
  return session;
}

std::unique_ptr<PathBench::Snapshot> PathBench::Take(Session& session) {
  sim::SimHost& host = *session.host;
  auto snapshot = std::make_unique<Snapshot>();
  for (const auto& [key, value] : host.persistent_ints()) snapshot->ints[key] = value;
  for (const auto& [key, value] : host.persistent_doubles()) snapshot->doubles[key] = value;
  for (const auto& [key, value] : host.persistent_pointers()) snapshot->pointers[key] = value;
  for (int32_t key : kTableKeys) {
    const auto* table = static_cast<const int32_t*>(host.PersistentPointer(key));
    // An entry is added even when the study has no table under the key. The list stays in step
    // with kTableKeys, and Restore passes over the empty entry.
    snapshot->tables.emplace_back();
    if (table != nullptr) snapshot->tables.back().assign(table, table + kTableEntries);
  }
  snapshot->chartbook = host.chartbook();
  snapshot->now = host.now();
  return snapshot;
}

void PathBench::Restore(Session& session, const Snapshot& snapshot) {
  sim::SimHost& host = *session.host;
  for (const auto& [key, value] : snapshot.ints) host.PersistentInt(key) = value;
  for (const auto& [key, value] : snapshot.doubles) host.PersistentDouble(key) = value;
  // The pointers go back before the tables, because the loop below finds each table through its
  // pointer slot. The contents are copied into the study's existing blocks; no block is allocated
  // or replaced.
  for (const auto& [key, value] : snapshot.pointers) host.PersistentPointer(key) = value;
  for (size_t i = 0; i < snapshot.tables.size(); ++i) {
    auto* table = static_cast<int32_t*>(host.PersistentPointer(kTableKeys[i]));
    if (table != nullptr && !snapshot.tables[i].empty()) {
      std::memcpy(table, snapshot.tables[i].data(), kTableEntries * sizeof(int32_t));
    }
  }
  host.chartbook() = snapshot.chartbook;
  // The log is emptied, not put back, so after the next call it holds the lines of that call
  // alone.
  host.ClearLog();
  host.SetNow(snapshot.now);
}

PathBench::PathBench(PathId id, bool interpreted) : interpreted_(interpreted) {
  for (const PathInfo& path : AllPaths()) {
    if (path.id == id) info_ = path;
  }
  // The order of these steps matters. Both sessions are built by the same steps with the study
  // running in each, so they start alike but have their own tables. Record needs the study's
  // snapshot, and VerifyStraight needs the calls that Record leaves in calls_.
  study_ = MakeSession();
  baseline_ = MakeSession();
  baseline_->mode = Mode::Replay;
  study_state_ = Take(*study_);
  baseline_state_ = Take(*baseline_);
  Record();
  VerifyStraight();
}

void PathBench::VerifyStraight() {
  straight_ = FindStraight(info_.name, calls_.size());
  if (straight_ == nullptr) {
    straight_difference_ = "no written-out baseline for these calls";
    return;
  }
  std::vector<HostCall> made;
  Prepare(*baseline_, *baseline_state_);
  g_active.calls = &made;
  g_active.replayed = &calls_;
  g_active.straight = straight_;
  g_active.mode = Mode::RecordReplay;
  // The host is called directly here, since Session::Call would replace RecordReplay with the
  // session's own mode.
  baseline_->host->UpdateCall();
  g_active.mode = Mode::Study;
  g_active.straight = nullptr;
  Restore(*baseline_, *baseline_state_);
  straight_difference_ = CallDifference(calls_, made);
  // A baseline that makes other calls is dropped and the loop takes its place. The difference is
  // kept, and Check reports it.
  if (!straight_difference_.empty()) straight_ = nullptr;
  // Even for --interpreted the written code is compared first, and only then set aside.
  if (interpreted_) straight_ = nullptr;
}

std::string PathBench::WriteStraight() const {
  std::string code = "void " + std::string(info_.name) + "(StudyContext* sc, HostCall* c) {\n";
  // A path whose calls all come out as literals never uses c; this line keeps the compiler from
  // warning about it.
  code += "  (void)c;\n";
  for (size_t k = 0; k < calls_.size(); ++k) code += "  " + StraightLine(calls_[k], k) + "\n";
  code += "}\n";
  return code;
}

size_t PathBench::call_count() const {
  return calls_.size();
}

PathBench::~PathBench() {
  // The study's tables go with its last call.
  study_->mode = Mode::Study;
  study_->host->LastCall();
  // The baseline's tables were also allocated by the study, while MakeSession ran it, so its last
  // call has to reach the study as well. Dispatch goes by g_active.mode, which is back at Study
  // after each call.
  baseline_->mode = Mode::Study;
  baseline_->host->LastCall();
}

void PathBench::Record() {
  StudyHeapObserver observer;
  // The observer is a local object, so the previous one must be back in place before this method
  // returns. The figures are read after that, when nothing can change them any more.
  heap::Observer* previous = heap::SetObserver(&observer);
  g_active.calls = &calls_;
  g_active.observer = &observer;
  Prepare(*study_, *study_state_);
  study_->mode = Mode::Record;
  study_->Call();
  study_->mode = Mode::Study;
  g_active.observer = nullptr;
  heap::SetObserver(previous);
  heap_ = observer.Figures();
  // The texts of the submitted records are the baseline's own from now on.
  for (HostCall& call : calls_) {
    // Only now is calls_ complete. The buffers point into the strings of its elements, and a short
    // string keeps its characters inside the string object, so a vector that grew later would move
    // them and leave the pointers behind. Nothing may be added to calls_ from here on.
    if (call.kind != CallKind::Submit) continue;
    call.record.Text = Borrowed(call.text);
    call.record.FontFace = Borrowed(call.font_face);
  }
  Restore(*study_, *study_state_);
}

void PathBench::Prepare(Session& session, const Snapshot& snapshot) {
  // Decides what has to be undone between two runs. Putting back a whole snapshot copies the
  // chartbook and the tables, far more than a call should be charged with, so the callers in
  // bench_main keep this step out of the measurement for the paths that restore.
  switch (info_.id) {
    case PathId::GateFail:
      break;  // the call changes nothing the next one reads
    case PathId::IdleTick:
      session.host->AdvanceSeconds(1.0);  // a new second: the gate passes
      break;
    default:
      Restore(session, snapshot);
      break;
  }
}

void PathBench::PrepareStudy() {
  Prepare(*study_, *study_state_);
}
void PathBench::PrepareBaseline() {
  Prepare(*baseline_, *baseline_state_);
}

void PathBench::CallStudy() {
  // Prepares nothing itself: the caller runs PrepareStudy first, or the call starts from whatever
  // state the previous one left.
  g_active.mode = Mode::Study;
  study_->host->UpdateCall();
}

void PathBench::CallBaseline() {
  g_active.mode = Mode::Replay;
  // Set anew on every call, because g_active is shared by all benches and may still hold the calls
  // and the baseline of another path.
  g_active.calls = &calls_;
  g_active.straight = straight_;
  baseline_->host->UpdateCall();
  g_active.mode = Mode::Study;
}

namespace {

std::string Describe(const sim::StoredDrawing& drawing) {
  const DrawingRecord& r = drawing.record;
  char text[160];
  // A long label is cut at the end of the buffer, which affects only the message and not the
  // comparison.
  std::snprintf(text, sizeof text, "chart %d number %d shape %d \"%s\"", r.TargetChart,
                r.DrawingNumber, r.ShapeKind, drawing.text.c_str());
  return text;
}

// The first difference of the two hosts' drawings and log, or "".
std::string Difference(const sim::SimHost& study, const sim::SimHost& baseline) {
  for (int32_t chart : {study.chart_number(), kCopyChart}) {
    const auto& a = study.Drawings(chart);
    const auto& b = baseline.Drawings(chart);
    // Equal sizes are checked first, so the loop can move both iterators together and test only
    // one of them for the end.
    if (a.size() != b.size()) {
      return "chart " + std::to_string(chart) + ": " + std::to_string(a.size()) + " drawings vs " +
             std::to_string(b.size());
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      const bool same =
          i->first == j->first && i->second.text == j->second.text &&
          i->second.font_face == j->second.font_face &&
          std::memcmp(&i->second.record, &j->second.record, sizeof(DrawingRecord)) == 0;
      if (!same) return Describe(i->second) + " vs " + Describe(j->second);
    }
  }
  const auto& a = study.log();
  const auto& b = baseline.log();
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " log lines vs " + std::to_string(b.size());
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // Lines that differ only in show_log are reported too; the message then shows the same text
    // twice.
    if (a[i].text != b[i].text || a[i].show_log != b[i].show_log) {
      return "log line " + std::to_string(i) + ": \"" + a[i].text + "\" vs \"" + b[i].text + "\"";
    }
  }
  return "";
}

}  // namespace

CheckResult PathBench::Check() {
  Restore(*study_, *study_state_);
  Restore(*baseline_, *baseline_state_);
  // The restored clock of this path stands at its last processed tick, so it needs a new second to
  // pass the gate. The other paths either carry that second in their snapshot or, like the failing
  // gate, must not have it.
  if (info_.id == PathId::IdleTick) {
    study_->host->AdvanceSeconds(1.0);
    baseline_->host->AdvanceSeconds(1.0);
  }
  for (Session* session : {study_.get(), baseline_.get()}) {
    // Building the sessions has already started requests, so both sides are cleared to leave only
    // those of the call checked here.
    session->transport->starts_ = 0;
    session->transport->last_url_.clear();
  }
  CallStudy();
  CallBaseline();
  CheckResult result;
  result.difference = Difference(*study_->host, *baseline_->host);
  if (result.difference.empty() &&
      study_->transport->last_url_ != baseline_->transport->last_url_) {
    result.difference = "request URL \"" + study_->transport->last_url_ + "\" vs \"" +
                        baseline_->transport->last_url_ + "\"";
  }
  if (result.difference.empty() && study_->transport->starts_ != baseline_->transport->starts_) {
    result.difference = "requests started differ";
  }
  // The loop may well have left the same drawings and log lines. The check still fails, because
  // the time measured would be that of the loop and not of straight-line code. With --interpreted
  // the loop is what was asked for.
  if (result.difference.empty() && straight_ == nullptr && !interpreted_) {
    result.difference = "the written-out baseline does not make the study's calls (" +
                        straight_difference_ +
                        "): corvane_bench --write-baselines bench/straight_baselines.inc";
  }
  result.same = result.difference.empty();
  result.log_lines = study_->host->log().size();
  result.drawings = study_->host->Drawings(study_->host->chart_number()).size() +
                    study_->host->Drawings(kCopyChart).size();
  // Taken from the recording made in the constructor; the call above ran without the recorders.
  result.host_calls = calls_.size();
  // Both sessions go back to their snapshots, so the bench can be measured or checked again
  // afterwards.
  Restore(*study_, *study_state_);
  Restore(*baseline_, *baseline_state_);
  return result;
}

}  // namespace corvane::bench
