// band_index_test.cpp - the band index kept report by report: each answer equals the zones
// counted afresh from every active line (the band method's own functions), through replaced
// reports, forgotten reports, revoked users and automatic widths that move between rungs.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "zones/band_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "zones/bands.h"

namespace corvane::zoned {
namespace {

ZoneReport Report(const std::string& instrument, std::vector<std::int64_t> buy,
                  std::vector<std::int64_t> sell = {}) {
  ZoneReport report;
  report.instrument = instrument;
  report.buy = std::move(buy);
  report.sell = std::move(sell);
  return report;
}

// The same reports kept plainly: every answer counted afresh from all active lines.
class PlainModel {
 public:
  explicit PlainModel(BandConfig config) : config_(std::move(config)) {}
  void Apply(std::int64_t user, const ZoneReport& report, std::int64_t at) {
    if (removed_.contains(user)) return;
    auto& kept = reports_[{report.instrument, user}];
    if (kept.second.instrument.empty() || at >= kept.first) kept = {at, report};
  }
  void ExpireBefore(std::int64_t before) {
    std::erase_if(reports_, [&](const auto& entry) { return entry.second.first < before; });
  }
  void RemoveUser(std::int64_t user) {
    removed_.insert(user);
    std::erase_if(reports_, [&](const auto& entry) { return entry.first.second == user; });
  }
  std::string Answer(const std::string& instrument) const {
    std::vector<PlacedLine> lines;
    int users = 0;
    for (const auto& [key, entry] : reports_) {
      if (key.first != instrument) continue;
      ++users;
      for (std::int64_t price : entry.second.buy) lines.push_back({key.second, 'B', price});
      for (std::int64_t price : entry.second.sell) lines.push_back({key.second, 'S', price});
    }
    if (users == 0) return ":";
    return FormatZoneAnswer(FormZones(lines, users, BandWidthFor(instrument, lines, config_)));
  }

