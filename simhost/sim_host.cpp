// sim_host.cpp - the stand-in host's state, its calls of the study and what tests do on the
// host's side. The StudyContext routines are in sim_host_routines.cpp.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/sim_host.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "host/process_heap.h"
#include "simhost/heap_text.h"
#include "simhost/host_routines.h"
#include "simhost/scripted_transport.h"

namespace corvane::sim {

namespace {

// Keeps the state a study works on and drives its calls. The constructor checks the options and
// sets up the settings; RunCall then lets the transport step, rewrites the context from the host's
// members through PrepareContext and runs the study on it. The context holds raw pointers into
// those members, so the setters that replace bars, prices or the chartbook text call BindChart
// afterwards. Text blocks owned by the settings and by the context's name and description are
// freed in the destructor.
bool IsTextTag(uint8_t tag) {
  return tag == 26 || tag == 27 || tag == 28;
}

// The record's counts are int32_t, so a larger size throws here instead of being cut to a wrong or
// negative count.
int32_t CountOf(size_t size, const char* what) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error(std::string("too many ") + what);
  }
  return static_cast<int32_t>(size);
}

}  // namespace

// Points the record's array at values without copying. The pointer goes stale once values
// reallocates, so a change to values needs another Bind. An empty vector gives null Elements and
// Count 0, and with Fill null there is no routine to supply elements later.
template <typename T>
void SimHost::VectorArray<T>::Bind(HostArray& array) {
  array.Elements = values.empty() ? nullptr : values.data();
  array.Count = CountOf(values.size(), "elements");
  array.ExtraCount = 0;
  array.Fill = nullptr;
  array.FillArgument = nullptr;
  array.SpareElement = &spare;
}

SimHost::SimHost(StudyRoutine study, SimHostOptions options)
    : study_(study),
      now_(options.now),
      settings_array_(options.settings_array),
      record_descriptions_(options.record_descriptions),
      chart_number_(options.chart_number),
      chartbook_text_(std::move(options.chartbook_text)),
      time_zones_(options.host_time_zone),
      transport_(std::move(options.transport)),
      install_routines_(&HostRoutines::Install) {
  if (study_ == nullptr) throw std::invalid_argument("SimHost needs a study routine");
  if (options.setting_count < 0) throw std::invalid_argument("negative setting count");
  if (options.study_text_size < 0) throw std::invalid_argument("negative study text size");
  if (chart_number_ <= 0) throw std::invalid_argument("the study's chart number must be above 0");
  if (transport_ == nullptr) transport_ = std::make_shared<ScriptedTransport>();

  inputs_.resize(static_cast<size_t>(options.setting_count));
  description_targets_.resize(inputs_.size() + 1);
  for (size_t i = 0; i <= inputs_.size(); ++i) {
    const bool spare = i == inputs_.size();
    description_targets_[i] = DescriptionTarget{this, spare ? -1 : static_cast<int32_t>(i)};
    StudyInput& input = spare ? spare_input_ : inputs_[i];
    input = StudyInput{};
    input.InputName = MakeHostTextBuffer();
    input.DescriptionHook.Routine =
        record_descriptions_ ? &HostRoutines::RecordDescription : nullptr;
    input.DescriptionHook.Context = &description_targets_[i];
  }

  study_text_.assign(static_cast<size_t>(options.study_text_size), '\0');

  context_.StudyName = MakeHostTextBuffer();
  context_.StudyDescription = MakeHostTextBuffer();
  chartbook_.Open(chart_number_, std::move(options.symbol));
  PrepareContext(CallKind::Update);
  HostRoutines::Install(context_);
}

// Blocks may have been placed in these buffers during a call, so the Owned flags decide what is
// freed. spare_input_ is not an element of inputs_ and needs its own release.
SimHost::~SimHost() {
  for (StudyInput& input : inputs_) {
    FreeOwnedText(input.InputName);
    FreeSettingText(input);
  }
  FreeOwnedText(spare_input_.InputName);
  FreeSettingText(spare_input_);
  FreeOwnedText(context_.StudyName);
  FreeOwnedText(context_.StudyDescription);
}

// ---- calls ----

void SimHost::DefaultsCall() {
  RunCall(CallKind::Defaults);
}
void SimHost::UpdateCall() {
  RunCall(CallKind::Update);
}
void SimHost::LastCall() {
  RunCall(CallKind::Last);
}

void SimHost::RunCall(CallKind kind) {
  if (kind != CallKind::Defaults) transport_->BeforeUpdateCall();
  ++call_count_;
  handed_texts_.clear();
  PrepareContext(kind);
  install_routines_(context_);  // with an observer, the observed routines (and it is told)
  study_(&context_);
  context_.IsSetDefaults = 0;
  context_.IsLastCall = 0;
}

