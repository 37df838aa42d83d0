// heap_boundary_check.cpp - the Windows program that shows text blocks crossing the boundary
// in both directions on the process heap, with the study library loaded as corvane-host loads
// it (LoadLibrary and its three exports). It runs under wine from the Linux build's tests
// (tests/windows/CMakeLists.txt) and prints one line per check, then "N passed, N failed".
//
// The stand-in host and the library each carry their own copy of the heap module
// (src/host/process_heap.cpp), so the host's observer below sees only the host's own
// allocations and frees. What the library allocates and frees shows in the process heap
// itself, walked with HeapWalk:
//  - library to host: StudyName, StudyDescription, the setting names and the setting texts the
//    defaults call writes are busy process-heap blocks the host never allocated; the host frees
//    them (its observer counts them as frees of blocks it did not allocate) and they leave the
//    heap;
//  - host to library: every text ChartSymbolText, ReadDrawing and ReadOrder place in the
//    study's records, and the setting texts the user gave, are host blocks the host never frees;
//    the library frees them, so that after the last call and the host's end the process heap
//    holds exactly the blocks it held before the session.
// HeapValidate checks the whole heap after every call.
//
// Usage: heap_boundary_check.exe DLL [--freed-blocks-kept]
// The option is for a run under wine's heap checking (WINEDEBUG=warn+heap), which reports a
// bad free or a damaged block in its debug output and keeps freed blocks back: the checks that
// a block has left the heap are then skipped.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/process_heap.h"
#include "simhost/scripted_transport.h"
#include "simhost/sim_host.h"
#include "simhost/study_library.h"
#include "simhost/time_zone.h"

namespace {

using corvane::sim::ScriptedTransport;
using corvane::sim::SimHost;

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const std::string& what) {
  (ok ? g_passed : g_failed)++;
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
}

// False under wine's heap checking (WINEDEBUG=warn+heap), which keeps freed blocks back as busy
// ones for a while: a walk of the heap then cannot tell whether a block was freed.
bool g_walk_sees_frees = true;

// A check that a block has left the heap.
void CheckGone(bool ok, const std::string& what) {
  if (!g_walk_sees_frees) {
    std::printf("skip %s (freed blocks are kept back)\n", what.c_str());
    return;
  }
  Check(ok, what);
}

// The busy blocks of the process heap, by their user address.
std::set<const void*> ProcessHeapBlocks() {
  std::set<const void*> blocks;
  HANDLE heap = GetProcessHeap();
  if (!HeapLock(heap)) return blocks;
  PROCESS_HEAP_ENTRY entry{};
  entry.lpData = nullptr;
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) blocks.insert(entry.lpData);
  }
  HeapUnlock(heap);
  return blocks;
}

bool HeapIsValid() {
  return HeapValidate(GetProcessHeap(), 0, nullptr) != 0;
}

// The host's side of the heap module: every block the host allocates and frees.
class HostHeapObserver final : public corvane::heap::Observer {
 public:
  bool Allow(size_t) override { return true; }
  void Allocated(const void* block, size_t) override {
    live_.insert(block);
    ++allocations_;
  }
  void Freed(const void* block) override {
    if (live_.erase(block) == 0) {
      foreign_.push_back(block);
    } else {
      ++own_frees_;
    }
  }
  bool Allocated(const void* block) const { return live_.count(block) != 0; }
  // Frees of blocks the host did not allocate, in order.
  const std::vector<const void*>& foreign_frees() const { return foreign_; }
  // The host gives the block to the study, which frees it.
  void HandOver(const void* block) {
    if (live_.erase(block) != 0) ++handed_over_;
  }
  size_t live() const { return live_.size(); }
  size_t allocations() const { return allocations_; }
  size_t own_frees() const { return own_frees_; }
  size_t handed_over() const { return handed_over_; }

 private:
  std::set<const void*> live_;
  std::vector<const void*> foreign_;
  size_t allocations_ = 0;
  size_t own_frees_ = 0;
  size_t handed_over_ = 0;
};

HostHeapObserver g_observer;

// ---- what the host's routines place in the study's records ----

struct HandedText {
  const char* routine;
  const void* block;
};

std::vector<HandedText> g_handed;
int g_bad_handed = 0;  // handed texts that were no host block on the process heap
std::map<std::string, int> g_handed_count;

void NoteHanded(const char* routine, const TextBuffer& text) {
  if (text.Owned == 0 || text.Chars == nullptr) return;
  g_handed.push_back({routine, text.Chars});
  ++g_handed_count[routine];
  if (!g_observer.Allocated(text.Chars) || ProcessHeapBlocks().count(text.Chars) == 0) {
    ++g_bad_handed;
  }
  g_observer.HandOver(text.Chars);
}

