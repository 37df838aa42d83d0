// band_index.cpp - the zones of every instrument, kept up to date report by report.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "zones/band_index.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "zones/open_table.h"
#include "zones/ordered_chunks.h"

namespace corvane::zoned {
namespace {

struct BandKey {
  char side = 'B';
  std::int64_t band = 0;
  bool operator==(const BandKey&) const = default;
  auto operator<=>(const BandKey&) const = default;
};

// A band's counts.
struct Tally {
  int lines = 0;     // every line of every user in the band
  int users = 0;     // users with at least one line in the band, its rank held while above 0
  ChunkPlace place;  // of its rank
};

// A band key's bits for the tally table: the band and the side.
struct BandKeyBits {
  std::uint64_t operator()(const BandKey& key) const {
    return (static_cast<std::uint64_t>(key.band) << 1) | (key.side == 'S' ? 1 : 0);
  }
};

// The tallies of a grid's bands by side and band: a band is found in a slot or two of
// contiguous memory.
using TallyTable = OpenTable<BandKey, Tally, BandKeyBits>;

// A user's line prices of one instrument, buy then sell: in the entry itself up to six a side
// (all a study sends), so that reading them costs no further memory access; in a vector beyond.
class Prices {
 public:
  // The prices become `buy` and `sell`; if that fails they stay as they were.
  void Assign(const std::vector<std::int64_t>& buy, const std::vector<std::int64_t>& sell) {
    const std::size_t count = buy.size() + sell.size();
    if (count <= held_.size()) {
      std::copy(buy.begin(), buy.end(), held_.begin());
      std::copy(sell.begin(), sell.end(), held_.begin() + static_cast<std::ptrdiff_t>(buy.size()));
      more_.clear();
    } else {
      std::vector<std::int64_t> more(buy);
      more.insert(more.end(), sell.begin(), sell.end());
      more_.swap(more);
    }
    buys_ = buy.size();
    count_ = count;
  }
  // Whether the prices are `buy` and `sell`, in any order: a report read back from a store comes
  // with its prices in ascending order, the one received with them as the study sent them.
  bool Same(const std::vector<std::int64_t>& buy, const std::vector<std::int64_t>& sell) const {
    return SameSide(Buy(), buy) && SameSide(Sell(), sell);
  }
  std::span<const std::int64_t> Buy() const { return {Data(), buys_}; }
  std::span<const std::int64_t> Sell() const { return {Data() + buys_, count_ - buys_}; }
  std::size_t Count() const { return count_; }

 private:
  const std::int64_t* Data() const { return more_.empty() ? held_.data() : more_.data(); }
  // In the same order (the usual case, one comparison a price), or in another.
  static bool SameSide(std::span<const std::int64_t> held, const std::vector<std::int64_t>& sent) {
    return std::equal(held.begin(), held.end(), sent.begin(), sent.end()) ||
           (held.size() == sent.size() &&
            std::is_permutation(held.begin(), held.end(), sent.begin()));
  }

  std::array<std::int64_t, 2 * protocol::kLinesPerSide> held_{};
  std::vector<std::int64_t> more_;  // the prices when more than fit in `held_`, else empty
  std::size_t buys_ = 0, count_ = 0;
};

// The bands a user's lines fall in, each with its number of lines, in order, written into
// `bands` (whose room is kept from one call to the next).
using Bands = std::vector<std::pair<BandKey, int>>;
void BandsOfLines(const Prices& prices, std::int64_t width, Bands& bands) {
  bands.clear();
  for (std::int64_t price : prices.Buy()) bands.push_back({{'B', BandOf(price, width)}, 1});
  for (std::int64_t price : prices.Sell()) bands.push_back({{'S', BandOf(price, width)}, 1});
  std::sort(bands.begin(), bands.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (kept > 0 && bands[kept - 1].first == bands[i].first) {
      ++bands[kept - 1].second;
    } else {
      bands[kept++] = bands[i];
    }
  }
  bands.resize(kept);
}

// The automatic width of the lower median of the lines' price magnitudes, without keeping the
// prices in order: the width is a step function of the median that never goes down as the median
// goes up, so the width of the median is the width of the step that holds the value at position
// (n - 1) / 2. Each step (rung) counts the magnitudes whose own automatic width it is; a change
// costs one count and the width is found by walking the few dozen rungs.
class MedianWidth {
 public:
  // Prices hold at most 15 digits, so widths stay at most 10^15: rungs 0 to 45.
  static constexpr std::size_t kRungs = 64;
  static constexpr std::int64_t kMaxMagnitude = 10'000'000'000'000'000;

