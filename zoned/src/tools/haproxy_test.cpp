// haproxy_test.cpp - deploy/haproxy.cfg as it is shipped: its default connection bound starts
// under an open-file limit of 20,000, an instance that hangs (SIGSTOP) leaves both of its
// backends within the two seconds the README promises, and one client address holds no more
// connections than its bound at the front.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The three instances of the example configuration, each on a database of its own.
struct ThreeInstances {
  ThreeInstances(const test::TempDir& dir, const test::TestCertificate& certificate) {
    for (int i = 0; i < 3; ++i) {
      instances.push_back(std::make_unique<test::ServeProcess>(
          dir, "zoned" + std::to_string(i), dir.File("zones" + std::to_string(i) + ".db"),
          certificate));
      ports.push_back(instances.back()->port());
      admin_ports.push_back(instances.back()->admin_port());
    }
  }
  std::vector<std::unique_ptr<test::ServeProcess>> instances;
  std::vector<int> ports, admin_ports;
};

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
  ThreeInstances three(dir, certificate);
  const test::Haproxy haproxy(dir, three.ports, three.admin_ports);
  // Every check passed twice: all in.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(haproxy.Log().find("is DOWN"), std::string::npos) << haproxy.Log();

  three.instances[1]->process().Signal(SIGSTOP);
  const Steady::time_point stopped = Steady::now();
  double ready_out = -1, alive_out = -1;
  while ((ready_out < 0 || alive_out < 0) && Steady::now() - stopped < std::chrono::seconds(10)) {
    const std::string log = haproxy.Log();
    const double now = std::chrono::duration<double>(Steady::now() - stopped).count();
    if (ready_out < 0 && log.find("ready/zoned2 is DOWN") != std::string::npos) ready_out = now;
    if (alive_out < 0 && log.find("alive/zoned2 is DOWN") != std::string::npos) alive_out = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  three.instances[1]->process().Signal(SIGCONT);
  std::printf("a hung instance left haproxy's backends after %.2f s (ready) and %.2f s (alive)\n",
              ready_out, alive_out);
  EXPECT_GT(ready_out, 0) << haproxy.Log();
  EXPECT_LE(ready_out, 2.0);
  EXPECT_GT(alive_out, 0) << haproxy.Log();
  EXPECT_LE(alive_out, 2.0);
}

// A TCP connection to 127.0.0.1:port from the loopback address `from`; -1 when none was made.
int ConnectFrom(const char* from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether haproxy ended the connection within a second (it refuses after the TCP handshake:
// the client reads the end or a reset); a connection let through stays open, its TLS server
// waiting for a ClientHello.
bool EndedWithinASecond(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 1000) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

TEST(ZonedHaproxy, OneClientAddressHoldsNoMoreConnectionsThanItsBoundAtTheFront) {
  test::TempDir dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  ThreeInstances three(dir, certificate);
  test::HaproxyOptions options;
  options.max_per_address = 3;
  const test::Haproxy haproxy(dir, three.ports, three.admin_ports, options);
  // Every check passed twice: all in.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(ConnectFrom("127.0.0.1", haproxy.port()));
    ASSERT_GE(held.back(), 0);
  }
  for (int fd : held) EXPECT_FALSE(EndedWithinASecond(fd)) << "one of the three within the bound";
  const int fourth = ConnectFrom("127.0.0.1", haproxy.port());
  ASSERT_GE(fourth, 0);
  EXPECT_TRUE(EndedWithinASecond(fourth)) << "the fourth from 127.0.0.1\n" << haproxy.Log();
  const int other = ConnectFrom("127.0.0.2", haproxy.port());
  ASSERT_GE(other, 0);
  EXPECT_FALSE(EndedWithinASecond(other)) << "another address is let in";
  close(fourth);
  close(held[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int again = ConnectFrom("127.0.0.1", haproxy.port());
  EXPECT_FALSE(EndedWithinASecond(again)) << "room again once one of the three closed";
  for (int fd : {held[1], held[2], other, again}) close(fd);
}

}  // namespace
}  // namespace corvane::zoned