// The host's observer: the texts ReadDrawing, ReadOrder and ChartSymbolText placed.
class HandedTexts final : public corvane::sim::HostObserver {
 public:
  void After(const corvane::sim::RoutineCall& call) override {
    using corvane::sim::HostRoutine;
    if (call.routine == HostRoutine::ReadDrawing && call.result != 0) {
      NoteHanded("ReadDrawing", call.drawing->Text);
      NoteHanded("ReadDrawing", call.drawing->FontFace);
    } else if (call.routine == HostRoutine::ReadOrder && call.result != 0) {
      NoteHanded("ReadOrder", call.order->Text1);
      NoteHanded("ReadOrder", call.order->Text2);
      NoteHanded("ReadOrder", call.order->Text3);
    } else if (call.routine == HostRoutine::ChartSymbolText) {
      NoteHanded("ChartSymbolText", *call.symbol);
    }
  }
};

int g_calls = 0;
int g_invalid_after_call = 0;

// One call of the study, and the heap checked after it.
void Call(SimHost& host, void (SimHost::*call)()) {
  (host.*call)();
  ++g_calls;
  if (!HeapIsValid()) ++g_invalid_after_call;
}

// The texts in the host's records that the library wrote (a defaults call): the study's name
// and description, the setting names and the setting texts the user has not replaced.
std::vector<const void*> LibraryTexts(SimHost& host) {
  std::vector<const void*> blocks;
  const auto add = [&](const void* block) {
    if (block != nullptr && !g_observer.Allocated(block)) blocks.push_back(block);
  };
  const StudyContext& sc = host.context();
  if (sc.StudyName.Owned != 0) add(sc.StudyName.Chars);
  if (sc.StudyDescription.Owned != 0) add(sc.StudyDescription.Chars);
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    const StudyInput& input = host.Setting(i);
    if (input.InputName.Owned != 0) add(input.InputName.Chars);
    if (input.InputType == InputTypeText && input.InputValue.Text.Owned != 0) {
      add(input.InputValue.Text.Chars);
    }
  }
  return blocks;
}

