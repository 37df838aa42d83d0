// chartbook.cpp - open charts, instrument texts and the drawing store of the stand-in host.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/chartbook.h"

#include <stdexcept>

#include "simhost/heap_text.h"

namespace corvane::sim {

namespace {

TextBuffer BlankText() {
  return TextBuffer{nullptr, 0, 0, nullptr};
}

std::string DrawingName(int32_t chart, int32_t number) {
  return "drawing " + std::to_string(number) + " of chart " + std::to_string(chart);
}

}  // namespace

StoredDrawing StoreDrawing(const DrawingRecord& record) {
  StoredDrawing stored;
  stored.record = record;
  stored.record.Text = BlankText();
  stored.record.FontFace = BlankText();
  stored.text = TextOfBuffer(record.Text);
  stored.font_face = TextOfBuffer(record.FontFace);
  return stored;
}

DrawingNote NoteOf(DrawingEventKind kind, Actor actor, int32_t chart, int32_t number,
                   const StoredDrawing& drawing, int64_t sequence) {
  const DrawingRecord& record = drawing.record;
  return DrawingNote{kind,
                     actor,
                     chart,
                     number,
                     sequence,
                     record.ShapeKind,
                     record.StartPrice,
                     record.EndPrice,
                     record.StartDateTime,
                     record.EndDateTime,
                     record.MainColor,
                     record.SecondColor,
                     record.Hidden,
                     record.FontSize,
                     drawing.text};
}

void Chartbook::Open(int32_t chart, std::string symbol) {
  if (chart <= 0) throw std::invalid_argument("chart numbers start at 1: " + std::to_string(chart));
  ChartState& state = charts_[chart];
  state.open = true;
  state.symbol = std::move(symbol);
}

void Chartbook::Close(int32_t chart) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return;
  for (const auto& [number, drawing] : state->drawings) {
    Record(*state, DrawingEventKind::Deleted, Actor::User, chart, number, drawing);
  }
  state->drawings.clear();
  state->open = false;
}

bool Chartbook::IsOpen(int32_t chart) const {
  const auto it = charts_.find(chart);
  return it != charts_.end() && it->second.open;
}

std::vector<int32_t> Chartbook::OpenCharts() const {
  std::vector<int32_t> open;
  for (const auto& [chart, state] : charts_) {
    if (state.open) open.push_back(chart);
  }
  return open;
}

std::string Chartbook::Symbol(int32_t chart) const {
  const auto it = charts_.find(chart);
  return it != charts_.end() && it->second.open ? it->second.symbol : std::string();
}

void Chartbook::SetSymbol(int32_t chart, std::string symbol) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr)
    throw std::invalid_argument("chart " + std::to_string(chart) + " is not open");
  state->symbol = std::move(symbol);
}

std::optional<int32_t> Chartbook::Submit(const DrawingRecord& record) {
  const int32_t chart = record.TargetChart;
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return std::nullopt;
  StoredDrawing stored = StoreDrawing(record);
  if (record.DrawingNumber == -1) {
    const int32_t number = ++state->last_number;
    stored.record.DrawingNumber = number;
    const auto [it, inserted] = state->drawings.emplace(number, std::move(stored));
    Record(*state, DrawingEventKind::Added, Actor::Study, chart, number, it->second);
    return number;
  }
  const auto it = state->drawings.find(record.DrawingNumber);
  if (it == state->drawings.end()) return std::nullopt;
  it->second = std::move(stored);
  Record(*state, DrawingEventKind::Changed, Actor::Study, chart, it->first, it->second);
  return it->first;
}

const StoredDrawing* Chartbook::Find(int32_t chart, int32_t number) const {
  const auto chart_it = charts_.find(chart);
  if (chart_it == charts_.end() || !chart_it->second.open) return nullptr;
  const auto it = chart_it->second.drawings.find(number);
  return it != chart_it->second.drawings.end() ? &it->second : nullptr;
}

bool Chartbook::Delete(int32_t chart, int32_t number, Actor actor) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return false;
  const auto it = state->drawings.find(number);
  if (it == state->drawings.end()) return false;
  Record(*state, DrawingEventKind::Deleted, actor, chart, number, it->second);
  state->drawings.erase(it);
  return true;
}

int32_t Chartbook::DeleteAll(int32_t chart, int32_t shape_kind, bool include_movable) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return 0;
  int32_t removed = 0;
  for (auto it = state->drawings.begin(); it != state->drawings.end();) {
    const DrawingRecord& record = it->second.record;
    const bool kind_matches = shape_kind == -1 || record.ShapeKind == shape_kind;
    const bool may_remove = include_movable || !IsUserMovable(record);
    if (kind_matches && may_remove) {
      Record(*state, DrawingEventKind::Deleted, Actor::Study, chart, it->first, it->second);
      it = state->drawings.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

void Chartbook::Move(int32_t chart, int32_t number, float price) {
  StoredDrawing& drawing = Existing(chart, number);
  drawing.record.StartPrice = price;
  Record(charts_[chart], DrawingEventKind::Changed, Actor::User, chart, number, drawing);
}

void Chartbook::Recolor(int32_t chart, int32_t number, uint32_t color) {
  StoredDrawing& drawing = Existing(chart, number);
  drawing.record.MainColor = color;
  Record(charts_[chart], DrawingEventKind::Changed, Actor::User, chart, number, drawing);
}

void Chartbook::UserDelete(int32_t chart, int32_t number) {
  Existing(chart, number);
  Delete(chart, number, Actor::User);
}

const Chartbook::DrawingMap& Chartbook::Drawings(int32_t chart) const {
  static const DrawingMap kNone;
  const auto it = charts_.find(chart);
  return it != charts_.end() ? it->second.drawings : kNone;
}

const std::vector<DrawingEvent>& Chartbook::History(int32_t chart) const {
  static const std::vector<DrawingEvent> kNone;
  const auto it = charts_.find(chart);
  return it != charts_.end() ? it->second.history : kNone;
}

Chartbook::ChartState* Chartbook::OpenChart(int32_t chart) {
  const auto it = charts_.find(chart);
  return it != charts_.end() && it->second.open ? &it->second : nullptr;
}

StoredDrawing& Chartbook::Existing(int32_t chart, int32_t number) {
  ChartState* state = OpenChart(chart);
  if (state != nullptr) {
    const auto it = state->drawings.find(number);
    if (it != state->drawings.end()) return it->second;
  }
  throw std::invalid_argument("no " + DrawingName(chart, number));
}

void Chartbook::KeepHistory(bool keep) {
  keep_history_ = keep;
  if (keep) return;
  for (auto& [chart, state] : charts_) std::vector<DrawingEvent>().swap(state.history);
}

void Chartbook::StreamNotes(bool stream) {
  stream_notes_ = stream;
  if (!stream) std::vector<DrawingNote>().swap(notes_);
}

void Chartbook::TakeNotes(std::vector<DrawingNote>& into) {
  into.clear();
  into.swap(notes_);
}

void Chartbook::Record(ChartState& state, DrawingEventKind kind, Actor actor, int32_t chart,
                       int32_t number, const StoredDrawing& drawing) {
  const int64_t sequence = ++last_sequence_;
  if (stream_notes_) notes_.push_back(NoteOf(kind, actor, chart, number, drawing, sequence));
  if (keep_history_) {
    state.history.push_back(DrawingEvent{kind, actor, chart, number, drawing, sequence});
  }
}

}  // namespace corvane::sim
