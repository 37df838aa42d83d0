// bands.cpp - the band grid, the automatic width and the zone answer.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "zones/bands.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "protocol/records.h"
#include "protocol/zone_protocol.h"

namespace corvane::zoned {
namespace {

// Lets a price weigh in the median by its size alone, so a line at -40.00 leads to the same width
// as one at 40.00.
std::int64_t Magnitude(std::int64_t value) {
  return value < 0 ? -value : value;
}

}  // namespace

std::int64_t AutomaticBandWidth(std::span<const PlacedLine> lines, std::int64_t basis_points) {
  // A width must stay above zero because BandOf divides by it. Leaving here on no lines also keeps
  // size() - 1 below from wrapping around.
  if (lines.empty() || basis_points <= 0) return 1;
  std::vector<std::int64_t> prices;
  prices.reserve(lines.size());
  for (const PlacedLine& line : lines) prices.push_back(Magnitude(line.price));
  // For an even count this picks the lower middle: four prices give (4 - 1) / 2 = 1, the second
  // smallest.
  const std::size_t middle = (prices.size() - 1) / 2;
  std::nth_element(prices.begin(), prices.begin() + static_cast<std::ptrdiff_t>(middle),
                   prices.end());
  return WidthForMedian(prices[middle], basis_points);
}

// Splitting the median by 10000 keeps the products small. With median 9850 and 25 basis points the
// aim is 0 * 25 + 9850 * 25 / 10000 = 24, and the largest step within it is 20.
std::int64_t WidthForMedian(std::int64_t median, std::int64_t basis_points) {
  if (basis_points <= 0 || median <= 0) return 1;
  // median * basis_points / 10000 without overflow: prices hold at most 15 digits.
  const std::int64_t aim = median / 10000 * basis_points + median % 10000 * basis_points / 10000;
  std::int64_t width = 1;
  for (std::int64_t power = 1; power <= aim; power *= 10) {
    for (std::int64_t step : {1, 2, 5}) {
      if (step * power <= aim) width = step * power;
    }
    // Here power * 10 would already exceed the aim, so leaving now loses no candidate and keeps
    // the multiplication from overflowing for a huge aim.
    if (power > aim / 10) break;
  }
  return width;
}

// Each power of ten spans three rungs. Width 20 divides once (rung 3) and leaves lead 2, which
// adds 1: rung 4. Width 25 lands there too. Expects a positive width.
int WidthRung(std::int64_t width) {
  int rung = 0;
  std::int64_t power = 1;
  while (width / power >= 10) {
    power *= 10;
    rung += 3;
  }
  const std::int64_t lead = width / power;
  return rung + (lead >= 5 ? 2 : lead >= 2 ? 1 : 0);
}

// Division truncates toward zero, so a price below zero that is off a bound needs one band less:
// -10 / 25 gives 0 and becomes -1, while -25 / 25 is exact and stays -1.
std::int64_t BandOf(std::int64_t price, std::int64_t width) {
  const std::int64_t q = price / width;
  return (price % width != 0 && (price < 0) != (width < 0)) ? q - 1 : q;
}

std::int64_t BandWidthFor(std::string_view instrument, std::span<const PlacedLine> lines,
                          const BandConfig& config) {
  if (auto own = config.instrument_widths.find(instrument); own != config.instrument_widths.end()) {
    return own->second;
  }
  if (config.default_width) return *config.default_width;
  return AutomaticBandWidth(lines, config.auto_basis_points);
}

std::vector<Zone> FormZones(std::span<const PlacedLine> lines, int active_users,
                            std::int64_t width) {
  struct Tally {
    std::set<std::int64_t> users;
    int lines = 0;
  };
  std::map<std::pair<char, std::int64_t>, Tally> bands;
  for (const PlacedLine& line : lines) {
    Tally& tally = bands[{line.side, BandOf(line.price, width)}];
    // The set keeps a user once however many lines fall in the band, while the counter beside it
    // takes every line.
    tally.users.insert(line.user_id);
    ++tally.lines;
  }
  std::vector<Zone> zones;
  zones.reserve(bands.size());
  for (const auto& [key, tally] : bands) {
    Zone zone;
    zone.side = key.first;
    zone.lower = key.second * width;
    zone.upper = zone.lower + width;
    zone.lines = tally.lines;
    zone.count = static_cast<int>(tally.users.size());
    // Keeps the percentage at 100 or below even if the caller passes fewer active users than the
    // band holds. A band exists only once a line is in it, so the divisor is at least 1.
    zone.total = std::max(active_users, zone.count);
    zone.percent = zone.count * 100 / zone.total;
    zones.push_back(zone);
  }
  // No two zones share both side and lower bound, so the comparison leaves no ties and the order
  // is fully determined.
  std::stable_sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.side != b.side) return a.side == 'B';
    return a.lower < b.lower;
  });
  return zones;
}

namespace {

// Writes hundredths with two decimals, as FormatHundredths does; `out` has room for 24 bytes.
char* WriteHundredths(char* out, std::int64_t hundredths) {
  const bool negative = hundredths < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(hundredths)
                                           : static_cast<std::uint64_t>(hundredths);
  // The sign is written apart from the digits because a price such as -25 has a whole part of 0,
  // which would lose it: -0.25.
  if (negative) *out++ = '-';
  out = std::to_chars(out, out + 21, magnitude / 100).ptr;
  *out++ = '.';
  *out++ = static_cast<char>('0' + magnitude % 100 / 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

// The record of a zone written into `out`, which has room for kRecordRoom bytes; its end.
constexpr std::size_t kRecordRoom = 128;
char* WriteZoneRecord(char* out, const Zone& zone) {
  *out++ = zone.side;
  *out++ = '^';
  out = WriteHundredths(out, zone.lower);
  *out++ = '^';
  out = WriteHundredths(out, zone.upper);
  for (int value : {zone.lines, zone.count, zone.total, zone.percent}) {
    *out++ = '^';
    out = std::to_chars(out, out + 11, value).ptr;
  }
  *out++ = ':';
  return out;
}

}  // namespace

std::string FormatZoneAnswer(std::span<const Zone> zones) {
  std::string answer;
  answer.reserve(protocol::kMaxDataLength);
  answer.push_back(':');
  std::size_t records = 0;
  char record[kRecordRoom];
  for (const Zone& zone : zones) {
    if (records == kMaxZoneRecords) break;
    const char* end = WriteZoneRecord(record, zone);
    const auto size = static_cast<std::size_t>(end - record);
    // Checked before appending, so a record goes in whole or not at all. The first one that does
    // not fit ends the answer, even if a weaker, shorter one would, so the answer is always an
    // unbroken head of the ranking.
    if (answer.size() + size > protocol::kMaxDataLength) break;
    answer.append(record, size);
    ++records;
  }
  return answer;
}

}  // namespace corvane::zoned
