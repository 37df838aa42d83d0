// commit_writer.cpp - the writer threads: group commits of trades, users checked, lines written
// behind in commits of their own.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/commit_writer.h"

#include <algorithm>
#include <exception>
#include <tuple>

namespace corvane::zoned {

// Two threads take queued work from behind one mutex and write it to the store with the mutex
// released, so callers keep queueing while a commit runs. A trade report or a requested users
// check wakes the first thread, which then runs its callback with the outcome. Line reports wait
// for the second thread's timer, and those of a failed commit return to the queue unless newer
// ones replaced them.
CommitWriter::CommitWriter(Store& store, CommitWriterOptions options, UsersChanged users_changed,
                           ErrorLog error_log)
    : store_(store),
      options_(options),
      users_changed_(std::move(users_changed)),
      error_log_(std::move(error_log)),
      commit_failures_(clock_, options_.failure_log_period, error_log_),
      users_check_failures_(clock_, options_.failure_log_period, error_log_),
      line_failures_(clock_, options_.failure_log_period, error_log_) {
  // The version is read before the users, so a user added between the two reads leaves an older
  // version here and the next check reads the users again. The other order could miss that user.
  users_version_ = store_.UsersVersion();
  users_changed_(store_.ActiveUsers());
  thread_ = std::thread([this] { Run(); });
  lines_thread_ = std::thread([this] { RunLines(); });
}

CommitWriter::~CommitWriter() {
  Stop();
}

void CommitWriter::SubmitTrades(TradeReport report, std::function<void(bool)> done) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      trades_.emplace_back(std::move(report), std::move(done));
      wake_.notify_one();
      return;
    }
  }
  done(false);
}

std::size_t CommitWriter::LineKeyHash::operator()(
    const std::pair<std::int64_t, std::string>& key) const noexcept {
  const std::size_t user = std::hash<std::int64_t>{}(key.first);
  return std::hash<std::string>{}(key.second) ^ (user * 0x9E37'79B9'7F4A'7C15 + (user << 6));
}

void CommitWriter::SubmitLines(LineReport report, std::int64_t forget_before) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // The key copies the instrument before the report is moved from.
  std::pair key(report.user_id, report.report.instrument);
  lines_.insert_or_assign(std::move(key), std::move(report));
  // The bound only moves forward: 100 followed by 90 stays 100. It is kept after a commit, so
  // later line commits carry it too.
  if (!forget_before_ || *forget_before_ < forget_before) forget_before_ = forget_before;
}

void CommitWriter::AfterUsersCheck(std::function<void(bool)> then) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      checks_.push_back(std::move(then));
      wake_.notify_one();
      return;
    }
  }
  then(false);
}

void CommitWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
    lines_wake_.notify_one();
  }
  // A second call, as from the destructor after an explicit Stop, finds nothing to join. A
  // callback running on a writer thread must not call this, since a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
  if (lines_thread_.joinable()) lines_thread_.join();
}

std::uint64_t CommitWriter::CommitCount() {
  std::lock_guard lock(mutex_);
  return commits_;
}

