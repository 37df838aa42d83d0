// band_index.cpp - the zones of every instrument, kept up to date report by report.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "band_index.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace corvane::zoned {
namespace {

// Keeps, for each instrument, the latest lines of each user and counts them into price bands, so
// that an answer reads a ready ranking instead of scanning all lines. Apply takes a user's old
// lines out of the counts and puts the new ones in; expiry and user removal both go through
// RemoveReport. The instruments, the order by time and the lists by user describe the same reports
// and must change together under one mutex. Grids are built when Answer first needs their width,
// and every later change is counted into each grid kept.
struct BandKey {
  char side = 'B';
  std::int64_t band = 0;
  bool operator==(const BandKey&) const = default;
  auto operator<=>(const BandKey&) const = default;
};

// The side takes the lowest bit, so the buy and the sell band at the same price get different
// hashes.
struct BandKeyHash {
  std::size_t operator()(const BandKey& key) const {
    return std::hash<std::int64_t>()(key.band) * 2 + (key.side == 'S' ? 1 : 0);
  }
};

// The bands a user's lines fall in, each with its number of lines, in order.
std::vector<std::pair<BandKey, int>> BandsOfLines(const std::vector<std::int64_t>& buy,
                                                  const std::vector<std::int64_t>& sell,
                                                  std::int64_t width) {
  std::vector<BandKey> keys;
  keys.reserve(buy.size() + sell.size());
  for (std::int64_t price : buy) keys.push_back({'B', BandOf(price, width)});
  for (std::int64_t price : sell) keys.push_back({'S', BandOf(price, width)});
  // Brings equal keys together, which the loop below relies on as it compares only with the last
  // entry. Buy lines in bands 7, 9 and 7 become (7, 2) and (9, 1), so a user enters each band
  // once, however many lines fall in it.
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<BandKey, int>> bands;
  for (const BandKey& key : keys) {
    if (!bands.empty() && bands.back().first == key) {
      ++bands.back().second;
    } else {
      bands.emplace_back(key, 1);
    }
  }
  return bands;
}

// The lower median of a multiset of price magnitudes, kept in two ordered halves: `low_` holds
// the smaller (n + 1) / 2 values, so its largest is the value at (n - 1) / 2.
class MedianOfMagnitudes {
 public:
  // Inserting 5, 3 and 8 leaves low {3, 5} and high {8}, with median 5. Adding 9 makes high {8, 9}
  // and the median stays 5, the lower of the two middle values.
  void Insert(std::int64_t price) {
    const std::int64_t value = std::llabs(price);
    if (low_.empty() || value <= *low_.rbegin()) {
      low_.insert(value);
    } else {
      high_.insert(value);
    }
    Rebalance();
  }
  // The price must have been inserted before, since the iterator found is erased unchecked. A
  // value equal to the largest of `low_` is taken from `low_`, where one is sure to be, even if
  // `high_` holds equal values.
  void Erase(std::int64_t price) {
    const std::int64_t value = std::llabs(price);
    if (!low_.empty() && value <= *low_.rbegin()) {
      low_.erase(low_.find(value));
    } else {
      high_.erase(high_.find(value));
    }
    Rebalance();
  }
  // 0 when there is no value.
  std::int64_t Median() const { return low_.empty() ? 0 : *low_.rbegin(); }

 private:
  // Restores the sizes: `low_` holds as many values as `high_` or one more. The moved value
  // belongs at the very edge of the other half, so the hint makes the insertion cheap.
  void Rebalance() {
    while (low_.size() > high_.size() + 1) {
      high_.insert(high_.begin(), *std::prev(low_.end()));
      low_.erase(std::prev(low_.end()));
    }
    while (high_.size() > low_.size()) {
      low_.insert(low_.end(), *high_.begin());
      high_.erase(high_.begin());
    }
  }

  std::multiset<std::int64_t> low_, high_;
};

}  // namespace

// One user's latest report on one instrument. The lines must stay exactly as they were counted,
// because taking them away again works from this copy.
struct BandIndex::UserLines {
  std::vector<std::int64_t> buy, sell;
  std::int64_t reported_at = 0;
};

struct BandIndex::Grid {
  struct Tally {
    int lines = 0;  // every line of every user in the band
    int users = 0;  // users with at least one line in the band
  };

  explicit Grid(std::int64_t band_width) : width(band_width), rung(WidthRung(band_width)) {}

