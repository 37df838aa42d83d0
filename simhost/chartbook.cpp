// chartbook.cpp - open charts, instrument texts and the drawing store of the stand-in host.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/chartbook.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "simhost/heap_text.h"

namespace corvane::sim {

namespace {

// Charts map drawing numbers to slots of a shared pool, and a change goes through the same
// sequence: find the open chart, update the slot or its entry, mark the cached map out of date,
// and pass the drawing to Record. Record numbers the event and, as switched on, queues a compact
// note, appends a full copy to the chart's history, or both. Removals record the drawing while its
// number and slot are still tied together, then return the slot to the free list shared by all
// charts. Entries stay in ascending number order, which the binary search in FindEntry depends on.
TextBuffer BlankText() {
  return TextBuffer{nullptr, 0, 0, nullptr};
}

std::string DrawingName(int32_t chart, int32_t number) {
  return "drawing " + std::to_string(number) + " of chart " + std::to_string(chart);
}

// The buffer's text into `into` (its storage used again); "" for a buffer without characters.
void AssignText(std::string& into, const TextBuffer& buffer) {
  if (buffer.Chars != nullptr) {
    // Reads up to the terminating null character, so Chars must point to terminated text; the
    // buffer's other members are not consulted.
    into.assign(buffer.Chars);
  } else {
    into.clear();
  }
}

}  // namespace

StoredDrawing StoreDrawing(const DrawingRecord& record) {
  StoredDrawing stored;
  StoreDrawingInto(record, stored);
  return stored;
}

// `record` must not be the record inside `stored`: its texts are blanked before they are read, so
// both strings would come out empty.
void StoreDrawingInto(const DrawingRecord& record, StoredDrawing& stored) {
  stored.record = record;
  // The member-wise copy brought along the submitter's character pointers. Blanking them keeps the
  // store from holding pointers into memory it does not own.
  stored.record.Text = BlankText();
  stored.record.FontFace = BlankText();
  AssignText(stored.text, record.Text);
  AssignText(stored.font_face, record.FontFace);
}

namespace {

// The note of an event written into `note`, its text's storage used again.
void FillNote(DrawingNote& note, DrawingEventKind kind, Actor actor, int32_t chart, int32_t number,
              const StoredDrawing& drawing, int64_t sequence) {
  const DrawingRecord& record = drawing.record;
  note.kind = kind;
  note.actor = actor;
  note.chart = chart;
  note.number = number;
  note.sequence = sequence;
  note.shape_kind = record.ShapeKind;
  note.start_price = record.StartPrice;
  note.end_price = record.EndPrice;
  note.start_time = record.StartDateTime;
  note.end_time = record.EndDateTime;
  note.main_color = record.MainColor;
  note.second_color = record.SecondColor;
  note.hidden = record.Hidden;
  note.font_size = record.FontSize;
  note.text.assign(drawing.text);
}

}  // namespace

DrawingNote NoteOf(DrawingEventKind kind, Actor actor, int32_t chart, int32_t number,
                   const StoredDrawing& drawing, int64_t sequence) {
  DrawingNote note{};
  FillNote(note, kind, actor, chart, number, drawing, sequence);
  return note;
}

void Chartbook::Open(int32_t chart, std::string symbol) {
  if (chart <= 0) throw std::invalid_argument("chart numbers start at 1: " + std::to_string(chart));
  // Creates the state on first use and finds the old one on reopening, so last_number carries on:
  // a chart closed after drawing 7 gives 8 next.
  ChartState& state = charts_[chart];
  state.open = true;
  state.symbol = std::move(symbol);
}

void Chartbook::Close(int32_t chart) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return;
  for (const Entry& entry : state->entries) {
    // Recorded before the entries are cleared, since the event needs the number and the drawing
    // still in its slot.
    Record(*state, DrawingEventKind::Deleted, Actor::User, chart, entry.number, pool_[entry.slot]);
    free_slots_.push_back(entry.slot);
  }
  state->entries.clear();
  state->view_current = false;
  // The state stays in charts_ with its last_number and history; only the open flag hides it from
  // the lookups that require an open chart.
  state->open = false;
}

