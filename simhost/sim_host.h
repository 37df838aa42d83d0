// sim_host.h - the stand-in host: an in-memory implementation of the StudyContext that loads no
// real chart application, for the tests and the session runner.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// The boundary itself is src/host/study_context.h; this class fills it in and gives tests the
// host's side of everything: calls and the clock, settings, persistent slots, the chart and its
// bars, the charts and their drawings, the message log, fills and orders, time zones and the
// HTTPS transfer.
//
// How the host behaves where the boundary leaves the choice to it:
//  - Calls. DefaultsCall sets IsSetDefaults and UpdateCall / LastCall leave it 0; LastCall sets
//    IsLastCall; both flags are 0 again after the call. Before every call the host writes all of
//    its members of the record afresh (a study that overwrote one gets the host's value back);
//    changes a test makes between calls (clock, bars, series) show in the record at once.
//    The transport's BeforeUpdateCall runs before every update call and every last call.
//  - Settings. An array of options.setting_count StudyInput (0 allowed) and a spare record. The
//    fill routine is always offered; with SettingsArray::FilledOnRequest, Inputs.Elements is null
//    at the start of every call until the study's access calls it, with SettingsArray::Absent
//    there is neither an array nor a fill routine. The host frees, when it is destroyed, every
//    block its records own: setting names and text values (the spare's included), StudyName and
//    StudyDescription.
//  - Persistent slots. Kept as a chart application keeps them: flat arrays indexed by key for the
//    keys 0 .. 255 (no lookup and no allocation per call), a map for any other key.
//    A reference stays valid for the life of the host; a fresh slot is 0, 0.0 or null. The host
//    never frees what a pointer slot holds: that is the study's (its last call frees its
//    tables).
//  - Drawings. See chartbook.h: fresh numbers from 1 per chart written back into the record, a
//    change of a number the chart lacks (or a drawing into a chart that is not open) is refused
//    with 0 and leaves the record alone, THE RULE of movable drawings for DeleteAllDrawings
//    (DrawOptionE 1 marks a drawing the user may move; includeMovable 0 keeps it), which gives
//    the number of drawings removed.
//  - Texts the host hands over (ReadDrawing's Text and FontFace, ReadOrder's Text1 to Text3,
//    ChartSymbolText) are fresh process-heap blocks, Owned 1, the study frees them; a block the
//    record's buffer owned before is freed first. An empty text is a one-byte block too.
//  - ChartExists answers non-zero for an open chart number above 0, whatever the chartbook text.
//  - ChartSymbolText gives "" for a chart that is not open.
//  - ConvertTimeZone: see time_zone.h; whatever cannot be converted (a null or unparseable rule
//    text, a value that is not finite or outside 1400-01-02 .. 9999-12-30) comes back unchanged.
//  - HttpResponseText gives null while the transport has no visible answer; the text it gives
//    stays valid until the next call of the study starts.
//  - No exception crosses the boundary: every routine catches everything, gives its neutral
//    result (0, null, the value unchanged) and notes the fault in routine_faults().
//  - An observer (SetObserver, host_observer.h) is told before each call of the study and around
//    each routine the study calls; without one the record holds the host's routines alone.
#ifndef CORVANE_SIMHOST_SIM_HOST_H
#define CORVANE_SIMHOST_SIM_HOST_H

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/study_context.h"
#include "simhost/chartbook.h"
#include "simhost/host_observer.h"
#include "simhost/http_transport.h"
#include "simhost/time_zone.h"