  // Adds (sign 1) or takes away (sign -1) one user's lines.
  void Count(const UserLines& lines, int sign) {
    for (const auto& [key, count] : BandsOfLines(lines.buy, lines.sell, width)) {
      Tally& tally = tallies[key];
      // The rank contains the number of users, so the old entry must go before the tally changes;
      // afterwards it could no longer be found. A tally just created has 0 users and no entry yet.
      if (tally.users > 0) ranking.erase(Rank(key, tally));
      tally.users += sign;
      tally.lines += sign * count;
      if (tally.users > 0) {
        ranking.insert(Rank(key, tally));
      } else {
        // Drops empty bands, so that the ranking and the tallies hold the same bands. `tally` is
        // dangling from here on.
        tallies.erase(key);
      }
    }
  }

  // Strongest first: more users, then buy before sell, then the lower band.
  static std::tuple<int, int, std::int64_t> Rank(const BandKey& key, const Tally& tally) {
    return {-tally.users, key.side == 'B' ? 0 : 1, key.band};
  }

  std::int64_t width;
  int rung;
  std::unordered_map<BandKey, Tally, BandKeyHash> tallies;
  std::set<std::tuple<int, int, std::int64_t>> ranking;
};

struct BandIndex::Instrument {
  std::string name;
  std::optional<std::int64_t> fixed_width;  // the instrument's own or the default width
  std::unordered_map<std::int64_t, UserLines> users;
  MedianOfMagnitudes magnitudes;  // kept only for the automatic width
  std::vector<std::unique_ptr<Grid>> grids;

  void Count(const UserLines& lines, int sign) {
    for (const auto& grid : grids) grid->Count(lines, sign);
    // With a fixed width the median is never asked for, so its upkeep is skipped.
    if (fixed_width) return;
    for (const std::vector<std::int64_t>* side : {&lines.buy, &lines.sell}) {
      for (std::int64_t price : *side) {
        if (sign > 0) {
          magnitudes.Insert(price);
        } else {
          magnitudes.Erase(price);
        }
      }
    }
  }
};

BandIndex::BandIndex(BandConfig config) : config_(std::move(config)) {}

BandIndex::~BandIndex() = default;

void BandIndex::Apply(std::int64_t user_id, const ZoneReport& report, std::int64_t reported_at) {
  std::lock_guard lock(mutex_);
  auto found = instruments_.find(report.instrument);
  if (found == instruments_.end()) {
    // Held by pointer so that its address stays the same while `by_user_` and `by_time_` refer to
    // it.
    auto instrument = std::make_unique<Instrument>();
    instrument->name = report.instrument;
    // The instrument's own width wins over the default. The choice is made once, when the
    // instrument enters the index.
    if (auto own = config_.instrument_widths.find(report.instrument);
        own != config_.instrument_widths.end()) {
      instrument->fixed_width = own->second;
    } else {
      instrument->fixed_width = config_.default_width;
    }
    found = instruments_.emplace(report.instrument, std::move(instrument)).first;
  }
  Instrument& instrument = *found->second;
  auto [user, is_new] = instrument.users.try_emplace(user_id);
  UserLines& lines = user->second;
  if (is_new) {
    by_user_[user_id].insert(&instrument);
  } else {
    // A report older than the one held is ignored; one of the same second replaces it.
    if (reported_at < lines.reported_at) return;
    // The entry is found by its old time, so it must be erased before `reported_at` is changed
    // below.
    by_time_.erase({lines.reported_at, user_id, &instrument});
  }
  // A repeated report with the same lines only renews its time and leaves the counts untouched.
  if (is_new || lines.buy != report.buy || lines.sell != report.sell) {
    // Must run before the lines are overwritten, as it takes away what they hold now.
    if (!is_new) instrument.Count(lines, -1);
    lines.buy = report.buy;
    lines.sell = report.sell;
    instrument.Count(lines, 1);
  }
  lines.reported_at = reported_at;
  by_time_.insert({reported_at, user_id, &instrument});
}

// The caller holds the mutex. When the last user goes, the instrument is destroyed too, so the
// caller must not use the reference afterwards.
void BandIndex::RemoveReport(Instrument& instrument, std::int64_t user_id) {
  const auto user = instrument.users.find(user_id);
  if (user == instrument.users.end()) return;
  instrument.Count(user->second, -1);
  by_time_.erase({user->second.reported_at, user_id, &instrument});
  instrument.users.erase(user);
  if (auto of_user = by_user_.find(user_id); of_user != by_user_.end()) {
    of_user->second.erase(&instrument);
    if (of_user->second.empty()) by_user_.erase(of_user);
  }
  if (instrument.users.empty()) {
    const std::string name = instrument.name;  // the key goes with the instrument
    instruments_.erase(name);
  }
}