  // The least price magnitude whose own automatic width is on each rung or above (beyond
  // kMaxMagnitude when none is), for one share of the median.
  static std::vector<std::int64_t> RungThresholds(std::int64_t basis_points) {
    std::vector<std::int64_t> least(kRungs, 0);
    for (std::size_t rung = 1; rung < kRungs; ++rung) {
      std::int64_t low = least[rung - 1];
      std::int64_t high = kMaxMagnitude + 1;
      while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (static_cast<std::size_t>(WidthRung(WidthForMedian(middle, basis_points))) >= rung) {
          high = middle;
        } else {
          low = middle + 1;
        }
      }
      least[rung] = low;
    }
    return least;
  }

  MedianWidth(std::int64_t basis_points, const std::vector<std::int64_t>& thresholds)
      : basis_points_(basis_points), thresholds_(&thresholds) {}

  void Add(std::int64_t price, int sign) {
    counts_[RungOf(std::llabs(price))] += sign;
    total_ += sign;
  }
  std::int64_t Width() const {
    if (total_ == 0) return WidthForMedian(0, basis_points_);
    const std::int64_t position = (total_ - 1) / 2;
    std::int64_t seen = 0;
    std::size_t rung = 0;
    while (seen + counts_[rung] <= position) seen += counts_[rung++];
    return RungWidth(rung);
  }

 private:
  std::size_t RungOf(std::int64_t magnitude) {
    if (magnitude > kMaxMagnitude) {
      return static_cast<std::size_t>(WidthRung(WidthForMedian(magnitude, basis_points_)));
    }
    // An instrument's prices mostly share a rung: the last one found is tried first.
    const std::vector<std::int64_t>& least = *thresholds_;
    if (least[last_rung_] <= magnitude &&
        (last_rung_ + 1 == least.size() || magnitude < least[last_rung_ + 1])) {
      return last_rung_;
    }
    // The last threshold not above the magnitude (the first is 0).
    last_rung_ = LowerBound(least.data(), least.size(), magnitude + 1) - 1;
    return last_rung_;
  }
  static std::int64_t RungWidth(std::size_t rung) {
    std::int64_t width = 1;
    for (std::size_t i = 0; i < rung / 3; ++i) width *= 10;
    return width * (rung % 3 == 0 ? 1 : rung % 3 == 1 ? 2 : 5);
  }

  std::int64_t basis_points_;
  const std::vector<std::int64_t>* thresholds_;
  std::int64_t total_ = 0;
  std::array<std::int64_t, kRungs> counts_{};
  std::size_t last_rung_ = 0;
};

// A band's place in the ranking, strongest first: more users, then buy before sell, then the
// lower band. Packed into two unsigned words compared in order, which costs a ranking step
// less than comparing the three parts one by one.
struct Rank {
  Rank(int users, char side, std::int64_t band)
      : high((static_cast<std::uint64_t>(kMostUsers - users) << 1) | (side == 'B' ? 0 : 1)),
        low(static_cast<std::uint64_t>(band) ^ kSignBit) {}
  BandKey Key() const {
    return {(high & 1) == 0 ? 'B' : 'S', static_cast<std::int64_t>(low ^ kSignBit)};
  }
  bool operator==(const Rank& other) const { return high == other.high && low == other.low; }
  bool operator<(const Rank& other) const {
    // Without a branch, for LowerBound.
    const int less_high = high < other.high ? 1 : 0;
    const int same_high = high == other.high ? 1 : 0;
    const int less_low = low < other.low ? 1 : 0;
    return (less_high | (same_high & less_low)) != 0;
  }
  static constexpr std::uint64_t kMostUsers = 0x7fff'ffff;
  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  std::uint64_t high, low;
};

// The bands of a grid in rank order, strongest first: a band that gains or loses a user moves
// past the few it overtakes in its chunk.
using RankOrder = OrderedChunks<Rank>;

}  // namespace

