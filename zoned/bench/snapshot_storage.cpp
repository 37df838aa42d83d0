// snapshot_storage.cpp - what a day of zone snapshots costs on disk: a crowd per instrument
// whose lines follow a wandering price, put through the band index once a snapshot interval,
// every snapshot recorded as the service records it, then the size of the table and its index
// (SQLite: its pages; PostgreSQL: pg_total_relation_size).
//
//   corvane_snapshot_storage --db FILE|postgresql://... [--instruments 100] [--traders 100]
//                            [--lines 3] [--hours 24] [--interval 60]
//
// Part of the zone service's benchmarks; changed by whoever maintains the zone service.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "history/open_snapshot_store.h"
#include "history/snapshot.h"
#include "stores/open_store.h"
#include "stores/pg_connection.h"
#include "stores/pg_store.h"
#include "zones/band_index.h"

namespace {

using namespace corvane::zoned;

struct Settings {
  std::string db;
  int instruments = 100, traders = 100, lines = 3, hours = 24, interval = 60;
};

Settings Read(int argc, char** argv) {
  Settings settings;
  // Each option name points at its field in the local settings, so a number read below lands there
  // directly; an option left out keeps its default.
  std::map<std::string, int*> numbers = {{"--instruments", &settings.instruments},
                                         {"--traders", &settings.traders},
                                         {"--lines", &settings.lines},
                                         {"--hours", &settings.hours},
                                         {"--interval", &settings.interval}};
  // Arguments are taken in pairs, a name and then its value. An unknown name is skipped together
  // with its value, and a last name without a value is ignored: "--traders 50 --lines" sets
  // traders to 50 and leaves lines at 3.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--db") == 0) {
      settings.db = argv[i + 1];
    } else if (auto found = numbers.find(argv[i]); found != numbers.end()) {
      *found->second = std::atoi(argv[i + 1]);
    }
  }
  return settings;
}

// The bytes of the snapshots' table and index.
long long TableBytes(const std::string& db) {
  // PostgreSQL's function counts the table with its indexes and TOAST data; for SQLite the same
  // sum is made below from the pages of the table and of its index, by name.
  if (IsPostgresUri(db)) {
    pg::Connection connection(db, "storage measure");
    return connection.Exec("SELECT pg_total_relation_size('zone_snapshots')").Int(0, 0);
  }
  sqlite3* file = nullptr;
  sqlite3_open(db.c_str(), &file);
  sqlite3_exec(file, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  // Stays -1 when the query cannot be prepared or gives no row, as with an SQLite library built
  // without the dbstat table. If neither name has pages, the sum is NULL and is read as 0.
  long long bytes = -1;
  if (sqlite3_prepare_v2(file,
                         "SELECT sum(pgsize) FROM dbstat WHERE name IN ('zone_snapshots', "
                         "'zone_snapshots_by_time')",
                         -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    bytes = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(file);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = Read(argc, argv);
  if (settings.db.empty()) {
    std::fprintf(stderr, "usage: corvane_snapshot_storage --db FILE|postgresql://... [options]\n");
    return 64;
  }
  std::unique_ptr<Store> store = OpenStore(settings.db);
  std::unique_ptr<SnapshotStore> snapshots = OpenSnapshotStore(settings.db);
  BandIndex index{BandConfig{}};
  // The seed is fixed, so runs with the same options and the same standard library draw the same
  // prices and lines and their sizes can be compared.
  std::mt19937 random(7);
  std::normal_distribution<double> step(0, 0.0008);
  std::uniform_real_distribution<double> away(0.001, 0.03);
  std::vector<double> prices(settings.instruments);
  // Prices are spread geometrically, so that instruments differ in scale: the first starts at
  // 20.00, the one with index 10 at about 39.34.
  for (int i = 0; i < settings.instruments; ++i) prices[i] = 20.0 * std::pow(1.07, i);
  // Each trader's lines, moved once in a quarter of an hour (a few each interval).
  std::vector<ZoneReport> reports(static_cast<std::size_t>(settings.instruments) *
                                  settings.traders);
  // With the defaults, 24 * 3600 / 60 gives 1440 moments; a remainder of the division is dropped.
  const int moments = settings.hours * 3600 / settings.interval;
  const std::int64_t start = 1767225600;  // 2027-01-01T00:00:00Z
  long long bands = 0, written = 0;
  for (int moment = 0; moment < moments; ++moment) {
    const std::int64_t at = start + std::int64_t{moment} * settings.interval;
    for (int i = 0; i < settings.instruments; ++i) {
      prices[i] *= 1 + step(random);
      for (int t = 0; t < settings.traders; ++t) {
        ZoneReport& report = reports[static_cast<std::size_t>(i) * settings.traders + t];
        // An empty report gets its lines at the first moment. After that the trader's number
        // staggers the moves: at 60 seconds the divisor is 15, so trader 0 moves at moments 0, 15,
        // 30 and trader 1 at 14, 29, which is 6 or 7 of 100 traders at a time.
        const bool moves = report.buy.empty() || (moment + t) % (900 / settings.interval) == 0;
        if (moves) {
          report.instrument = "INSTRUMENT" + std::to_string(i);
          report.buy.clear();
          report.sell.clear();
          for (int l = 0; l < settings.lines; ++l) {
            // Prices are kept in whole hundredths. Around 20.00 the buy lines fall between 1940
            // and 1998 and the sell lines between 2002 and 2060, so the two sides don't cross when
            // placed.
            report.buy.push_back(std::llround(prices[i] * (1 - away(random)) * 100));
            report.sell.push_back(std::llround(prices[i] * (1 + away(random)) * 100));
          }
        }
        report.chart_price = std::llround(prices[i] * 100);
        // The id is different for each pair of instrument and trader and starts at 1: with 100
        // traders, instrument 2 and trader 5 give 206.
        index.Apply(i * settings.traders + t + 1, report, at);
      }
    }
    std::vector<ZoneSnapshot> taken;
    for (CrowdZones& crowd : index.AllZones()) {
      // Counted before the crowd is moved into its snapshot, since its zones can't be relied on
      // afterwards.
      bands += static_cast<long long>(crowd.zones.size());
      taken.push_back(SnapshotOf(std::move(crowd), at));
    }
    written += snapshots->Record(taken, 0);
  }
  // Measured only after the last snapshot is recorded; the averages below divide by 1 when nothing
  // was written.
  const long long bytes = TableBytes(settings.db);
  std::printf(
      "%d instruments x %d traders x %d lines a side, every %d s for %d h: %lld snapshots, %.1f "
      "bands a snapshot; zone_snapshots and its index %lld bytes (%.1f MB), %.0f bytes a "
      "snapshot\n",
      settings.instruments, settings.traders, settings.lines, settings.interval, settings.hours,
      written, static_cast<double>(bands) / static_cast<double>(written ? written : 1), bytes,
      static_cast<double>(bytes) / 1e6,
      static_cast<double>(bytes) / static_cast<double>(written ? written : 1));
  return 0;
}