std::size_t CommitWriter::QueuedLineReports() {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

bool CommitWriter::CheckUsers() {
  try {
    const std::int64_t version = store_.UsersVersion();
    if (version != users_version_) {
      users_changed_(store_.ActiveUsers());
      // Set only after the users were handed over: if reading them throws, the old version stays
      // and the next check tries again.
      users_version_ = version;
    }
    users_check_failures_.Succeeded("storage works again: the users were read");
    return true;
  } catch (const std::exception& error) {
    users_check_failures_.Failed(std::string("storage failure: ") + error.what());
    return false;
  }
}

void CommitWriter::Run() {
  using Steady = std::chrono::steady_clock;
  Steady::time_point last_check = Steady::now();
  std::unique_lock lock(mutex_);
  while (true) {
    // The deadline counts from the last check, so trades do not put it off. With a 100 ms
    // interval, a trade 60 ms after a check is committed without one, and the next wait still ends
    // at 100 ms.
    wake_.wait_until(lock, last_check + options_.users_check_interval,
                     [&] { return stopping_ || !trades_.empty() || !checks_.empty(); });
    const Steady::time_point now = Steady::now();
    std::vector<std::pair<TradeReport, std::function<void(bool)>>> trades;
    trades.swap(trades_);
    std::vector<std::function<void(bool)>> checks;
    checks.swap(checks_);
    const bool check = !checks.empty() || now - last_check >= options_.users_check_interval;
    lock.unlock();

    if (!trades.empty()) {
      WriteBatch batch;
      for (auto& [report, done] : trades) batch.trades.push_back(std::move(report));
      bool ok = true;
      std::vector<std::int64_t> over_bound;
      try {
        over_bound = store_.Commit(batch);
        commit_failures_.Succeeded("storage works again: a commit succeeded");
      } catch (const std::exception& error) {
        ok = false;
        commit_failures_.Failed(std::string("storage failure: ") + error.what());
      }
      for (std::int64_t user_id : over_bound) {
        // The insert succeeds only the first time a user id is seen, so each user is logged once
        // in this writer's life.
        if (users_told_over_bound_.insert(user_id).second && error_log_) {
          error_log_("user id " + std::to_string(user_id) + " has " +
                     std::to_string(kMaxUnreadableRecordsPerUser) +
                     " unreadable trade records kept; further ones are acknowledged, not kept");
        }
      }
      // The group shares one outcome: three reports in a batch that failed are all answered false.
      // The mutex is free here, so a callback may submit again.
      for (auto& [report, done] : trades) done(ok);
    }
    // After the trades: a database that does not answer holds their answers for one wait only.
    if (check) {
      const bool ok = CheckUsers();
      // Moved on after a failed check too, so a failing store is asked again an interval later,
      // not in a tight loop.
      last_check = now;
      for (auto& then : checks) then(ok);
    }
    lock.lock();
    if (!trades.empty()) ++commits_;
    if (stopping_ && trades_.empty() && checks_.empty()) break;
  }
  // Set under the same lock that found both queues empty: a submission is either queued before
  // that test and answered, or sees this flag and is refused.
  stopped_ = true;
}

void CommitWriter::RunLines() {
  std::unique_lock lock(mutex_);
  while (true) {
    lines_wake_.wait_for(lock, options_.lines_flush_interval, [&] { return stopping_; });
    if (lines_.empty()) {
      if (stopping_) break;
      continue;
    }
    // The queued lines are taken whole and put in the batch once the lock is given back: the
    // I/O threads queue the next ones meanwhile.
    LinesQueue lines;
    lines.swap(lines_);
    WriteBatch batch;
    batch.forget_lines_before = forget_before_;
    lock.unlock();
    batch.lines.reserve(lines.size());
    for (auto& [key, report] : lines) batch.lines.push_back(std::move(report));
    lines.clear();
    // Written in the order of user and instrument, whatever the queue's order.
    std::sort(batch.lines.begin(), batch.lines.end(), [](const LineReport& a, const LineReport& b) {
      return std::tie(a.user_id, a.report.instrument) < std::tie(b.user_id, b.report.instrument);
    });
    bool ok = true;
    try {
      store_.Commit(batch);
      line_failures_.Succeeded("storage works again: line reports were written");
    } catch (const std::exception& error) {
      ok = false;
      line_failures_.Failed(std::string("storage failure: line reports kept in memory: ") +
                            error.what());
    }
    lock.lock();
    ++commits_;
    if (!ok) {
      // Back in the queue for the next commit, each behind a newer report that came meanwhile.
      for (LineReport& report : batch.lines) {
        std::pair key(report.user_id, report.report.instrument);
        // try_emplace leaves an entry already there untouched, so a report queued during the
        // failed commit wins over the older one.
        lines_.try_emplace(std::move(key), std::move(report));
      }
    }
    // During a stop a failed commit ends the loop, so that Stop does not wait on a store that
    // stays down; after a successful one, reports queued meanwhile get another round.
    if (stopping_ && (!ok || lines_.empty())) break;
  }
}

}  // namespace corvane::zoned