struct BandIndex::UserLines {
  Prices prices;
  std::int64_t reported_at = 0;
  TimeOrder::iterator by_time;  // the report's place in the time order
};

struct BandIndex::Grid {
  explicit Grid(std::int64_t band_width) : width(band_width), rung(WidthRung(band_width)) {}

  // One user's bands change from `before` to `after` (each in order, with the user's lines in
  // it): only the bands the user enters or leaves move in the ranking.
  void Change(const Bands& before, const Bands& after) {
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
      if (a == after.end() || (b != before.end() && b->first < a->first)) {
        Move(b->first, -1, -b->second);
        ++b;
      } else if (b == before.end() || a->first < b->first) {
        Move(a->first, 1, a->second);
        ++a;
      } else {
        tallies.Find(a->first).lines += a->second - b->second;
        ++a;
        ++b;
      }
    }
  }

  void Move(const BandKey& key, int users, int lines) {
    bool fresh = false;
    Tally& tally = tallies.Get(key, fresh);
    const Rank old{tally.users, key.side, key.band};
    tally.users += users;
    tally.lines += lines;
    const Rank now{tally.users, key.side, key.band};
    if (fresh) {
      ranking.Insert(now, tally.place);
    } else if (tally.users == 0) {
      ranking.Erase(old, tally.place);
      tallies.Erase(key);
    } else {
      ranking.Replace(old, now, tally.place);
    }
  }

  std::int64_t width;
  int rung;
  TallyTable tallies;
  RankOrder ranking;
};

struct BandIndex::Instrument {
  Instrument(std::int64_t basis_points, const std::vector<std::int64_t>& rung_thresholds)
      : median_width(basis_points, rung_thresholds) {}

  std::string name;
  std::optional<std::int64_t> fixed_width;  // the instrument's own or the default width
  std::unordered_map<std::int64_t, UserLines> users;
  MedianWidth median_width;                // kept only for the automatic width
  std::optional<std::int64_t> last_price;  // of the latest report that carried one
  std::vector<std::unique_ptr<Grid>> grids;
  Bands was, is;  // room for Change, kept between calls
  // The last answer, while no report changed the instrument and the width stayed.
  std::string answer;
  std::int64_t answer_width = 0;
  bool answer_fresh = false;

  // A user's lines change from `before` to `after`; either may be missing (a user who comes or
  // goes).
  void Change(const Prices* before, const Prices* after) {
    for (const auto& grid : grids) {
      was.clear();
      is.clear();
      if (before) BandsOfLines(*before, grid->width, was);
      if (after) BandsOfLines(*after, grid->width, is);
      grid->Change(was, is);
    }
    answer_fresh = false;
    if (fixed_width) return;
    for (const auto& [lines, sign] : {std::pair{before, -1}, std::pair{after, 1}}) {
      if (lines == nullptr) continue;
      for (std::int64_t price : lines->Buy()) median_width.Add(price, sign);
      for (std::int64_t price : lines->Sell()) median_width.Add(price, sign);
    }
  }
};

BandIndex::BandIndex(BandConfig config)
    : config_(std::move(config)),
      rung_thresholds_(MedianWidth::RungThresholds(config_.auto_basis_points)) {}

BandIndex::~BandIndex() = default;

void BandIndex::Apply(std::int64_t user_id, const ZoneReport& report, std::int64_t reported_at) {
  std::lock_guard lock(mutex_);
  ApplyHeld(user_id, report, reported_at);
}