// Reports at exactly `before` stay. The set is ordered by time, so the loop stops at the first
// report young enough.
void BandIndex::ExpireBefore(std::int64_t before) {
  std::lock_guard lock(mutex_);
  while (!by_time_.empty() && std::get<0>(*by_time_.begin()) < before) {
    // A copy, because RemoveReport erases this very entry.
    const auto [reported_at, user_id, instrument] = *by_time_.begin();
    RemoveReport(*instrument, user_id);
  }
}

void BandIndex::RemoveUser(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  const auto of_user = by_user_.find(user_id);
  if (of_user == by_user_.end()) return;
  // Copied first, since RemoveReport erases from this set and drops it once empty.
  const std::vector<Instrument*> instruments(of_user->second.begin(), of_user->second.end());
  for (Instrument* instrument : instruments) RemoveReport(*instrument, user_id);
}

std::int64_t BandIndex::WidthOf(const Instrument& instrument) const {
  if (instrument.fixed_width) return *instrument.fixed_width;
  return WidthForMedian(instrument.magnitudes.Median(), config_.auto_basis_points);
}

// Keeping nearby widths spares a full recount when the median moves back and forth across a step.
// If the grids have rungs 10 and 12 and one of rung 13 is needed, 10 is given up and 12 stays.
BandIndex::Grid& BandIndex::GridFor(Instrument& instrument, std::int64_t width) {
  for (const auto& grid : instrument.grids) {
    if (grid->width == width) return *grid;
  }
  // A width not kept: its grid is counted once from the lines, and grids more than two rungs
  // away from it are given up.
  auto grid = std::make_unique<Grid>(width);
  for (const auto& [user_id, lines] : instrument.users) grid->Count(lines, 1);
  std::erase_if(instrument.grids,
                [&](const auto& kept) { return std::abs(kept->rung - grid->rung) > 2; });
  instrument.grids.push_back(std::move(grid));
  return *instrument.grids.back();
}

std::string BandIndex::Answer(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = instruments_.find(name);
  if (found == instruments_.end()) return ":";
  Instrument& instrument = *found->second;
  const Grid& grid = GridFor(instrument, WidthOf(instrument));
  // Counts every user with a report on the instrument, including one whose report has no lines.
  const int total = static_cast<int>(instrument.users.size());
  std::vector<Zone> zones;
  zones.reserve(std::min(grid.ranking.size(), kMaxZoneRecords));
  for (const auto& [minus_users, side_rank, band] : grid.ranking) {
    if (zones.size() == kMaxZoneRecords) break;
    const Grid::Tally& tally = grid.tallies.at({side_rank == 0 ? 'B' : 'S', band});
    Zone zone;
    zone.side = side_rank == 0 ? 'B' : 'S';
    // Band -2 at width 50 runs from -100 to -50.
    zone.lower = band * grid.width;
    zone.upper = zone.lower + grid.width;
    zone.lines = tally.lines;
    zone.count = tally.users;
    zone.total = std::max(total, zone.count);
    // Whole percent, rounded down: 2 of 3 users give 66. The divisor is never 0, since a ranked
    // band has at least one user.
    zone.percent = zone.count * 100 / zone.total;
    zones.push_back(zone);
  }
  return FormatZoneAnswer(zones);
}

std::size_t BandIndex::ReportCount() {
  std::lock_guard lock(mutex_);
  // `by_time_` holds one entry for each pair of user and instrument, so its size is the number of
  // reports.
  return by_time_.size();
}

// Walks all users of all instruments with the mutex held, so reports and answers wait meanwhile.
std::vector<InstrumentLoad> BandIndex::Loads() {
  std::lock_guard lock(mutex_);
  std::vector<InstrumentLoad> loads;
  for (const auto& [name, instrument] : instruments_) {
    if (instrument->users.empty()) continue;
    InstrumentLoad load{name, static_cast<int>(instrument->users.size()), 0};
    for (const auto& [user, lines] : instrument->users) {
      load.lines += static_cast<int>(lines.buy.size() + lines.sell.size());
    }
    loads.push_back(std::move(load));
  }
  return loads;
}

}  // namespace corvane::zoned
