// support.h - helpers of the zone service's tests: a temporary folder, a test certificate made
// with the openssl command, a settable clock, a child process, and data texts and request
// targets written the way a study writes them.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TESTS_SUPPORT_H
#define CORVANE_ZONED_TESTS_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace corvane::zoned::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A self-signed certificate for CN and SAN localhost and 127.0.0.1, with its key, made in `dir`
// by the openssl command line. The certificate is also the clients' CA.
struct TestCertificate {
  std::string cert_file;
  std::string key_file;
};
TestCertificate MakeTestCertificate(const TempDir& dir);

class FakeClock final : public Clock {
 public:
  std::int64_t UnixSeconds() const override { return unix_seconds; }
  std::int64_t MonotonicMillis() const override { return monotonic_millis; }
  void Advance(std::int64_t seconds) {
    unix_seconds += seconds;
    monotonic_millis += seconds * 1000;
  }
  std::int64_t unix_seconds = 1709928309;  // 2024-03-08 20:05:09 UTC
  std::int64_t monotonic_millis = 1000000;
};

// Percent-encodes a query value as a study does (protocol::PercentEncode): space, '&', '#', '+',
// '%' and every byte outside printable ASCII; everything else, ':' and '^' included, unchanged.
std::string EncodeLikeStudy(std::string_view value);

// "/s.php?&type=TYPE&pass=PASS&data=DATA" with pass and data encoded as a study encodes them.
std::string StudyTarget(int type, std::string_view pass, std::string_view data);

// A zone data text: B and S alternating by index, then P (empty when unset), M and V "003".
std::string ZoneText(const std::vector<std::string>& buy, const std::vector<std::string>& sell,
                     std::string_view instrument, std::string_view price = "99.80");

// A T record as a study writes it, with its ':'; without an order part when order_index < 0.
std::string TradeRecordText(int slot, int fill_index, std::string_view number1 = "98.50",
                            int order_index = 31, std::string_view text2 = "abc",
                            std::string_view text1 = "def");

// A trade data text: ":" followed by the records (each with its ':').
std::string TradeReport(const std::vector<std::string>& records);

// A child process, started with its standard output and error in files; ended by its own pid.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_file,
               const std::string& stderr_file);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // The exit status once the child ended within `limit`; empty when it did not (it runs on).
  // A child ended by a signal gives 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end (at most 60 seconds) and gives its exit status; its standard output
// goes to `stdout_text` when that is given.
int RunCommand(const std::vector<std::string>& argv, std::string* stdout_text = nullptr,
               std::string* stderr_text = nullptr);

std::string ReadFile(const std::string& path);

}  // namespace corvane::zoned::test

#endif  // CORVANE_ZONED_TESTS_SUPPORT_H
