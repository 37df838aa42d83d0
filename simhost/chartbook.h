// chartbook.h - the stand-in host's charts: which are open, the instrument each shows, and the
// drawings of each chart with their history or a stream of compact notes of what changed.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// The chartbook is plain C++: it keeps copies of drawings, never the study's text blocks. The
// StudyContext routines of SimHost translate between it and the study's records.
//
// Rules of the drawing store:
//  - Numbers. Each chart numbers its drawings 1, 2, 3, ... in the order they are added. A number
//    is never given twice in one chart: not after its drawing was deleted, and not after the
//    chart was closed and opened again.
//  - Submit with DrawingNumber -1 adds a drawing to the chart TargetChart names. Submit with a
//    number the chart holds replaces every stored member of that drawing with the submitted
//    record's (the number stays). Submit with any other number, or into a chart that is not
//    open, changes nothing and is refused (the routine then gives 0 and leaves the record as it
//    came).
//  - Reading or deleting a number the chart lacks (0 included) changes nothing.
//  - THE RULE of movable drawings: a drawing whose DrawOptionE is 1 is one the user may move.
//    The study's level lines carry DrawOptionE 1; its zone rectangles and labels do not.
//    DeleteAll with include_movable false never removes a drawing the user may move.
//  - Closing a chart drops all its drawings (each recorded as deleted by the user).
//
// What is kept of the past: by default every event with the full drawing, for ever (History, for
// tests that look back over a whole session). A long session keeps only the current drawings:
// KeepHistory(false) stops the history, and StreamNotes(true) queues a compact note of every event
// (the members a transcript shows) until the reader takes them (Notes and ClearNotes, or
// TakeNotes).
//
// How the drawings are stored: the records live in slots of one pool that are used again once
// their drawing is deleted (no allocation per drawing once the pool has grown to the most
// drawings ever shown at once); each chart keeps its drawing numbers in ascending order with the
// slot of each. Drawings(chart) gives them as a map built from that when asked for and kept until
// the chart's drawings change.
#ifndef CORVANE_SIMHOST_CHARTBOOK_H
#define CORVANE_SIMHOST_CHARTBOOK_H

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/study_context.h"

namespace corvane::sim {

// A drawing as the host keeps it. `record` holds every member as last submitted or changed by
// the user; its TargetChart and DrawingNumber are the drawing's chart and number. Its Text and
// FontFace members are blank (all zero, Chars null): their texts are kept in `text` and
// `font_face`.
struct StoredDrawing {
  DrawingRecord record;
  std::string text;
  std::string font_face;
};

enum class DrawingEventKind { Added, Changed, Deleted };
enum class Actor { Study, User };

// One entry of a chart's drawing history.
struct DrawingEvent {
  DrawingEventKind kind;
  Actor actor;
  int32_t chart;
  int32_t number;
  StoredDrawing drawing;  // as stored after the event; for Deleted, as it was before
  int64_t sequence;       // order of the event across all charts, counted from 1
};

// The compact form of an event: what a transcript line of it shows, nothing more.
struct DrawingNote {
  DrawingEventKind kind;
  Actor actor;
  int32_t chart;
  int32_t number;
  int64_t sequence;
  int32_t shape_kind;
  float start_price;
  float end_price;
  DateTimeValue start_time;
  DateTimeValue end_time;
  uint32_t main_color;
  uint32_t second_color;
  int16_t hidden;
  int32_t font_size;
  std::string text;
};

// The note of an event (for Deleted, the drawing as it was before).
DrawingNote NoteOf(DrawingEventKind kind, Actor actor, int32_t chart, int32_t number,
                   const StoredDrawing& drawing, int64_t sequence);
inline DrawingNote NoteOf(const DrawingEvent& event) {
  return NoteOf(event.kind, event.actor, event.chart, event.number, event.drawing, event.sequence);
}

// Whether a drawing is one the user may move (see THE RULE above).
inline bool IsUserMovable(const DrawingRecord& record) {
  return record.DrawOptionE == 1;
}

class Chartbook {
 public:
  using DrawingMap = std::map<int32_t, StoredDrawing>;  // by drawing number