 private:
  BandConfig config_;
  std::set<std::int64_t> removed_;
  std::map<std::pair<std::string, std::int64_t>, std::pair<std::int64_t, ZoneReport>> reports_;
};

TEST(ZonedBandIndex, ReportsReplaceExpireAndLeave) {
  BandConfig config;
  config.default_width = 25;
  BandIndex index(config);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string answer;  // of XYZ afterwards
  };
  const Step steps[] = {
      {"nobody", [] {}, ":"},
      {"alice reports",
       [&] {
         index.Apply(1, Report("XYZ", {9850, 9860}, {10125}), 100);
       },
       ":B^98.50^98.75^2^1^1^100:S^101.25^101.50^1^1^1^100:"},
      {"bob reports another instrument", [&] { index.Apply(2, Report("ABC", {9850}), 101); },
       ":B^98.50^98.75^2^1^1^100:S^101.25^101.50^1^1^1^100:"},
      {"bob reports XYZ without a line: one more user",
       [&] { index.Apply(2, Report("XYZ", {}), 102); },
       ":B^98.50^98.75^2^1^2^50:S^101.25^101.50^1^1^2^50:"},
      {"alice moves her lines: her old bands are gone",
       [&] { index.Apply(1, Report("XYZ", {9700}), 110); }, ":B^97.00^97.25^1^1^2^50:"},
      {"an older report of alice changes nothing",
       [&] { index.Apply(1, Report("XYZ", {9000}), 105); }, ":B^97.00^97.25^1^1^2^50:"},
      {"bob's report of XYZ is forgotten, alice's made at the limit is kept",
       [&] { index.ExpireBefore(110); }, ":B^97.00^97.25^1^1^1^100:"},
      {"alice is revoked", [&] { index.RemoveUser(1); }, ":"},
      // A request that found alice before her revocation and reports after it.
      {"a report of alice after her revocation changes nothing",
       [&] {
         EXPECT_EQ(index.Report(1, Report("XYZ", {9850}), 120, 110), std::nullopt);
         index.Apply(1, Report("XYZ", {9850}), 121);
       },
       ":"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(index.Answer("XYZ"), step.answer);
  }
  EXPECT_EQ(index.Answer("ABC"), ":") << "bob's report of ABC was made before 110 too";
  EXPECT_EQ(index.ReportCount(), 0u);
}

// Random reports of random users, with forgetting and revoking in between: the index answers as
// the zones counted afresh do.
TEST(ZonedBandIndex, AnswersEqualZonesCountedAfresh) {
  struct Case {
    const char* name;
    BandConfig config;
    std::int64_t low, high;  // line prices drawn from [low, high] hundredths
    int most_lines = 6;      // a side, in one report
  };
  BandConfig automatic;
  BandConfig fixed;
  fixed.default_width = 25;
  BandConfig own;
  own.instrument_widths["B"] = 100;
  BandConfig narrow;
  narrow.default_width = 1;
  // Prices around 20.00 and 100.00: the median crosses several rungs (0.05, 0.10, 0.20) as
  // users come and go.
  const Case cases[] = {
      {"automatic width", automatic, 1000, 12000},
      {"one width for all", fixed, 9000, 10500},
      {"negative and positive prices, own width of B", own, -3000, 3000},
      // Hundreds of bands of one user or two: the ranking grows, splits and shrinks in parts.
      {"a band for nearly every line", narrow, 1, 50000},
      // More lines than a study sends (a report read from a store): held apart from the user's
      // entry, and back in it once a report of fewer lines replaces them.
      {"more lines than fit in a user's entry", fixed, 9000, 10500, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(42);
    BandIndex index(c.config);
    PlainModel model(c.config);
    const std::vector<std::string> instruments = {"A", "B"};
    std::int64_t now = 1000;
    std::vector<std::int64_t> ids(40);  // the users who may report
    for (std::size_t slot = 0; slot < ids.size(); ++slot) {
      ids[slot] = 1 + static_cast<std::int64_t>(slot);
    }
    for (int step = 0; step < 1200; ++step) {
      const int action = static_cast<int>(random() % 100);
      const std::string& instrument = instruments[random() % instruments.size()];
      if (action < 85) {
        ZoneReport report = Report(instrument, {});
        std::uniform_int_distribution<std::int64_t> price(c.low, c.high);
        for (auto* side : {&report.buy, &report.sell}) {
          const int lines = static_cast<int>(random() % static_cast<unsigned>(c.most_lines + 1));
          for (int i = 0; i < lines; ++i) {
            const std::int64_t p = price(random);
            if (p != 0 && std::find(side->begin(), side->end(), p) == side->end()) {
              side->push_back(p);
            }
          }
        }
        const std::int64_t user = ids[random() % ids.size()];
        const std::int64_t at = now - static_cast<std::int64_t>(random() % 3);
        if (step % 3 == 0) {
          // As a zone data request does: forget, apply and answer at once.
          model.ExpireBefore(now - 60);
          model.Apply(user, report, at);
          ASSERT_EQ(index.Report(user, report, at, now - 60), model.Answer(instrument))
              << "step " << step;
        } else {
          index.Apply(user, report, at);
          model.Apply(user, report, at);
        }
      } else if (action < 95) {
        now += static_cast<std::int64_t>(random() % 20);
        index.ExpireBefore(now - 60);
        model.ExpireBefore(now - 60);
      } else {
        const std::size_t slot = random() % ids.size();
        index.RemoveUser(ids[slot]);
        model.RemoveUser(ids[slot]);
        // A revoked user's id is never given out again: the slot goes to a new user, and now
        // and then the revoked one reports again, which changes nothing.
        if (step % 2 == 0) index.Apply(ids[slot], Report(instrument, {c.low}), now);
        ids[slot] += static_cast<std::int64_t>(ids.size());
      }
      // Every other step: a wrong count stays wrong, so it is still seen at the next check.
      if (step % 2 == 1) {
        ASSERT_EQ(index.Answer(instrument), model.Answer(instrument)) << "step " << step;
      }
    }
  }
}

// The width of one line at prices on both sides of every rung boundary, for several shares of the
// median: the same as the band method's automatic width.
TEST(ZonedBandIndex, TheAutomaticWidthOfOneLineAtEveryScale) {
  for (std::int64_t basis_points : {1, 25, 100, 10000}) {
    BandConfig config;
    config.auto_basis_points = basis_points;
    BandIndex index(config);
    PlainModel model(config);
    std::int64_t user = 0;
    for (std::int64_t power = 1; power <= 10000000000000; power *= 10) {
      for (std::int64_t width : {power, 2 * power, 5 * power}) {
        // The least median whose automatic width is `width`, and its neighbours.
        const std::int64_t boundary = (width * 10000 + basis_points - 1) / basis_points;
        for (std::int64_t price : {boundary - 1, boundary, boundary + 1}) {
          if (price <= 0 || price >= 1000000000000000) continue;
          const ZoneReport report = Report("P" + std::to_string(++user), {price});
          index.Apply(user, report, 100);
          model.Apply(user, report, 100);
          ASSERT_EQ(index.Answer(report.instrument), model.Answer(report.instrument))
              << price << " at " << basis_points << " basis points";
        }
      }
    }
  }
}

// The automatic width moves as the median crosses a rung and back; each answer uses the width of
// the median of that moment.
TEST(ZonedBandIndex, TheAutomaticWidthFollowsTheMedianBackAndForth) {
  BandIndex index(BandConfig{});
  index.Apply(1, Report("XYZ", {9850}), 100);  // 98.50: width 0.20
  EXPECT_EQ(index.Answer("XYZ"), ":B^98.40^98.60^1^1^1^100:");
  index.Apply(2, Report("XYZ", {}, {500000, 500100}), 100);  // median 5000.00: width 10.00
  EXPECT_EQ(index.Answer("XYZ"), ":B^90.00^100.00^1^1^2^50:S^5000.00^5010.00^2^1^2^50:");
  index.RemoveUser(2);
  EXPECT_EQ(index.Answer("XYZ"), ":B^98.40^98.60^1^1^1^100:");
  // Another user (a removed one reports in vain) with the same lines: the width goes back.
  index.Apply(3, Report("XYZ", {}, {500000, 500100}), 101);
  EXPECT_EQ(index.Answer("XYZ"), ":B^90.00^100.00^1^1^2^50:S^5000.00^5010.00^2^1^2^50:");
}

}  // namespace
}  // namespace corvane::zoned