void Chartbook::Clear() {
  charts_.clear();
  // With every chart gone no slot is in use, so the list is rebuilt to hold each slot exactly
  // once. A pool of 3 gives 2, 1, 0, and TakeSlot then hands out 0 first.
  free_slots_.clear();
  // Handed out from the back: the lowest slot first, as a fresh pool would.
  for (uint32_t slot = static_cast<uint32_t>(pool_.size()); slot > 0; --slot) {
    free_slots_.push_back(slot - 1);
  }
  last_sequence_ = 0;
  note_count_ = 0;  // the notes' storage is kept for the notes to come
}

bool Chartbook::IsOpen(int32_t chart) const {
  const auto it = charts_.find(chart);
  return it != charts_.end() && it->second.open;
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
  if (record.DrawingNumber == -1) {
    const int32_t number = state->last_number + 1;
    const uint32_t slot = TakeSlot();
    StoredDrawing& stored = pool_[slot];
    StoreDrawingInto(record, stored);
    // The copied record still says -1; the stored one must carry the number it was given.
    stored.record.DrawingNumber = number;
    state->last_number = number;
    state->entries.push_back(Entry{number, slot});  // the highest number so far: the last entry
    state->view_current = false;
    Record(*state, DrawingEventKind::Added, Actor::Study, chart, number, stored);
    return number;
  }
  const Entry* entry = FindEntry(*state, record.DrawingNumber);
  if (entry == nullptr) return std::nullopt;
  StoredDrawing& stored = pool_[entry->slot];
  // The submitted DrawingNumber already equals the entry's number, so the full overwrite leaves
  // the number correct.
  StoreDrawingInto(record, stored);
  state->view_current = false;
  Record(*state, DrawingEventKind::Changed, Actor::Study, chart, entry->number, stored);
  return entry->number;
}

const StoredDrawing* Chartbook::Find(int32_t chart, int32_t number) const {
  const auto chart_it = charts_.find(chart);
  if (chart_it == charts_.end() || !chart_it->second.open) return nullptr;
  const Entry* entry = FindEntry(chart_it->second, number);
  return entry != nullptr ? &pool_[entry->slot] : nullptr;
}

bool Chartbook::Delete(int32_t chart, int32_t number, Actor actor) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return false;
  const Entry* entry = FindEntry(*state, number);
  if (entry == nullptr) return false;
  // `entry` points into the vector, so its slot is recorded and freed before the erase below makes
  // the pointer invalid.
  Record(*state, DrawingEventKind::Deleted, actor, chart, number, pool_[entry->slot]);
  free_slots_.push_back(entry->slot);
  state->entries.erase(state->entries.begin() + (entry - state->entries.data()));
  state->view_current = false;
  return true;
}

int32_t Chartbook::DeleteAll(int32_t chart, int32_t shape_kind, bool include_movable) {
  ChartState* state = OpenChart(chart);
  if (state == nullptr) return 0;
  int32_t removed = 0;
  // Compacts the entries in place: `kept` never runs ahead of the entry being read, so nothing
  // unread is overwritten. With 1, 2, 3 and only 2 removed, 3 moves into the second place and the
  // erase drops the leftover tail; the order stays ascending.
  auto kept = state->entries.begin();
  for (const Entry& entry : state->entries) {
    const StoredDrawing& drawing = pool_[entry.slot];
    const bool kind_matches = shape_kind == -1 || drawing.record.ShapeKind == shape_kind;
    const bool may_remove = include_movable || !IsUserMovable(drawing.record);
    if (kind_matches && may_remove) {
      Record(*state, DrawingEventKind::Deleted, Actor::Study, chart, entry.number, drawing);
      free_slots_.push_back(entry.slot);
      ++removed;
    } else {
      *kept++ = entry;
    }
  }
  state->entries.erase(kept, state->entries.end());
  if (removed > 0) state->view_current = false;
  return removed;
}

void Chartbook::Move(int32_t chart, int32_t number, float price) {
  // Throws before anything changes, and its success proves the chart is in charts_, so the lookups
  // by [] below cannot create one.
  StoredDrawing& drawing = Existing(chart, number);
  drawing.record.StartPrice = price;
  charts_[chart].view_current = false;
  Record(charts_[chart], DrawingEventKind::Changed, Actor::User, chart, number, drawing);
}