void Run(const std::string& library_path) {
  const corvane::sim::StudyLibrary library(library_path);
  // The first output may leave blocks of the system's own on the heap: it comes first.
  std::printf("library %s: %s, version %d\n", library_path.c_str(), library.Name().c_str(),
              static_cast<int>(library.Version()));
  std::fflush(stdout);
  const std::set<const void*> before_session = ProcessHeapBlocks();
  std::printf("process heap: %zu busy blocks before the session\n", before_session.size());
  corvane::heap::SetObserver(&g_observer);
  std::vector<const void*> library_blocks;
  size_t library_text_frees = 0;
  std::set<const void*> after_host;
  {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->Queue(ScriptedTransport::Reply::Answer("B^99.00^98.00^0^12^20^60:"));
    transport->SetDefaultReply(ScriptedTransport::Reply::Answer("T^0^1:"));
    corvane::sim::SimHostOptions options;
    options.transport = transport;
    options.symbol = "XYZ";
    SimHost host(library.study(), options);
    HandedTexts handed;
    host.SetObserver(&handed,
                     {corvane::sim::HostRoutine::ReadDrawing, corvane::sim::HostRoutine::ReadOrder,
                      corvane::sim::HostRoutine::ChartSymbolText});
    host.OpenChart(2, "XYZ copy");
    std::vector<corvane::sim::Bar> bars;
    for (int i = 0; i < 30; ++i) {
      bars.push_back(
          {corvane::sim::MakeDateTime(2024, 2, 1) + i, 100.0f + static_cast<float>(i % 5) * 0.25f});
    }
    host.SetBars(bars);

    Call(host, &SimHost::DefaultsCall);
    library_blocks = LibraryTexts(host);
    const std::set<const void*> now = ProcessHeapBlocks();
    size_t on_heap = 0;
    for (const void* block : library_blocks) on_heap += now.count(block);
    Check(g_observer.allocations() == 0 && library_blocks.size() == 19,
          "the defaults call gives the host 19 text blocks it did not allocate (name, "
          "description, 16 setting names, the version text): " +
              std::to_string(library_blocks.size()));
    Check(on_heap == library_blocks.size(),
          "each is a busy block of the process heap (" + std::to_string(on_heap) + ")");

    // The user's settings; the password is a host block from now on.
    host.ChangeSettingText(14, "pass word&1");
    host.ChangeSettingInteger(4, 2);   // copy to chart 2
    host.ChangeSettingYesNo(5, true);  // copy lines
    host.ChangeSettingYesNo(6, true);  // copy zones

    // Update calls: lines, a zone data request and its zones, a fill reported with its order.
    const double start = corvane::sim::MakeDateTime(2024, 3, 8, 12, 0, 1);
    for (int second = 0; second < 60; ++second) {
      host.SetNow(start + second / 86400.0);
      if (second == 3) {
        corvane::sim::Order order;
        order.text1 = "XYZ";
        order.text2 = "BUY";
        order.text3 = "third";
        order.integer1 = 7;
        order.date_time = host.now();
        host.AddOrder(order);
        FillRecord fill{};
        fill.DateTime = host.now();
        fill.SecondDateTime = host.now();
        fill.Integer1 = 1;
        fill.Number1 = 100.25;
        host.AddFill(fill);
      }
      Call(host, &SimHost::UpdateCall);
    }
    for (const char* routine : {"ChartSymbolText", "ReadDrawing", "ReadOrder"}) {
      Check(g_handed_count[routine] > 0, std::string(routine) + " handed the study " +
                                             std::to_string(g_handed_count[routine]) +
                                             " host text blocks");
    }
    Check(g_bad_handed == 0, "every handed text was a busy process-heap block of the host");

    // A defaults call: the study frees the text the host placed in the password setting and
    // writes its own copy of the password (kept in the study's text area) again.
    const std::set<const void*> host_setting_texts = [&] {
      std::set<const void*> texts;
      for (int32_t i = 0; i < host.setting_count(); ++i) {
        const StudyInput& input = host.Setting(i);
        if (input.InputType == InputTypeText && input.InputValue.Text.Owned != 0 &&
            g_observer.Allocated(input.InputValue.Text.Chars)) {
          texts.insert(input.InputValue.Text.Chars);
        }
      }
      return texts;
    }();
    Check(host_setting_texts.size() == 1, "the user's password is a host block in its setting");
    for (const void* block : host_setting_texts) g_observer.HandOver(block);
    Call(host, &SimHost::DefaultsCall);
    const StudyInput& password = host.Setting(14);
    const void* library_password = password.InputValue.Text.Chars;
    Check(host.SettingText(14).value_or("") == "pass word&1" &&
              !g_observer.Allocated(library_password) &&
              ProcessHeapBlocks().count(library_password) != 0,
          "after the defaults call the password is a process-heap block of the library");

    // The user changes the password: the host frees the library's block.
    const size_t foreign_before = g_observer.foreign_frees().size();
    host.ChangeSettingText(14, "second pass");
    Check(g_observer.foreign_frees().size() == foreign_before + 1 &&
              g_observer.foreign_frees().back() == library_password,
          "the host freed the library's password block when the user changed it");
    for (int second = 60; second < 70; ++second) {
      host.SetNow(start + second / 86400.0);
      Call(host, &SimHost::UpdateCall);
    }
    library_blocks = LibraryTexts(host);

    Call(host, &SimHost::LastCall);
    Check(host.Drawings(1).empty() && host.Drawings(2).empty(),
          "the last call removed the study's drawings");
    Check(host.routine_faults().empty(), "no host routine caught an exception");
    library_text_frees = g_observer.foreign_frees().size();
  }
  // The host is gone: it freed every library text its records held.
  const std::set<const void*> freed(g_observer.foreign_frees().begin(),
                                    g_observer.foreign_frees().end());
  size_t freed_library_blocks = 0;
  for (const void* block : library_blocks) freed_library_blocks += freed.count(block);
  Check(freed_library_blocks == library_blocks.size(),
        "the host freed the " + std::to_string(library_blocks.size()) +
            " library texts of its records (" +
            std::to_string(g_observer.foreign_frees().size() - library_text_frees) +
            " at its end)");
  after_host = ProcessHeapBlocks();
  corvane::heap::SetObserver(nullptr);

  size_t host_blocks_left = 0;
  for (const HandedText& text : g_handed) {
    if (after_host.count(text.block) != 0 && before_session.count(text.block) == 0) {
      ++host_blocks_left;
    }
  }
  CheckGone(host_blocks_left == 0,
            "none of the " + std::to_string(g_handed.size()) +
                " texts the host handed the study is left on the heap: the study freed them");
  Check(g_observer.live() == 0,
        "every block the host allocated (" + std::to_string(g_observer.allocations()) +
            ") it freed itself (" + std::to_string(g_observer.own_frees()) +
            ") or gave the study (" + std::to_string(g_observer.handed_over()) + ")");
  Check(g_invalid_after_call == 0, "HeapValidate found the process heap sound after each of " +
                                       std::to_string(g_calls) + " calls");
  Check(HeapIsValid(), "HeapValidate finds the process heap sound at the end");
  std::printf("process heap: %zu busy blocks after the session\n", after_host.size());
  CheckGone(after_host == before_session,
            "the process heap holds exactly the blocks it held before the session (" +
                std::to_string(before_session.size()) + " before, " +
                std::to_string(after_host.size()) + " after)");
  if (g_walk_sees_frees && after_host != before_session) {
    int shown = 0;
    for (const void* block : after_host) {
      if (before_session.count(block) == 0 && shown++ < 10) {
        std::printf("       left on the heap: %p \"%.40s\"\n", block,
                    static_cast<const char*>(block));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool kept = argc == 3 && std::strcmp(argv[2], "--freed-blocks-kept") == 0;
  if (argc != 2 && !kept) {
    std::fprintf(stderr, "usage: heap_boundary_check DLL [--freed-blocks-kept]\n");
    return 2;
  }
  g_walk_sees_frees = !kept;
  try {
    Run(argv[1]);
  } catch (const std::exception& error) {
    std::printf("FAIL %s\n", error.what());
    ++g_failed;
  }
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