std::optional<std::string> BandIndex::Report(std::int64_t user_id, const ZoneReport& report,
                                             std::int64_t reported_at, std::int64_t forget_before) {
  std::lock_guard lock(mutex_);
  ExpireHeld(forget_before);
  if (!ApplyHeld(user_id, report, reported_at)) return std::nullopt;
  return AnswerHeld(report.instrument);
}

bool BandIndex::ApplyHeld(std::int64_t user_id, const ZoneReport& report,
                          std::int64_t reported_at) {
  if (!removed_users_.empty() && removed_users_.contains(user_id)) return false;
  auto found = instruments_.find(report.instrument);
  if (found == instruments_.end()) {
    auto instrument = std::make_unique<Instrument>(config_.auto_basis_points, rung_thresholds_);
    instrument->name = report.instrument;
    if (auto own = config_.instrument_widths.find(report.instrument);
        own != config_.instrument_widths.end()) {
      instrument->fixed_width = own->second;
    } else {
      instrument->fixed_width = config_.default_width;
    }
    found = instruments_.emplace(report.instrument, std::move(instrument)).first;
  }
  Instrument& instrument = *found->second;
  if (report.chart_price) instrument.last_price = report.chart_price;
  auto [user, is_new] = instrument.users.try_emplace(user_id);
  UserLines& lines = user->second;
  if (is_new) {
    by_user_[user_id].insert(&instrument);
    lines.prices.Assign(report.buy, report.sell);
    instrument.Change(nullptr, &lines.prices);
    lines.reported_at = reported_at;
    lines.by_time = by_time_.insert(by_time_.end(), {reported_at, user_id, &instrument});
    PlaceByTime(lines.by_time);
    return true;
  }
  if (reported_at < lines.reported_at) return true;
  if (!lines.prices.Same(report.buy, report.sell)) {
    // Held in the entry, the lines cost no allocation to copy (a copy that fails leaves the
    // user's lines as they were).
    const Prices before = lines.prices;
    lines.prices.Assign(report.buy, report.sell);
    instrument.Change(&before, &lines.prices);
  }
  // The report's entry in the time order moves to its new time, in its own node.
  lines.reported_at = reported_at;
  lines.by_time->reported_at = reported_at;
  PlaceByTime(lines.by_time);
  return true;
}

void BandIndex::PlaceByTime(TimeOrder::iterator entry) {
  // Back from the newest end over the entries newer than `entry`: none when it is the newest,
  // as a report just received is; a report of another instance, a little older, passes the few
  // received since.
  auto place = by_time_.end();
  while (place != by_time_.begin()) {
    const auto before = std::prev(place);
    if (before != entry && before->reported_at <= entry->reported_at) break;
    place = before;
  }
  by_time_.splice(place, by_time_, entry);  // nothing moves when `place` is `entry` or after it
}

