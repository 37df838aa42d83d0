// commit_writer.h - the two threads that write to the store. The trade writer commits trade data
// reports in groups (every report that arrived while the previous commit ran shares the next one,
// and each is answered once its commit is on disk) and checks the store's users to keep the user
// directory current. The lines writer writes users' line reports behind the answers, in
// transactions of their own, so that a trade acknowledgement never waits behind a line write (a
// row another instance holds); line reports whose commit failed wait in memory for the next one,
// unless a newer report of the same user and instrument came meanwhile.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_COMMIT_WRITER_H
#define CORVANE_ZONED_COMMIT_WRITER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/brief_mutex.h"
#include "base/clock.h"
#include "stores/log_limiter.h"
#include "stores/store.h"

namespace corvane::zoned {

struct CommitWriterOptions {
  // How often the store is asked whether users were added or revoked (by this process or by
  // `user add` / `user revoke` run beside it); a revoked token stops working within this.
  std::chrono::milliseconds users_check_interval{100};
  // Line reports are committed this often (and once more at the stop).
  std::chrono::milliseconds lines_flush_interval{1000};
  // A repeating storage failure is logged at once, then at most once in this with the count of
  // the failures left out, and once when the storage works again.
  std::chrono::milliseconds failure_log_period{10000};
};

class CommitWriter {
 public:
  using UsersChanged = std::function<void(const std::vector<ActiveUser>&)>;
  using ErrorLog = std::function<void(std::string_view)>;

  // Reads the store's users once (handing them to `users_changed` on this thread), then starts
  // the writer thread, which hands them again each time they changed.
  CommitWriter(Store& store, CommitWriterOptions options, UsersChanged users_changed,
               ErrorLog error_log);
  ~CommitWriter();  // Stop()
  CommitWriter(const CommitWriter&) = delete;
  CommitWriter& operator=(const CommitWriter&) = delete;

  // Queues a trade data report for the next commit. `done(true)` runs on the writer thread once
  // that commit is on disk; `done(false)` when it failed or the writer has stopped.
  void SubmitTrades(TradeReport report, std::function<void(bool)> done);

  // Queues a line report for the lines writer's next commit; a newer report of the same user and
  // instrument takes its place. Line reports made before `forget_before` are deleted with that
  // commit.
  void SubmitLines(LineReport report, std::int64_t forget_before);

  // Runs `then(true)` on the writer thread once the store's users were checked again (and the
  // directory renewed if they changed); `then(false)` when the check failed or the writer has
  // stopped.
  void AfterUsersCheck(std::function<void(bool)> then);

  // Commits what is queued, answers every waiting request and ends the thread. Later
  // submissions are answered false at once.
  void Stop();

  // Commits made so far, of trades and of lines.
  std::uint64_t CommitCount();
  // Line reports waiting for their commit.
  std::size_t QueuedLineReports();

 private:
  void Run();
  void RunLines();
  bool CheckUsers();

  Store& store_;
  const CommitWriterOptions options_;
  UsersChanged users_changed_;
  ErrorLog error_log_;
  SystemClock clock_;
  LogLimiter commit_failures_;  // the trade writer's, as the one below
  LogLimiter users_check_failures_;
  LogLimiter line_failures_;        // the lines writer's
  std::int64_t users_version_ = 0;  // the writer thread's own once it runs
  std::set<std::int64_t> users_told_over_bound_;

  BriefMutex mutex_;
  std::condition_variable_any wake_;        // the trade writer's; waits on a BriefMutex
  std::condition_variable_any lines_wake_;  // the lines writer's
  std::vector<std::pair<TradeReport, std::function<void(bool)>>> trades_;
  // The latest line report per user and instrument, found by hash: a request's cost here does
  // not grow with the crowd.
  struct LineKeyHash {
    std::size_t operator()(const std::pair<std::int64_t, std::string>& key) const noexcept;
  };
  using LinesQueue =
      std::unordered_map<std::pair<std::int64_t, std::string>, LineReport, LineKeyHash>;
  LinesQueue lines_;
  std::optional<std::int64_t> forget_before_;
  std::vector<std::function<void(bool)>> checks_;
  std::uint64_t commits_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
  std::thread lines_thread_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_COMMIT_WRITER_H