void SimHost::PrepareContext(CallKind kind) {
  StudyContext& sc = context_;
  sc.InterfaceVersion = CZ_INTERFACE_VERSION;
  sc.IsSetDefaults = kind == CallKind::Defaults ? 1 : 0;
  sc.IsLastCall = kind == CallKind::Last ? 1 : 0;
  sc.StudyText = study_text_.empty() ? nullptr : study_text_.data();
  sc.StudyTextSize = CountOf(study_text_.size(), "study text bytes");
  BindInputs();
  BindChart();
  sc.HostData = this;
}

void SimHost::SetObserver(HostObserver* observer, RoutineSet routines) {
  observer_ = observer;
  observed_routines_ = routines;
  install_routines_ = observer != nullptr ? &HostRoutines::InstallObserved : &HostRoutines::Install;
}

void SimHost::BindChart() {
  StudyContext& sc = context_;
  sc.ChartNumber = chart_number_;
  sc.BarCount = CountOf(bar_times_.values.size(), "bars");
  sc.CurrentDateTime = now_;
  bar_times_.Bind(sc.BarDateTimes);
  bar_prices_.Bind(sc.BarPrices);
  price_series_.Bind(sc.PriceSeries);
  sc.PriceIndex = price_index_;
  // Null means that there is no chartbook text, which differs from an empty one. The pointer is
  // into chartbook_text_ and must be renewed when that string changes.
  sc.ChartbookText = chartbook_text_.has_value() ? chartbook_text_->c_str() : nullptr;
}

void SimHost::SetNow(DateTimeValue now) {
  now_ = now;
  context_.CurrentDateTime = now_;
}

void SimHost::BindInputs() {
  HostArray& array = context_.Inputs;
  array.Count = setting_count();
  array.ExtraCount = 0;
  array.SpareElement = &spare_input_;
  array.FillArgument = this;
  // Three cases: Absent gives neither elements nor a fill routine, Ready gives the elements
  // directly, and otherwise Elements starts out null with Fill set. As this runs before each call,
  // the last case begins unfilled every time.
  array.Fill = settings_array_ == SettingsArray::Absent ? nullptr : &HostRoutines::FillInputs;
  const bool ready = settings_array_ == SettingsArray::Ready && !inputs_.empty();
  array.Elements = ready ? inputs_.data() : nullptr;
}

// ---- the defaults call's texts ----

std::string SimHost::StudyName() const {
  return TextOfBuffer(context_.StudyName);
}
std::string SimHost::StudyDescription() const {
  return TextOfBuffer(context_.StudyDescription);
}

// ---- settings ----

void SimHost::CheckSettingIndex(int32_t index) const {
  if (index < 0 || index >= setting_count()) {
    throw std::out_of_range("no setting " + std::to_string(index) + " (the host holds " +
                            std::to_string(setting_count()) + ")");
  }
}

StudyInput& SimHost::Setting(int32_t index) {
  CheckSettingIndex(index);
  return inputs_[static_cast<size_t>(index)];
}

const StudyInput& SimHost::Setting(int32_t index) const {
  CheckSettingIndex(index);
  return inputs_[static_cast<size_t>(index)];
}

std::string SimHost::SettingName(int32_t index) const {
  return TextOfBuffer(Setting(index).InputName);
}

std::optional<std::string> SimHost::SettingText(int32_t index) const {
  const StudyInput& input = Setting(index);
  if (!IsTextTag(input.InputType) || input.InputValue.Text.Chars == nullptr) return std::nullopt;
  return std::string(input.InputValue.Text.Chars);
}

std::optional<std::string> SimHost::SettingDescription(int32_t index) const {
  CheckSettingIndex(index);
  // Searched from the back, so the description recorded last wins when a setting has several.
  for (auto it = descriptions_.rbegin(); it != descriptions_.rend(); ++it) {
    if (it->setting == index) return it->text;
  }
  return std::nullopt;
}

// InputType decides whether the value is read as a text at all, so this must run while the type
// still matches the stored value. Clearing Chars and Owned afterwards keeps a second call from
// freeing the block again.
void SimHost::FreeSettingText(StudyInput& input) {
  InputValueArea& value = input.InputValue;
  if (IsTextTag(input.InputType) && value.Text.Owned != 0 && value.Text.Chars != nullptr) {
    heap::Free(value.Text.Chars);
  }
  if (IsTextTag(input.InputType)) {
    value.Text.Chars = nullptr;
    value.Text.Owned = 0;
  }
}

// Common first step of the ChangeSetting methods: it releases the old text under the old
// InputType, then zeroes the whole value area so that no bytes of the former value remain. Callers
// set the new type only afterwards; the other order could lose an owned block.
StudyInput& SimHost::ChangeableSetting(int32_t index) {
  StudyInput& input = Setting(index);
  FreeSettingText(input);
  std::memset(&input.InputValue, 0, sizeof input.InputValue);
  return input;
}

void SimHost::ChangeSettingInteger(int32_t index, int32_t value) {
  StudyInput& input = ChangeableSetting(index);
  input.InputType = InputTypeInteger;
  input.InputValue.Integer = value;
}

