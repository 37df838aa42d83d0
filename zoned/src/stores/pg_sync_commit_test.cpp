// pg_sync_commit_test.cpp - a trade commit of the PostgreSQL store counts only once the server
// says it is on the synchronous standby too: a server of its own whose synchronous standby never
// comes, so that every commit waits; a wait cancelled on the server (which commits on the
// primary alone, with a warning) fails the commit, and the same record sent again (a commit that
// writes nothing: an unreadable record kept already, which takes no row lock) waits for the
// standby as well, rather than being taken as stored.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "protocol/records.h"
#include "servers.h"
#include "stores/pg_store.h"
#include "stores/tokens.h"
#include "support.h"

namespace corvane::zoned {
namespace {

using namespace std::chrono_literals;

class ZonedPgSyncCommit : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.AddUser("alice", HashToken("cz_token_alice"), 100));
    alice_ = store_.FindActiveUser(HashToken("cz_token_alice")).value().id;
    // From here on every commit waits for a standby that is not there.
    test::PgQuery(uri_, "ALTER SYSTEM SET synchronous_standby_names = 'absent_standby'");
    test::PgQuery(uri_, "SELECT pg_reload_conf()");
  }

  WriteBatch Unreadable() const {
    WriteBatch batch;
    batch.trades.push_back({alice_, 1000, ParseTradeDataText(":T^1^not a fill:")});
    return batch;
  }

  // Cancels the statement of the session that waits for the synchronous standby, once one does.
  bool CancelTheWait() {
    for (int i = 0; i < 250; ++i) {
      if (test::PgQuery(uri_,
                        "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity "
                        "WHERE wait_event = 'SyncRep'") == "1") {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  test::PgServer server_;  // its own: the setting is the whole server's
  std::string uri_ = server_.NewDatabase();
  PgStore store_{uri_};
  std::int64_t alice_ = 0;
};

TEST_F(ZonedPgSyncCommit, AWaitCancelledOnTheServerFailsTheCommitAndTheRecordSentAgainWaitsToo) {
  auto first = std::async(std::launch::async, [&] { store_.Commit(Unreadable()); });
  ASSERT_TRUE(CancelTheWait());
  EXPECT_THROW(first.get(), StoreError) << "committed on the primary alone, taken as stored";
  EXPECT_EQ(store_.TradeRecordsOf("alice").size(), 1u) << "the record is on the primary";

  // Sent again, the record writes nothing new; its commit must still wait for the standby.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(store_.Commit(Unreadable()), StoreError) << "acknowledged with the standby away";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s) << "it did not wait";
  test::PgQuery(uri_, "ALTER SYSTEM RESET synchronous_standby_names");
  test::PgQuery(uri_, "SELECT pg_reload_conf()");
}

}  // namespace
}  // namespace corvane::zoned
