// session_watch.h - a session of the linked study on the stand-in host in which every call of the
// study is watched, for the fuzzers, the replay of their corpora and the allocation-fault sweep.
//
// After every call the watch checks three invariants and keeps the first one broken:
//  - no heap block outlives the call unless the host's records or the study's slots hold it (a
//    setting's text or name, the study's name and description, one of the three tables);
//  - every copy the study added to its copy chart (a chart other than its own) and that the chart
//    still holds is recorded in the copy registry of that chart;
//  - the level lines stand where they were made or where the user last dragged them (a first run
//    that follows a failed one may place them anew, as the first run always does).
// The session can be reset to a fresh study on the same host, which is much cheaper than building
// a new host for every input of a fuzzer.
//
// Test support; changed by whoever maintains the study's robustness tests.
#ifndef CORVANE_TESTS_SUPPORT_SESSION_WATCH_H
#define CORVANE_TESTS_SUPPORT_SESSION_WATCH_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "simhost/http_transport.h"
#include "simhost/sim_host.h"
#include "study/study_entry.h"
#include "support/heap_tracker.h"

namespace corvane::testing {

// A transport whose replies a test or a fuzzer plans and which forgets everything on Reset.
class PlannedTransport final : public sim::HttpTransport {
 public:
  enum class Kind { Answer, Late, Never, Refuse };
  struct Reply {
    Kind kind = Kind::Never;
    std::string text;
    int32_t delay = 0;  // update calls after the first one that a Late answer stays hidden
  };

  void Plan(Reply reply) { plan_.push_back(std::move(reply)); }
  void SetDefault(Reply reply) { default_ = std::move(reply); }
  void Reset() {
    plan_.clear();
    default_ = Reply{};
    pending_.reset();
    visible_.reset();
    started_ = 0;
  }
  int64_t started() const { return started_; }

  bool Start(const std::string&) override {
    Reply reply = default_;
    if (!plan_.empty()) {
      reply = std::move(plan_.front());
      plan_.pop_front();
    }
    pending_.reset();
    visible_.reset();
    if (reply.kind == Kind::Refuse) return false;
    ++started_;
    if (reply.kind == Kind::Never) return true;
    pending_ = std::move(reply.text);
    calls_until_visible_ = 1 + (reply.kind == Kind::Late ? reply.delay : 0);
    return true;
  }
  const std::string* Answer() const override { return visible_ ? &*visible_ : nullptr; }
  void BeforeUpdateCall() override {
    if (!pending_) return;
    if (--calls_until_visible_ > 0) return;
    visible_ = std::move(pending_);
    pending_.reset();
  }

 private:
  std::deque<Reply> plan_;
  Reply default_;
  std::optional<std::string> pending_;
  int32_t calls_until_visible_ = 0;
  std::optional<std::string> visible_;
  int64_t started_ = 0;
};

// The session's host has the session as its observer for the length of each call it makes, so
// that it sees the copies the study adds.
class WatchedSession final : private sim::HostObserver {
 public:
  static constexpr int32_t kCopyChart = 3;

  explicit WatchedSession(sim::SimHostOptions options = {})
      : options_(options),
        transport_(std::make_shared<PlannedTransport>()),
        host_(&Study, WithTransport(std::move(options), transport_)) {
    PrepareChart();
  }
  ~WatchedSession() {
    Activate();
    ReleaseTables();
  }
  WatchedSession(const WatchedSession&) = delete;
  WatchedSession& operator=(const WatchedSession&) = delete;

  // Makes this session's tracker the heap's observer: with several sessions alive, the one in use
  // must be active, so that it sees every block of its host and its study.
  void Activate() { heap_.Reinstall(); }

  sim::SimHost& host() { return host_; }
  PlannedTransport& transport() { return *transport_; }
  HeapTracker& heap() { return heap_; }

  // The calls of the study, each followed by the checks.
  void Defaults() {
    Run([this] { host_.DefaultsCall(); }, false);
  }
  void Update() {
    Run([this] { host_.UpdateCall(); }, true);
  }
  // The last call also checks that the study released its tables.
  void Last() {
    Run([this] { host_.LastCall(); }, true);
    for (int32_t key = 1; key <= 3 && violation_.empty(); ++key) {
      if (host_.PersistentPointer(key) != nullptr) {
        violation_ = "the last call left table " + std::to_string(key) + " allocated";
      }
    }
  }

  // What the user does between calls.
  void DragLine(bool buy, int32_t index, float price) {
    const int32_t number = host_.PersistentInt((buy ? 30 : 36) + index);
    if (host_.FindDrawing(host_.chart_number(), number) == nullptr) return;
    host_.UserMoveDrawing(host_.chart_number(), number, price);
    line_prices_[number] = price;
  }