namespace corvane::sim {

enum class SettingsArray {
  Ready,            // Elements points at the settings on every call
  FilledOnRequest,  // Elements is null until the fill routine is called
  Absent,           // Elements null and no fill routine: every access gives the spare record
};

struct SimHostOptions {
  int32_t setting_count = 16;
  SettingsArray settings_array = SettingsArray::Ready;
  bool record_descriptions = true;  // false: DescriptionHook.Routine is null
  int32_t study_text_size = 256;    // bytes of the StudyText area; 0: no area (null)
  int32_t chart_number = 1;         // the study's chart, open from the start
  std::string symbol = "XYZ";       // the instrument of the study's chart
  std::optional<std::string> chartbook_text = "Chartbook 1";  // nullopt: ChartbookText null
  DateTimeValue now = 45359.5;                                // 2024-03-08 12:00:00
  std::string host_time_zone = "UTC0";
  // The HTTPS transfer; null: a ScriptedTransport that starts every request and never answers.
  std::shared_ptr<HttpTransport> transport;
};

// The persistent slots of one kind: a flat array for the usual keys, a map for the others. Only
// slots that were used (asked for by the study or the host side) are listed.
template <typename T>
class SlotTable {
 public:
  static constexpr int32_t kFlatKeys = 256;

  SlotTable() : flat_(new T[kFlatKeys]()), used_(new bool[kFlatKeys]()) {}

  T& operator[](int32_t key) {
    if (static_cast<uint32_t>(key) < static_cast<uint32_t>(kFlatKeys)) {
      used_[key] = true;
      return flat_[key];
    }
    return others_[key];
  }
  // The used slots by key.
  std::map<int32_t, T> Used() const {
    std::map<int32_t, T> used(others_);
    for (int32_t key = 0; key < kFlatKeys; ++key) {
      if (used_[key]) used[key] = flat_[key];
    }
    return used;
  }

 private:
  std::unique_ptr<T[]> flat_;
  std::unique_ptr<bool[]> used_;
  std::map<int32_t, T> others_;
};

struct Bar {
  DateTimeValue date_time;
  float price;  // the bar's price the study sees: its close
  // The rest of the bar when its source gives them, for pictures only (NaN: not given); the
  // study sees none of them.
  float open = std::numeric_limits<float>::quiet_NaN();
  float high = std::numeric_limits<float>::quiet_NaN();
  float low = std::numeric_limits<float>::quiet_NaN();
  double volume = std::numeric_limits<double>::quiet_NaN();
};

// One line of the message log.
struct LogLine {
  std::string text;
  bool show_log;
  int64_t call;  // the call of the study that wrote it, counted from 1
};

// One description recorded through a setting's DescriptionHook.
struct DescriptionEvent {
  int32_t setting;  // index, -1 for the spare record
  std::string text;
};

// One ChartExists question of the study.
struct ChartQuery {
  int32_t chart;
  std::optional<std::string> chartbook_text;  // nullopt: null
};

// An order as the user's account holds it; ReadOrder copies it into the study's OrderRecord.
struct Order {
  std::string text1;
  std::string text2;
  int32_t integer1 = 0;
  DateTimeValue date_time = 0.0;
  int32_t integer2 = 0;
  int32_t integer3 = 0;
  double number1 = 0.0;
  std::string text3;
  int32_t integer4 = 0;
};

class SimHost {
 public:
  // `study` is the study's entry point: StudyLibrary::study(), or in unit tests a captureless
  // lambda that calls corvane::RunStudy. Throws std::invalid_argument for a null routine, a
  // negative setting count or text size, a chart number of 0 or less, or a host time zone that
  // is not a rule text.
  explicit SimHost(StudyRoutine study, SimHostOptions options = {});
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // ---- calls of the study ----
  void DefaultsCall();
  void UpdateCall();
  void LastCall();
  int64_t call_count() const { return call_count_; }

  // ---- clock: CurrentDateTime from now on ----
  void SetNow(DateTimeValue now);
  void AdvanceSeconds(double seconds) { SetNow(now_ + seconds / 86400.0); }
  DateTimeValue now() const { return now_; }

  // The record the study receives, for what this class has no method for.
  StudyContext& context() { return context_; }
  const StudyContext& context() const { return context_; }

  // ---- what the defaults call wrote ----
  std::string StudyName() const;
  std::string StudyDescription() const;