void Chartbook::Recolor(int32_t chart, int32_t number, uint32_t color) {
  StoredDrawing& drawing = Existing(chart, number);
  drawing.record.MainColor = color;
  charts_[chart].view_current = false;
  Record(charts_[chart], DrawingEventKind::Changed, Actor::User, chart, number, drawing);
}

void Chartbook::UserDelete(int32_t chart, int32_t number) {
  // Called only for its exception: Delete would just return false for a missing drawing.
  Existing(chart, number);
  Delete(chart, number, Actor::User);
}

const Chartbook::DrawingMap& Chartbook::Drawings(int32_t chart) const {
  static const DrawingMap kNone;
  const auto it = charts_.find(chart);
  if (it == charts_.end()) return kNone;
  const ChartState& state = it->second;
  // Rebuilt at most once per run of changes, however many there were. A closed chart has no
  // entries and was marked out of date, so it gives an empty map.
  if (!state.view_current) {
    state.view.clear();
    for (const Entry& entry : state.entries) {
      // Entries ascend, so each belongs at the end and the hint spares a search per insertion.
      state.view.emplace_hint(state.view.end(), entry.number, pool_[entry.slot]);
    }
    state.view_current = true;
  }
  return state.view;
}

size_t Chartbook::DrawingCount(int32_t chart) const {
  const auto it = charts_.find(chart);
  return it != charts_.end() ? it->second.entries.size() : 0;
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

// Finds the first entry not below `number`, then checks for equality: among 1, 3, 4 a search for 2
// lands on 3 and gives null. The pointer holds only until the entries change.
const Chartbook::Entry* Chartbook::FindEntry(const ChartState& state, int32_t number) {
  const auto it =
      std::lower_bound(state.entries.begin(), state.entries.end(), number,
                       [](const Entry& entry, int32_t wanted) { return entry.number < wanted; });
  return it != state.entries.end() && it->number == number ? &*it : nullptr;
}

// A reused slot still holds its former drawing, so the caller must overwrite it all, as Submit
// does through StoreDrawingInto.
uint32_t Chartbook::TakeSlot() {
  if (!free_slots_.empty()) {
    const uint32_t slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
  }
  pool_.emplace_back();
  return static_cast<uint32_t>(pool_.size() - 1);
}

StoredDrawing& Chartbook::Existing(int32_t chart, int32_t number) {
  ChartState* state = OpenChart(chart);
  if (state != nullptr) {
    if (const Entry* entry = FindEntry(*state, number)) return pool_[entry->slot];
  }
  throw std::invalid_argument("no " + DrawingName(chart, number));
}

void Chartbook::KeepHistory(bool keep) {
  keep_history_ = keep;
  if (keep) return;
  // Swapping with an empty vector releases the memory, whereas clear() would keep the capacity.
  for (auto& [chart, state] : charts_) std::vector<DrawingEvent>().swap(state.history);
}

void Chartbook::StreamNotes(bool stream) {
  stream_notes_ = stream;
  if (!stream) {
    std::vector<DrawingNote>().swap(notes_);
    note_count_ = 0;
  }
}

void Chartbook::TakeNotes(std::vector<DrawingNote>& into) {
  // Only the first note_count_ elements are queued; those beyond are leftovers from earlier
  // batches and must not be copied.
  into.assign(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(note_count_));
  note_count_ = 0;
}

void Chartbook::Record(ChartState& state, DrawingEventKind kind, Actor actor, int32_t chart,
                       int32_t number, const StoredDrawing& drawing) {
  // Counted even when neither notes nor history are kept, so an event's number does not depend on
  // those settings.
  const int64_t sequence = ++last_sequence_;
  if (stream_notes_) {
    // Grows only when every stored note is queued. After three notes and ClearNotes, the next
    // event overwrites notes_[0] and reuses its text's storage.
    if (note_count_ == notes_.size()) notes_.emplace_back();
    FillNote(notes_[note_count_++], kind, actor, chart, number, drawing, sequence);
  }
  if (keep_history_) {
    // Copies the whole drawing, so later changes or reuse of the slot leave past events as they
    // were.
    state.history.push_back(DrawingEvent{kind, actor, chart, number, drawing, sequence});
  }
}

}  // namespace corvane::sim