  // The first invariant broken, or empty.
  const std::string& violation() const { return violation_; }
  bool ok() const { return violation_.empty(); }

  // What Reset does to the settings: back to the host's blank records (call Defaults() for the
  // study's defaults), or kept as they are (for a driver that sets the same ones every time).
  enum class SettingsOnReset { Blank, Keep };

  // Back to a fresh study on a fresh chart: the study's tables are freed and every slot, drawing,
  // fill, order, log line and planned reply is dropped; the settings as `settings` says.
  void Reset(SettingsOnReset settings = SettingsOnReset::Blank) {
    ReleaseTables();
    for (int32_t key : kIntKeys) host_.PersistentInt(key) = 0;
    host_.PersistentDouble(1) = 0.0;
    if (settings == SettingsOnReset::Blank) {
      for (int32_t i = 0; i < host_.setting_count(); ++i) {
        host_.ChangeSettingInteger(i, 0);
        host_.Setting(i).InputType = 0;
      }
      if (host_.study_text_size() > 0) host_.SetStudyText("");
    }
    host_.chartbook().Clear();
    host_.ClearLog();
    host_.ClearFills();
    host_.ClearOrders();
    for (int32_t index : failing_reads_) {
      host_.SetFillReadFails(index, false);
      host_.SetOrderReadFails(index, false);
    }
    failing_reads_.clear();
    host_.SetHostTimeZone("UTC0");
    host_.SetPriceIndex(0);
    host_.SetChartbookText(std::string("Chartbook 1"));
    transport_->Reset();
    copies_.clear();
    line_prices_.clear();
    violation_.clear();
    PrepareChart();
  }

  // Fill and order reads the host is to refuse; Reset lets them read again.
  void FailReads(int32_t index) {
    failing_reads_.insert(index);
    host_.SetFillReadFails(index, true);
    host_.SetOrderReadFails(index, true);
  }

  const sim::SimHostOptions& options() const { return options_; }

  // false: the host keeps only the current drawings, not every event with a copy of the drawing
  // (nothing here reads that history; a fuzzer saves the copying). Kept across Reset.
  void KeepDrawingHistory(bool keep) { host_.chartbook().KeepHistory(keep); }

  // Frees what the study's table slots hold, as a host that drops the study without its last
  // call would have to.
  void ReleaseTables() {
    for (int32_t key = 1; key <= 3; ++key) {
      void*& table = host_.PersistentPointer(key);
      heap::Free(table);
      table = nullptr;
    }
  }

  // Every heap block that is live is held by the host's records or by the study's slots.
  bool NothingStray() { return StrayBlocks().empty(); }

 private:
  static constexpr int32_t kIntKeys[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                         30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41};

  static sim::SimHostOptions WithTransport(sim::SimHostOptions options,
                                           std::shared_ptr<sim::HttpTransport> transport) {
    options.transport = std::move(transport);
    return options;
  }

  void PrepareChart() {
    host_.chartbook().Open(host_.chart_number(), "XYZ");
    host_.OpenChart(kCopyChart, "XYZ");
    std::vector<sim::Bar> bars;
    for (int i = 0; i < 10; ++i) bars.push_back({45350.0 + i, 91.0f + static_cast<float>(i)});
    host_.SetBars(bars);
    host_.SetPriceSeries({});
    host_.SetNow(45359.5 + 1.0 / 86400.0);
  }

  // The study routine the host calls: the linked study.
  static void CZ_CALL Study(StudyContext* sc) { RunStudy(*sc); }

  // A drawing the study adds to its copy chart is noted as a copy (the chart in force is slot 10).
  void Before(const sim::RoutineCall& call) override {
    if (call.routine != sim::HostRoutine::SubmitDrawing) return;
    submit_adds_ = call.drawing != nullptr && call.drawing->DrawingNumber == -1;
    submit_chart_ = call.drawing != nullptr ? call.drawing->TargetChart : 0;
  }
  void After(const sim::RoutineCall& call) override {
    if (call.routine != sim::HostRoutine::SubmitDrawing || !submit_adds_ || call.result == 0) {
      return;
    }
    const int32_t in_force = host_.PersistentInt(10);
    if (submit_chart_ != call.sc->ChartNumber && submit_chart_ == in_force) {
      copies_.insert({submit_chart_, call.drawing->DrawingNumber});
    }
  }

  template <typename CallFn>
  void Run(CallFn call, bool update) {
    const bool first_run_may_place_lines = host_.PersistentInt(1) != 1;
    heap_.Pause(false);
    host_.SetObserver(this, {sim::HostRoutine::SubmitDrawing});
    call();
    host_.SetObserver(nullptr);
    heap_.Pause(true);
    if (!violation_.empty()) return;
    CheckHeap();
    if (update) {
      CheckCopies();
      CheckLines(first_run_may_place_lines);
    }
  }