  // ---- settings ----
  int32_t setting_count() const { return static_cast<int32_t>(inputs_.size()); }
  // Throws std::out_of_range for an index outside 0 .. setting_count() - 1.
  StudyInput& Setting(int32_t index);
  const StudyInput& Setting(int32_t index) const;
  StudyInput& SpareSetting() { return spare_input_; }
  std::string SettingName(int32_t index) const;
  // The text of a text setting (tags 26 to 28) that holds one, else nullopt.
  std::optional<std::string> SettingText(int32_t index) const;
  // The last description recorded for the setting, or nullopt.
  std::optional<std::string> SettingDescription(int32_t index) const;
  const std::vector<DescriptionEvent>& description_log() const { return descriptions_; }
  // How often the study's access called the settings array's fill routine.
  int32_t settings_fill_count() const { return settings_fill_count_; }
  // Changes as the user makes them in the settings dialog: the setting takes the type and the
  // value; a text block the setting owned is freed first. A text value is a fresh heap block
  // with the owned flag set; nullopt leaves a text setting without text.
  void ChangeSettingInteger(int32_t index, int32_t value);
  void ChangeSettingColor(int32_t index, uint32_t color);
  void ChangeSettingYesNo(int32_t index, bool yes);
  void ChangeSettingText(int32_t index, std::optional<std::string_view> text);

  // ---- the study's text area ----
  int32_t study_text_size() const { return static_cast<int32_t>(study_text_.size()); }
  // The area's text; "" without an area.
  std::string StudyText() const;
  // Writes the text, cut to the area; throws std::logic_error without an area.
  void SetStudyText(std::string_view text);

  // ---- persistent slots: created fresh on first use ----
  int32_t& PersistentInt(int32_t key) { return persistent_ints_[key]; }
  double& PersistentDouble(int32_t key) { return persistent_doubles_[key]; }
  void*& PersistentPointer(int32_t key) { return persistent_pointers_[key]; }
  // The slots used so far, by key (a copy, for inspection).
  std::map<int32_t, int32_t> persistent_ints() const { return persistent_ints_.Used(); }
  std::map<int32_t, double> persistent_doubles() const { return persistent_doubles_.Used(); }
  std::map<int32_t, void*> persistent_pointers() const { return persistent_pointers_.Used(); }

  // ---- the study's chart; each change shows in context() at once ----
  int32_t chart_number() const { return chart_number_; }
  void SetBars(const std::vector<Bar>& bars);
  void SetPriceSeries(std::vector<float> prices);
  void SetPriceIndex(int32_t index);
  void SetChartbookText(std::optional<std::string> text);

  // ---- charts and drawings ----
  Chartbook& chartbook() { return chartbook_; }
  const Chartbook& chartbook() const { return chartbook_; }
  // Opens a chart (see Chartbook::Open).
  void OpenChart(int32_t chart, std::string symbol = "");
  // Closes a chart and drops its drawings; throws std::invalid_argument for the study's chart.
  void CloseChart(int32_t chart);
  void SetSymbol(int32_t chart, std::string symbol);
  const Chartbook::DrawingMap& Drawings(int32_t chart) const { return chartbook_.Drawings(chart); }
  const StoredDrawing* FindDrawing(int32_t chart, int32_t number) const {
    return chartbook_.Find(chart, number);
  }
  const std::vector<DrawingEvent>& DrawingHistory(int32_t chart) const {
    return chartbook_.History(chart);
  }
  // What the user does to a drawing between calls; each throws std::invalid_argument for a
  // drawing the chart lacks.
  void UserMoveDrawing(int32_t chart, int32_t number, float price);
  void UserRecolorDrawing(int32_t chart, int32_t number, uint32_t color);
  void UserDeleteDrawing(int32_t chart, int32_t number);
  const std::vector<ChartQuery>& chart_queries() const { return chart_queries_; }

  // ---- the message log ----
  const std::vector<LogLine>& log() const { return log_; }
  std::vector<std::string> LogTexts() const;
  void ClearLog() { log_.clear(); }

