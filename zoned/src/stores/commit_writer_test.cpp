// commit_writer_test.cpp - the writer thread's log of a storage that fails again and again: the
// first failure said, the repetitions counted, the recovery said.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "stores/commit_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "stores/forwarding_store.h"
#include "stores/sqlite_store.h"
#include "support.h"

namespace corvane::zoned {
namespace {

// A store whose commits and users checks fail, as on a full disk, while `failing` is set.
class SwitchedStore final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::int64_t UsersVersion() override {
    if (failing) throw StoreError("step: database or disk is full");
    return ForwardingStore::UsersVersion();
  }
  std::vector<std::int64_t> Commit(const WriteBatch& batch) override {
    if (failing) throw StoreError("step: database or disk is full");
    return ForwardingStore::Commit(batch);
  }
  std::atomic<bool> failing{false};
};

TEST(ZonedCommitWriter, ARepeatingFailureIsLoggedOnceWithTheCountWhenTheStorageWorksAgain) {
  test::TempDir dir;
  SqliteStore sqlite(dir.File("zones.db"));
  SwitchedStore store(sqlite);
  std::mutex mutex;
  std::vector<std::string> said;
  CommitWriterOptions options;
  options.users_check_interval = std::chrono::hours(1);  // checked only when asked
  options.failure_log_period = std::chrono::hours(1);
  CommitWriter writer(
      store, options, [](const std::vector<ActiveUser>&) {},
      [&](std::string_view line) {
        std::lock_guard lock(mutex);
        said.emplace_back(line);
      });
  auto commit = [&] {
    std::promise<bool> done;
    writer.SubmitTrades(TradeReport{1, 100, {}}, [&](bool ok) { done.set_value(ok); });
    return done.get_future().get();
  };
  auto check_users = [&] {
    std::promise<bool> done;
    writer.AfterUsersCheck([&](bool ok) { done.set_value(ok); });
    return done.get_future().get();
  };

  store.failing = true;
  for (int i = 0; i < 500; ++i) {
    ASSERT_FALSE(commit());
    ASSERT_FALSE(check_users());
  }
  store.failing = false;
  EXPECT_TRUE(commit());
  EXPECT_TRUE(check_users());
  EXPECT_TRUE(commit());
  writer.Stop();
  std::lock_guard lock(mutex);
  // The seconds in the counts are those the test took.
  ASSERT_EQ(said.size(), 4u) << testing::PrintToString(said);
  EXPECT_EQ(said[0], "storage failure: step: database or disk is full");
  EXPECT_EQ(said[1], "storage failure: step: database or disk is full");
  EXPECT_EQ(said[2].rfind("storage works again: a commit succeeded (499 more in ", 0), 0u)
      << said[2];
  EXPECT_EQ(said[3].rfind("storage works again: the users were read (499 more in ", 0), 0u)
      << said[3];
}

}  // namespace
}  // namespace corvane::zoned
