// sqlite_health_test.cpp - the SQLite store's health as the health check sees it: a store whose
// commits fail (its file may grow no more, as on a full disk) is not reachable until a write goes
// through again.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "protocol/records.h"
#include "stores/sqlite_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

// While it lives, no file of this process grows past its size now: writes past it fail, as on a
// full disk, for root too.
class FilesGrowNoMore {
 public:
  explicit FilesGrowNoMore(std::uintmax_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limit = old_limit_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FilesGrowNoMore() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FilesGrowNoMore(const FilesGrowNoMore&) = delete;
  FilesGrowNoMore& operator=(const FilesGrowNoMore&) = delete;
  bool set() const { return set_; }

 private:
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
  bool set_ = false;
};

WriteBatch TradeBatch(std::int64_t user_id, int record) {
  WriteBatch batch;
  batch.trades.push_back(
      {user_id, 1000, ParseTradeDataText(test::TradeRecordText(record, 100 + record))});
  return batch;
}

TEST(ZonedSqliteHealth, AStoreWhoseCommitsFailIsUnreachableUntilAWriteGoesThroughAgain) {
  test::TempDir dir;
  const std::string path = dir.File("zones.db");
  SqliteStore store(path);
  ASSERT_TRUE(store.AddUser("alice", HashToken(GenerateToken()), 1000));
  const std::int64_t alice = store.ActiveUsers().at(0).user.id;
  store.Commit(TradeBatch(alice, 0));
  EXPECT_TRUE(store.Reachable());
  {
    const FilesGrowNoMore full(std::filesystem::file_size(path + "-wal"));
    ASSERT_TRUE(full.set());
    EXPECT_THROW(store.Commit(TradeBatch(alice, 1)), StoreError);
    EXPECT_FALSE(store.Reachable()) << "a store whose commit failed looked healthy";
    EXPECT_FALSE(store.Reachable()) << "the check's own write failed as well";
  }
  EXPECT_TRUE(store.Reachable()) << "the disk has room again";
  store.Commit(TradeBatch(alice, 1));
  EXPECT_TRUE(store.Reachable());
  EXPECT_EQ(store.TradeRecordsOf("alice").size(), 2u);
}

}  // namespace
}  // namespace corvane::zoned