  // ---- the user's fills and orders ----
  std::vector<FillRecord>& fills() { return fills_; }
  std::vector<Order>& orders() { return orders_; }
  void AddFill(const FillRecord& fill) { fills_.push_back(fill); }
  void AddOrder(Order order) { orders_.push_back(std::move(order)); }
  void ClearFills() { fills_.clear(); }
  void ClearOrders() { orders_.clear(); }
  // Makes ReadFill / ReadOrder of that index give 0 (or read again with `fails` false).
  void SetFillReadFails(int32_t index, bool fails = true);
  void SetOrderReadFails(int32_t index, bool fails = true);

  // ---- time zones ----
  // Throws std::invalid_argument when `rule` is not a rule text (time_zone.h).
  void SetHostTimeZone(const std::string& rule) { time_zones_.SetHostZone(rule); }
  const std::string& host_time_zone() const { return time_zones_.host_zone(); }

  // ---- the HTTPS transfer ----
  HttpTransport& transport() { return *transport_; }

  // Exceptions the routines caught instead of letting them cross the boundary.
  const std::vector<std::string>& routine_faults() const { return routine_faults_; }

  // ---- the observer of the study's calls (host_observer.h); null: none ----
  // From the next call of the study on, told of `routines`; the observer must outlive its use.
  void SetObserver(HostObserver* observer, RoutineSet routines = RoutineSet::All());
  HostObserver* observer() const { return observer_; }
  RoutineSet observed_routines() const { return observed_routines_; }

 private:
  friend struct HostRoutines;

  template <typename T>
  struct VectorArray {
    std::vector<T> values;
    T spare{};
    void Bind(HostArray& array);
  };

  struct DescriptionTarget {
    SimHost* host;
    int32_t setting;
  };

  enum class CallKind { Defaults, Update, Last };

  void RunCall(CallKind kind);
  void PrepareContext(CallKind kind);
  void BindInputs();
  void BindChart();
  void CheckSettingIndex(int32_t index) const;
  void FreeSettingText(StudyInput& input);
  StudyInput& ChangeableSetting(int32_t index);
  void NoteFault(const char* routine, const char* what) noexcept;

  StudyRoutine study_;
  StudyContext context_{};
  int64_t call_count_ = 0;
  DateTimeValue now_;

  SettingsArray settings_array_;
  std::vector<StudyInput> inputs_;
  StudyInput spare_input_{};
  std::vector<DescriptionTarget> description_targets_;  // per setting, then the spare's
  bool record_descriptions_;
  std::vector<DescriptionEvent> descriptions_;
  int32_t settings_fill_count_ = 0;

  std::vector<char> study_text_;

  SlotTable<int32_t> persistent_ints_;
  SlotTable<double> persistent_doubles_;
  SlotTable<void*> persistent_pointers_;

  int32_t chart_number_;
  VectorArray<DateTimeValue> bar_times_;
  VectorArray<float> bar_prices_;
  VectorArray<float> price_series_;
  int32_t price_index_ = 0;
  std::optional<std::string> chartbook_text_;
  Chartbook chartbook_;
  std::vector<ChartQuery> chart_queries_;

  std::vector<LogLine> log_;

  std::vector<FillRecord> fills_;
  std::vector<Order> orders_;
  std::set<int32_t> failing_fill_reads_;
  std::set<int32_t> failing_order_reads_;

  TimeZoneConverter time_zones_;
  std::shared_ptr<HttpTransport> transport_;
  std::deque<std::string> handed_texts_;  // HttpResponseText results of the current call

  std::vector<std::string> routine_faults_;

  HostObserver* observer_ = nullptr;
  RoutineSet observed_routines_;
  // Writes the routines into the record before each call: the host's own, or the observed ones
  // while there is an observer (which is then told the study is called next).
  void (*install_routines_)(StudyContext& sc);
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_SIM_HOST_H