  // The live blocks that neither the host's records nor the study's slots hold (the vectors are
  // members so that a check after every call allocates nothing once they have grown).
  const std::vector<const void*>& StrayBlocks() {
    std::vector<const void*>& kept = kept_;
    kept.clear();
    for (int32_t key = 1; key <= 3; ++key) kept.push_back(host_.PersistentPointer(key));
    auto keep_input = [&kept](const StudyInput& input) {
      kept.push_back(input.InputName.Chars);
      const uint8_t tag = input.InputType;
      if (tag == 26 || tag == 27 || tag == 28) kept.push_back(input.InputValue.Text.Chars);
    };
    for (int32_t i = 0; i < host_.setting_count(); ++i) keep_input(host_.Setting(i));
    keep_input(host_.SpareSetting());
    kept.push_back(host_.context().StudyName.Chars);
    kept.push_back(host_.context().StudyDescription.Chars);
    std::sort(kept.begin(), kept.end());
    heap_.LiveBlocksInto(live_);
    stray_.clear();
    for (const void* block : live_) {
      if (!std::binary_search(kept.begin(), kept.end(), block)) stray_.push_back(block);
    }
    return stray_;
  }

  void CheckHeap() {
    const std::vector<const void*>& stray = StrayBlocks();
    if (stray.empty()) return;
    violation_ = "call " + std::to_string(host_.call_count()) + ": " +
                 std::to_string(stray.size()) + " heap block(s) outlive the call, one of " +
                 std::to_string(heap_.SizeOf(stray.front())) + " bytes starting \"" +
                 std::string(static_cast<const char*>(stray.front()),
                             std::min<size_t>(heap_.SizeOf(stray.front()), 24)) +
                 "\"";
  }

  void CheckCopies() {
    const int32_t in_force = host_.PersistentInt(10);
    const int32_t count = host_.PersistentInt(9);
    const auto* table = static_cast<const int32_t*>(host_.PersistentPointer(3));
    if (count < 0 || count > 128) {
      violation_ = "copy count " + std::to_string(count) + " outside its table";
      return;
    }
    for (auto it = copies_.begin(); it != copies_.end();) {
      const auto [chart, number] = *it;
      if (host_.FindDrawing(chart, number) == nullptr) {
        it = copies_.erase(it);
        continue;
      }
      bool recorded = false;
      if (chart == in_force && table != nullptr) {
        for (int32_t i = 0; i < count && !recorded; ++i) recorded = table[i] == number;
      }
      if (!recorded) {
        violation_ = "call " + std::to_string(host_.call_count()) + ": copy " +
                     std::to_string(number) + " in chart " + std::to_string(chart) +
                     " is not in the copy registry (chart in force " + std::to_string(in_force) +
                     ")";
        return;
      }
      ++it;
    }
  }

  void CheckLines(bool first_run_may_place_lines) {
    const int32_t chart = host_.chart_number();
    for (int32_t key = 30; key <= 41; ++key) {
      const int32_t number = host_.PersistentInt(key);
      const sim::StoredDrawing* line = host_.FindDrawing(chart, number);
      if (number == 0 || line == nullptr || line->record.ShapeKind != ShapeKindHorizontalLine) {
        continue;
      }
      const float price = line->record.StartPrice;
      auto known = line_prices_.find(number);
      if (known == line_prices_.end() || first_run_may_place_lines) {
        line_prices_[number] = price;
      } else if (std::memcmp(&known->second, &price, sizeof price) != 0) {
        violation_ = "call " + std::to_string(host_.call_count()) + ": line " +
                     std::to_string(number) + " moved from " + std::to_string(known->second) +
                     " to " + std::to_string(price);
        return;
      }
    }
  }

  // The tracker comes first: it sees every block the host allocates and is removed last. It
  // counts and fails only allocations made inside calls of the study.
  HeapTracker heap_;
  bool paused_at_start_ = (heap_.Pause(true), true);
  sim::SimHostOptions options_;
  std::shared_ptr<PlannedTransport> transport_;
  sim::SimHost host_;
  std::set<int32_t> failing_reads_;
  std::set<std::pair<int32_t, int32_t>> copies_;  // (chart, number) of copies the study added
  std::map<int32_t, float> line_prices_;          // by drawing number
  std::string violation_;
  std::vector<const void*> kept_, live_, stray_;  // StrayBlocks' working storage
  bool submit_adds_ = false;                      // the SubmitDrawing under way adds a drawing
  int32_t submit_chart_ = 0;                      // and into this chart
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_SESSION_WATCH_H