void SimHost::ChangeSettingColor(int32_t index, uint32_t color) {
  StudyInput& input = ChangeableSetting(index);
  input.InputType = InputTypeColor;
  input.InputValue.Color = color;
}

void SimHost::ChangeSettingYesNo(int32_t index, bool yes) {
  StudyInput& input = ChangeableSetting(index);
  input.InputType = InputTypeYesNo;
  input.InputValue.Integer = yes ? 1 : 0;
}

void SimHost::ChangeSettingText(int32_t index, std::optional<std::string_view> text) {
  StudyInput& input = ChangeableSetting(index);
  input.InputType = InputTypeText;
  // No text leaves Chars null and Owned 0 from the zeroed area, whereas an empty text gets a block
  // of its own holding just the terminator.
  if (!text.has_value()) return;
  char* block = CopyToHeap(*text);
  if (block == nullptr) throw std::bad_alloc();
  input.InputValue.Text.Chars = block;
  input.InputValue.Text.Owned = 1;
}

// ---- the study's text area ----

std::string SimHost::StudyText() const {
  if (study_text_.empty()) return std::string();
  // The length is bounded by the area's size, since the study may fill it to the last byte without
  // a terminator.
  return std::string(study_text_.data(), strnlen(study_text_.data(), study_text_.size()));
}

void SimHost::SetStudyText(std::string_view text) {
  if (study_text_.empty()) throw std::logic_error("this host gives the study no text area");
  // One byte is kept for the terminator: a 10-character text in an 8-byte area is cut to 7.
  // Clearing the area first supplies that zero and removes the tail of a longer old text.
  const size_t n = std::min(text.size(), study_text_.size() - 1);
  std::fill(study_text_.begin(), study_text_.end(), '\0');
  std::memcpy(study_text_.data(), text.data(), n);
}

// ---- the study's chart ----

void SimHost::SetBars(const std::vector<Bar>& bars) {
  // Checked before anything is cleared, so too many bars throw with the old ones still in place.
  CountOf(bars.size(), "bars");
  bar_times_.values.clear();
  bar_prices_.values.clear();
  for (const Bar& bar : bars) {
    bar_times_.values.push_back(bar.date_time);
    bar_prices_.values.push_back(bar.price);
  }
  // The refilled vectors may have moved, so the record's pointers and BarCount are renewed at
  // once, not just at the next call.
  BindChart();
}

void SimHost::SetPriceSeries(std::vector<float> prices) {
  CountOf(prices.size(), "prices");
  price_series_.values = std::move(prices);
  BindChart();
}

void SimHost::SetPriceIndex(int32_t index) {
  price_index_ = index;
  BindChart();
}

void SimHost::SetChartbookText(std::optional<std::string> text) {
  chartbook_text_ = std::move(text);
  BindChart();
}

// ---- charts and drawings ----

void SimHost::OpenChart(int32_t chart, std::string symbol) {
  chartbook_.Open(chart, std::move(symbol));
}

void SimHost::CloseChart(int32_t chart) {
  // The context's ChartNumber keeps naming this chart, which the constructor opened, so closing it
  // is refused.
  if (chart == chart_number_) {
    throw std::invalid_argument("the study's own chart cannot be closed while it runs there");
  }
  chartbook_.Close(chart);
}

void SimHost::SetSymbol(int32_t chart, std::string symbol) {
  chartbook_.SetSymbol(chart, std::move(symbol));
}

void SimHost::UserMoveDrawing(int32_t chart, int32_t number, float price) {
  chartbook_.Move(chart, number, price);
}

void SimHost::UserRecolorDrawing(int32_t chart, int32_t number, uint32_t color) {
  chartbook_.Recolor(chart, number, color);
}

void SimHost::UserDeleteDrawing(int32_t chart, int32_t number) {
  chartbook_.UserDelete(chart, number);
}

// ---- log, fills and orders ----

std::vector<std::string> SimHost::LogTexts() const {
  std::vector<std::string> texts;
  texts.reserve(log_.size());
  for (const LogLine& line : log_) texts.push_back(line.text);
  return texts;
}

// The index is not checked against the fills, so a failure can be arranged before a fill with that
// index is there.
void SimHost::SetFillReadFails(int32_t index, bool fails) {
  if (fails) {
    failing_fill_reads_.insert(index);
  } else {
    failing_fill_reads_.erase(index);
  }
}

void SimHost::SetOrderReadFails(int32_t index, bool fails) {
  if (fails) {
    failing_order_reads_.insert(index);
  } else {
    failing_order_reads_.erase(index);
  }
}

// Building the entry can itself throw when memory runs out; an exception leaving this noexcept
// function would end the program, so it is swallowed and the entry is lost.
void SimHost::NoteFault(const char* routine, const char* what) noexcept {
  try {
    routine_faults_.push_back(std::string(routine) + ": " + what);
  } catch (...) {
    // Nothing more can be recorded; the routine still returns its neutral result.
  }
}

}  // namespace corvane::sim