  // ---- charts ----
  // Opens the chart showing `symbol`; a chart already open keeps its drawings and takes the new
  // symbol. Throws std::invalid_argument for a chart number of 0 or less.
  void Open(int32_t chart, std::string symbol);
  // Closes the chart and drops its drawings; a chart that is not open is left alone.
  void Close(int32_t chart);
  bool IsOpen(int32_t chart) const;
  // Back to a chartbook with no chart ever opened (numbers start again at 1 in every chart),
  // keeping the storage of the drawing pool for the drawings to come; what is kept of the past
  // stays as KeepHistory and StreamNotes set it, with nothing in it.
  void Clear();
  // The instrument text of an open chart; "" for a chart that is not open.
  std::string Symbol(int32_t chart) const;
  // Throws std::invalid_argument for a chart that is not open.
  void SetSymbol(int32_t chart, std::string symbol);

  // ---- the study's operations ----
  // Adds or changes a drawing as described at the top; gives the drawing's number, or nullopt
  // when refused (nothing changed).
  std::optional<int32_t> Submit(const DrawingRecord& record);
  // The drawing, or null when the chart lacks it.
  const StoredDrawing* Find(int32_t chart, int32_t number) const;
  // Removes the drawing; false (nothing changed) when the chart lacks it.
  bool Delete(int32_t chart, int32_t number, Actor actor);
  // Removes the drawings of the chart whose ShapeKind is `shape_kind` (-1: every kind), keeping
  // those the user may move unless `include_movable`. Gives the number removed.
  int32_t DeleteAll(int32_t chart, int32_t shape_kind, bool include_movable);

  // ---- the user's operations; each throws std::invalid_argument for a missing drawing ----
  void Move(int32_t chart, int32_t number, float price);        // sets StartPrice
  void Recolor(int32_t chart, int32_t number, uint32_t color);  // sets MainColor
  void UserDelete(int32_t chart, int32_t number);

  // ---- inspection ----
  // The drawings of the chart in number order (empty for a chart never opened). The map is the
  // chart's as it stands at the call: a change of the chart's drawings makes it out of date until
  // the next call (which updates the same map object).
  const DrawingMap& Drawings(int32_t chart) const;
  // How many drawings the chart holds (0 for a chart never opened).
  size_t DrawingCount(int32_t chart) const;
  // Every event of the chart in order, also from before it was closed (empty from the moment
  // the history is no longer kept).
  const std::vector<DrawingEvent>& History(int32_t chart) const;

  // ---- what is kept of the past (see the top) ----
  // false: no event is added to History any more, and what it held is dropped.
  void KeepHistory(bool keep);
  // true: every event from now on queues its note until the notes are taken; false drops the
  // queue.
  void StreamNotes(bool stream);
  // The queued notes, in the order of the events across all charts, until ClearNotes or the
  // next event.
  std::span<const DrawingNote> Notes() const {
    return std::span<const DrawingNote>(notes_.data(), note_count_);
  }
  // Empties the queue; the notes' storage (their texts') serves the next notes.
  void ClearNotes() { note_count_ = 0; }
  // The queued notes copied into `into` (cleared first), the queue left empty.
  void TakeNotes(std::vector<DrawingNote>& into);

 private:
  struct Entry {
    int32_t number;
    uint32_t slot;  // in pool_
  };
  struct ChartState {
    bool open = false;
    std::string symbol;
    int32_t last_number = 0;
    std::vector<Entry> entries;  // ascending numbers
    std::vector<DrawingEvent> history;
    mutable DrawingMap view;  // Drawings(): built from entries when out of date
    mutable bool view_current = true;
  };

  ChartState* OpenChart(int32_t chart);
  // The entry of the drawing in an open chart, or null.
  static const Entry* FindEntry(const ChartState& state, int32_t number);
  StoredDrawing& Existing(int32_t chart, int32_t number);
  uint32_t TakeSlot();
  void Record(ChartState& state, DrawingEventKind kind, Actor actor, int32_t chart, int32_t number,
              const StoredDrawing& drawing);

  std::map<int32_t, ChartState> charts_;
  std::deque<StoredDrawing> pool_;  // a deque: a slot stays where it is while the pool grows
  std::vector<uint32_t> free_slots_;
  int64_t last_sequence_ = 0;
  bool keep_history_ = true;
  bool stream_notes_ = false;
  std::vector<DrawingNote> notes_;  // the first note_count_ are queued; the rest kept for reuse
  size_t note_count_ = 0;
};

// The stored form of a submitted record: every member copied, the texts taken out as strings.
StoredDrawing StoreDrawing(const DrawingRecord& record);
// The same into `stored`, using its strings' storage again.
void StoreDrawingInto(const DrawingRecord& record, StoredDrawing& stored);

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_CHARTBOOK_H
