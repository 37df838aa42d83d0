// haproxy_test.cpp - deploy/haproxy.cfg as it is shipped: its default connection bound starts
// under an open-file limit of 20,000, and an instance that hangs (SIGSTOP) leaves both of its
// backends within the two seconds the README promises.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers.h"
#include "support.h"

namespace corvane::zoned {
namespace {

using Steady = std::chrono::steady_clock;

TEST(ZonedHaproxy, TheDefaultConnectionBoundStartsUnderAnOpenFileLimitOf20000) {
  test::TempDir dir;
  test::HaproxyOptions options;
  options.default_maxconn = true;
  options.open_file_limit = 20000;
  const int unused = test::FreeLoopbackPort();
  const test::Haproxy haproxy(dir, {unused, unused, unused}, {unused, unused, unused}, options);
  EXPECT_EQ(haproxy.Log().find("Cannot raise FD limit"), std::string::npos) << haproxy.Log();
}

TEST(ZonedHaproxy, AHungInstanceLeavesWithinTwoSeconds) {
  test::TempDir dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  std::vector<std::unique_ptr<test::ServeProcess>> instances;
  std::vector<int> ports, admin_ports;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<test::ServeProcess>(
        dir, "zoned" + std::to_string(i), dir.File("zones" + std::to_string(i) + ".db"),
        certificate));
    ports.push_back(instances.back()->port());
    admin_ports.push_back(instances.back()->admin_port());
  }
  const test::Haproxy haproxy(dir, ports, admin_ports);
  // Every check passed twice: all in.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(haproxy.Log().find("is DOWN"), std::string::npos) << haproxy.Log();

  instances[1]->process().Signal(SIGSTOP);
  const Steady::time_point stopped = Steady::now();
  double ready_out = -1, alive_out = -1;
  while ((ready_out < 0 || alive_out < 0) && Steady::now() - stopped < std::chrono::seconds(10)) {
    const std::string log = haproxy.Log();
    const double now = std::chrono::duration<double>(Steady::now() - stopped).count();
    if (ready_out < 0 && log.find("ready/zoned2 is DOWN") != std::string::npos) ready_out = now;
    if (alive_out < 0 && log.find("alive/zoned2 is DOWN") != std::string::npos) alive_out = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  instances[1]->process().Signal(SIGCONT);
  std::printf("a hung instance left haproxy's backends after %.2f s (ready) and %.2f s (alive)\n",
              ready_out, alive_out);
  EXPECT_GT(ready_out, 0) << haproxy.Log();
  EXPECT_LE(ready_out, 2.0);
  EXPECT_GT(alive_out, 0) << haproxy.Log();
  EXPECT_LE(alive_out, 2.0);
}

}  // namespace
}  // namespace corvane::zoned
