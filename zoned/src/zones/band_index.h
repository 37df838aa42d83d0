// band_index.h - the zones of every instrument, kept in memory and brought up to date by each
// report instead of being counted again for each answer.
//
// The index holds each active user's lines per instrument and, per instrument, the band counts
// of its grid (lines and distinct users per side and band) with the bands ranked strongest
// first. A report replaces one user's lines of one instrument, so only that user's old and new
// bands change; a report not renewed within the time to live is forgotten through a list ordered
// by report time; an answer reads the first ranked bands. Applying a report costs O(L log B) for
// the user's L lines among B bands (its place in the time order costs O(1) when it is the newest
// report, as a report just received is), expiring costs O(L log B) per forgotten report, and an
// answer costs the same whatever the number of users on the instrument.
//
// The automatic band width follows the median of the instrument's line prices. The width is a
// step function of the median, so the index counts the lines per step (rung: 0.10, 0.20, 0.50,
// 1.00 are neighbouring rungs) and finds the step that holds the median, at a cost that does not
// grow with the lines. A grid is kept for each width within two rungs of the width in use, so a
// median that wanders around a rung boundary never rebuilds anything; only a width outside those
// rungs builds its grid once from the lines.
//
// Whoever learns of a report feeds it here: the zone service for the reports it receives, or a
// reader of a database's change stream for reports received by other instances. Every member
// may be called from any thread.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_BAND_INDEX_H
#define CORVANE_ZONED_BAND_INDEX_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/brief_mutex.h"
#include "protocol/records.h"
#include "zones/bands.h"

namespace corvane::zoned {

// The size of one instrument's crowd, for the metrics.
struct InstrumentLoad {
  std::string instrument;
  int active_users = 0;  // users with a report of the instrument
  int lines = 0;         // their lines, both sides
};

// Every zone of one instrument as the band method counts it at one moment: all its bands, not
// only those an answer carries.
struct CrowdZones {
  std::string instrument;
  std::int64_t width = 0;  // hundredths
  int active_users = 0;
  // The chart price of the latest report of the instrument that carried one (hundredths).
  std::optional<std::int64_t> last_price;
  std::vector<Zone> zones;  // strongest first
};

class BandIndex {
 public:
  explicit BandIndex(BandConfig config);
  ~BandIndex();
  BandIndex(const BandIndex&) = delete;
  BandIndex& operator=(const BandIndex&) = delete;

  // The user's lines of `report.instrument` become those of `report` (distinct prices per side),
  // reported at `reported_at` (Unix seconds). A report older than the one the index holds for
  // that user and instrument, or of a user removed by RemoveUser, changes nothing.
  void Apply(std::int64_t user_id, const ZoneReport& report, std::int64_t reported_at);

  // Forgets every report made before `before`.
  void ExpireBefore(std::int64_t before);

  // ExpireBefore(forget_before), Apply(user_id, report, reported_at) and the answer of
  // `report.instrument`, in one hold of the index: what a zone data request does. Empty, with
  // nothing applied, when the user was removed by RemoveUser: a request whose user was found
  // before a revocation and reports after it is answered as one of a revoked user.
  std::optional<std::string> Report(std::int64_t user_id, const ZoneReport& report,
                                    std::int64_t reported_at, std::int64_t forget_before);

  // Forgets every line of the user (a revoked user) and refuses the user's reports from now on:
  // user ids are never given out again.
  void RemoveUser(std::int64_t user_id);

  // The zone answer of the instrument: ":" and at most 58 records, strongest first, at most
  // 2047 characters; ":" alone when the instrument has no active user.
  std::string Answer(std::string_view instrument);

  // Every zone of the instrument now; empty when it has no active user.
  std::optional<CrowdZones> ZonesOf(std::string_view instrument);
  // The same for every instrument with an active user, by instrument, each instrument read in a
  // hold of the index of its own.
  std::vector<CrowdZones> AllZones();

  // Reports held (one per user and instrument).
  std::size_t ReportCount();

  // Every instrument's users and lines, by instrument; costs a walk over the reports held.
  std::vector<InstrumentLoad> Loads();

 private:
  struct Instrument;
  struct Grid;
  struct UserLines;

  // The members of the same names, with `mutex_` held; ApplyHeld is false for a removed user.
  bool ApplyHeld(std::int64_t user_id, const ZoneReport& report, std::int64_t reported_at);
  void ExpireHeld(std::int64_t before);
  std::string AnswerHeld(std::string_view instrument);
  // The first `limit` zones of the instrument, strongest first, in the grid of `width`.
  std::vector<Zone> RankedZones(Instrument& instrument, std::int64_t width, std::size_t limit);

  void RemoveReport(Instrument& instrument, std::int64_t user_id);
  Grid& GridFor(Instrument& instrument, std::int64_t width);
  std::int64_t WidthOf(const Instrument& instrument) const;

  const BandConfig config_;
  const std::vector<std::int64_t> rung_thresholds_;  // of the automatic width
  BriefMutex mutex_;
  std::map<std::string, std::unique_ptr<Instrument>, std::less<>> instruments_;
  // Every report in the order of its time, oldest first; each report holds its place.
  struct TimeEntry {
    std::int64_t reported_at;
    std::int64_t user_id;
    Instrument* instrument;
  };
  using TimeOrder = std::list<TimeEntry>;
  // Puts `entry`, whose time was just set, in its place in the time order (from the newest end).
  void PlaceByTime(TimeOrder::iterator entry);
  TimeOrder by_time_;
  // The instruments each user has a report of.
  std::unordered_map<std::int64_t, std::set<Instrument*>> by_user_;
  // The users removed by RemoveUser, checked under `mutex_` as each report is applied: empty
  // until a revocation, so the check costs a report one test of a size.
  std::unordered_set<std::int64_t> removed_users_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_BAND_INDEX_H