void BandIndex::RemoveReport(Instrument& instrument, std::int64_t user_id) {
  const auto user = instrument.users.find(user_id);
  if (user == instrument.users.end()) return;
  instrument.Change(&user->second.prices, nullptr);
  by_time_.erase(user->second.by_time);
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

void BandIndex::ExpireBefore(std::int64_t before) {
  std::lock_guard lock(mutex_);
  ExpireHeld(before);
}

void BandIndex::ExpireHeld(std::int64_t before) {
  while (!by_time_.empty() && by_time_.front().reported_at < before) {
    const TimeEntry oldest = by_time_.front();
    RemoveReport(*oldest.instrument, oldest.user_id);
  }
}

void BandIndex::RemoveUser(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  removed_users_.insert(user_id);
  const auto of_user = by_user_.find(user_id);
  if (of_user == by_user_.end()) return;
  const std::vector<Instrument*> instruments(of_user->second.begin(), of_user->second.end());
  for (Instrument* instrument : instruments) RemoveReport(*instrument, user_id);
}

std::int64_t BandIndex::WidthOf(const Instrument& instrument) const {
  if (instrument.fixed_width) return *instrument.fixed_width;
  return instrument.median_width.Width();
}

BandIndex::Grid& BandIndex::GridFor(Instrument& instrument, std::int64_t width) {
  for (const auto& grid : instrument.grids) {
    if (grid->width == width) return *grid;
  }
  // A width not kept: its grid is counted once from the lines, and grids more than two rungs
  // away from it are given up.
  auto grid = std::make_unique<Grid>(width);
  for (const auto& [user_id, lines] : instrument.users) {
    BandsOfLines(lines.prices, width, instrument.is);
    grid->Change({}, instrument.is);
  }
  std::erase_if(instrument.grids,
                [&](const auto& kept) { return std::abs(kept->rung - grid->rung) > 2; });
  instrument.grids.push_back(std::move(grid));
  return *instrument.grids.back();
}

std::string BandIndex::Answer(std::string_view name) {
  std::lock_guard lock(mutex_);
  return AnswerHeld(name);
}

std::string BandIndex::AnswerHeld(std::string_view name) {
  const auto found = instruments_.find(name);
  if (found == instruments_.end()) return ":";
  Instrument& instrument = *found->second;
  const std::int64_t width = WidthOf(instrument);
  if (instrument.answer_fresh && instrument.answer_width == width) return instrument.answer;
  const std::vector<Zone> zones = RankedZones(instrument, width, kMaxZoneRecords);
  instrument.answer = FormatZoneAnswer(zones);
  instrument.answer_width = width;
  instrument.answer_fresh = true;
  return instrument.answer;
}

std::vector<Zone> BandIndex::RankedZones(Instrument& instrument, std::int64_t width,
                                         std::size_t limit) {
  const Grid& grid = GridFor(instrument, width);
  const int total = static_cast<int>(instrument.users.size());
  std::vector<Zone> zones;
  zones.reserve(std::min<std::size_t>(limit, 64));
  grid.ranking.ForEach([&](const Rank& rank) {
    if (zones.size() == limit) return false;
    const BandKey key = rank.Key();
    const Tally& tally = grid.tallies.Find(key);
    Zone zone;
    zone.side = key.side;
    zone.lower = key.band * grid.width;
    zone.upper = zone.lower + grid.width;
    zone.lines = tally.lines;
    zone.count = tally.users;
    zone.total = std::max(total, zone.count);
    zone.percent = zone.count * 100 / zone.total;
    zones.push_back(zone);
    return true;
  });
  return zones;
}

std::optional<CrowdZones> BandIndex::ZonesOf(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = instruments_.find(name);
  if (found == instruments_.end() || found->second->users.empty()) return std::nullopt;
  Instrument& instrument = *found->second;
  CrowdZones crowd;
  crowd.instrument = instrument.name;
  crowd.width = WidthOf(instrument);
  crowd.active_users = static_cast<int>(instrument.users.size());
  crowd.last_price = instrument.last_price;
  crowd.zones = RankedZones(instrument, crowd.width, std::numeric_limits<std::size_t>::max());
  return crowd;
}

std::vector<CrowdZones> BandIndex::AllZones() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, instrument] : instruments_) {
      if (!instrument->users.empty()) names.push_back(name);
    }
  }
  std::vector<CrowdZones> all;
  all.reserve(names.size());
  for (const std::string& name : names) {
    if (std::optional<CrowdZones> crowd = ZonesOf(name)) all.push_back(std::move(*crowd));
  }
  return all;
}

std::size_t BandIndex::ReportCount() {
  std::lock_guard lock(mutex_);
  return by_time_.size();
}

std::vector<InstrumentLoad> BandIndex::Loads() {
  std::lock_guard lock(mutex_);
  std::vector<InstrumentLoad> loads;
  for (const auto& [name, instrument] : instruments_) {
    if (instrument->users.empty()) continue;
    InstrumentLoad load{name, static_cast<int>(instrument->users.size()), 0};
    for (const auto& [user, lines] : instrument->users) {
      load.lines += static_cast<int>(lines.prices.Count());
    }
    loads.push_back(std::move(load));
  }
  return loads;
}

}  // namespace corvane::zoned
