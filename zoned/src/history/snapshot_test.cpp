// snapshot_test.cpp - the zone snapshots: the text their bands are kept in, and a store on
// SQLite and on PostgreSQL that keeps one snapshot per instrument and moment, finds the one at
// or before a time, pages those between two times and deletes those past their keeping.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/open_snapshot_store.h"
#include "history/snapshot.h"
#include "history/snapshot_taker.h"
#include "servers.h"
#include "stores/open_store.h"
#include "support.h"
#include "zones/band_index.h"

namespace corvane::zoned {
namespace {

TEST(ZonedSnapshot, BandsKeptAsTextComeBackWithTheirTotals) {
  const std::vector<Zone> zones = {{'B', 9850, 9875, 3, 2, 4, 50}, {'S', -25, 0, 1, 1, 4, 25}};
  const std::string text = EncodeBands(zones);
  EXPECT_EQ(text, "B,9850,3,2;S,-25,1,1;");
  const auto back = DecodeBands(text, 25, 4);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].lower, -25);
  EXPECT_EQ((*back)[1].upper, 0);
  EXPECT_EQ((*back)[0].percent, 50);
  for (const char* bad : {"B,1,2;", "X,1,2,3;", "B,1,2,3", "B,a,2,3;"}) {
    EXPECT_FALSE(DecodeBands(bad, 25, 4)) << bad;
  }
  EXPECT_EQ(SnapshotMoment(119, 60), 60);
  EXPECT_EQ(SnapshotMoment(120, 60), 120);
}

enum class Kind { kSqlite, kPostgres };

class ZonedSnapshotStore : public testing::TestWithParam<Kind> {
 protected:
  ZonedSnapshotStore()
      : db_(GetParam() == Kind::kSqlite ? dir_.File("zones.db")
                                        : test::PgServer::Shared().NewDatabase()),
        store_(OpenStore(db_)),
        snapshots_(OpenSnapshotStore(db_)) {}

  static ZoneSnapshot Snapshot(const std::string& instrument, std::int64_t at, int users) {
    ZoneSnapshot snapshot;
    snapshot.instrument = instrument;
    snapshot.taken_at = at;
    snapshot.band_width = 25;
    snapshot.active_users = users;
    snapshot.last_price = 9860;
    snapshot.zones = {{'B', 9850, 9875, 2, users, users, 100}};
    return snapshot;
  }

  test::TempDir dir_;
  std::string db_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<SnapshotStore> snapshots_;
};

TEST_P(ZonedSnapshotStore, OnePerInstrumentAndMomentFoundAtOrBeforePagedAndDeleted) {
  EXPECT_EQ(snapshots_->Record({Snapshot("ES", 60, 1), Snapshot("NQ\xff", 60, 2)}, 0), 2);
  // The same moment again, as another instance takes it: nothing new.
  EXPECT_EQ(snapshots_->Record({Snapshot("ES", 60, 9)}, 0), 0);
  EXPECT_EQ(snapshots_->Record({Snapshot("ES", 120, 3), Snapshot("ES", 180, 4)}, 0), 2);

  EXPECT_FALSE(snapshots_->AtOrBefore("ES", 59));
  EXPECT_EQ(snapshots_->AtOrBefore("ES", 60)->active_users, 1);
  EXPECT_EQ(snapshots_->AtOrBefore("ES", 179)->taken_at, 120);
  const auto other = snapshots_->AtOrBefore("NQ\xff", 1000);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->instrument, "NQ\xff");
  EXPECT_EQ(other->last_price, 9860);
  ASSERT_EQ(other->zones.size(), 1u);
  EXPECT_EQ(other->zones[0].upper, 9875);

  const SnapshotPage second = snapshots_->Between("ES", 60, 180, 2, 2);
  EXPECT_EQ(second.total, 3);
  ASSERT_EQ(second.snapshots.size(), 1u);
  EXPECT_EQ(second.snapshots[0].taken_at, 180);
  EXPECT_TRUE(snapshots_->Between("ES", 61, 119, 0, 10).snapshots.empty());

  // Kept from 120 on: the snapshots of 60 go.
  EXPECT_EQ(snapshots_->Record({Snapshot("ES", 240, 5)}, 120), 1);
  EXPECT_FALSE(snapshots_->AtOrBefore("ES", 119));
  EXPECT_FALSE(snapshots_->AtOrBefore("NQ\xff", 1000));
  EXPECT_EQ(snapshots_->Between("ES", 0, 1000, 0, 10).total, 3);
}

TEST_P(ZonedSnapshotStore, TakerRecordsEveryBandOnceAnInterval) {
  BandConfig config;
  config.default_width = 25;
  BandIndex index(config);
  // 70 bands of one side: more than the 58 an answer carries.
  for (int user = 1; user <= 70; ++user) {
    ZoneReport report{"ES", {9000 + user * 25}, {}, 9100};
    index.Apply(user, report, 1000);
  }
  test::FakeClock clock;
  clock.unix_seconds = 1000;
  SnapshotTaker taker(index, *snapshots_, clock, {60, 3600});
  EXPECT_EQ(taker.TakeAt(1010), 0);  // the interval the taker started in
  EXPECT_EQ(taker.TakeAt(1020), 1);  // 1020 starts the next one
  EXPECT_EQ(taker.TakeAt(1079), 0);
  const auto snapshot = snapshots_->AtOrBefore("ES", 1079);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->taken_at, 1020);
  EXPECT_EQ(snapshot->zones.size(), 70u);
  EXPECT_EQ(snapshot->active_users, 70);
  EXPECT_EQ(snapshot->last_price, 9100);
  EXPECT_EQ(snapshot->band_width, 25);
}

INSTANTIATE_TEST_SUITE_P(ZonedHistory, ZonedSnapshotStore,
                         testing::Values(Kind::kSqlite, Kind::kPostgres),
                         [](const testing::TestParamInfo<Kind>& kind) {
                           return kind.param == Kind::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace corvane::zoned
