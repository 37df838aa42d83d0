// admin_server.cpp - the health and metrics listener.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/admin_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

namespace corvane::zoned {
namespace {

constexpr std::size_t kMaxHeadBytes = 4096;
// A client that has not sent its head by then is dropped; health checks come every second.
constexpr int kDeadlineMillis = 1000;

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string Response(int status, std::string_view reason, std::string_view content_type,
                     std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: " + std::string(content_type) +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace

AdminServer::AdminServer(std::function<bool()> healthy, std::function<std::string()> metrics)
    : healthy_(std::move(healthy)), metrics_(std::move(metrics)) {}

AdminServer::~AdminServer() {
  Stop();
  if (listener_ >= 0) ::close(listener_);
}

int AdminServer::Bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  const bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                     ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  freeaddrinfo(found);
  if (!bound) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  listener_ = fd;
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void AdminServer::Start() {
  thread_ = std::thread([this] { Serve(); });
}

void AdminServer::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void AdminServer::Serve() {
  while (!stopping_) {
    pollfd fd{listener_, POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void AdminServer::Answer(int client) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMillis);
  std::string head;
  for (;;) {
    const std::size_t end = head.find("\r\n\r\n");
    if (head.size() > kMaxHeadBytes && (end == std::string::npos || end > kMaxHeadBytes)) {
      SendAll(client, Response(431, "Request Header Fields Too Large", "text/plain", ""));
      return;
    }
    if (end != std::string::npos) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{client, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return;
    char buffer[1024];
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const std::size_t space = line.find(' ');
  const std::string_view method = line.substr(0, space);
  std::string_view target = space == std::string_view::npos ? "" : line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  target = target.substr(0, target.find('?'));
  if (target != "/healthz" && target != "/metrics") {
    SendAll(client, Response(404, "Not Found", "text/plain", ""));
  } else if (method != "GET") {
    SendAll(client, Response(405, "Method Not Allowed", "text/plain", ""));
  } else if (target == "/healthz") {
    SendAll(client, healthy_() ? Response(200, "OK", "text/plain", "ok\n")
                               : Response(503, "Service Unavailable", "text/plain",
                                          "the store does not answer\n"));
  } else {
    SendAll(client, Response(200, "OK", "text/plain; version=0.0.4", metrics_()));
  }
}

}  // namespace corvane::zoned
