// admin_server.cpp - the health and metrics listener.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/admin_server.h"

#include <chrono>
#include <string_view>
#include <utility>

namespace corvane::zoned {
namespace {

// The listener's server: plain HTTP, one I/O thread, one answer per connection. A client that
// has not sent its head within a second is dropped (health checks come every second). An answer
// has 2 seconds to be written: the largest, the metrics of the bounded number of instruments, is
// about 100 KB, which a scraper on loopback or a management network takes in milliseconds; a
// client that does not read holds its socket that long, and the stop no longer.
ServerOptions AdminOptions() {
  ServerOptions options;
  options.io_threads = 1;
  options.head_timeout = std::chrono::milliseconds(1000);
  options.write_timeout = std::chrono::milliseconds(2000);
  options.max_header_bytes = 4096;
  options.keep_alive = false;
  options.require_host = false;
  return options;
}

}  // namespace

AdminServer::AdminServer(std::function<std::string()> not_ready,
                         std::function<std::string()> metrics)
    : not_ready_(std::move(not_ready)),
      metrics_(std::move(metrics)),
      server_([this](std::string_view method, std::string_view target, std::string_view,
                     AnswerDone done) { Answer(method, target, std::move(done)); },
              no_log_, clock_, AdminOptions()) {}

AdminServer::~AdminServer() {
  Stop();
}

int AdminServer::Bind(const std::string& host, int port) {
  return server_.Bind(host, port);
}

void AdminServer::Start() {
  thread_ = std::thread([this] { server_.Run(); });
}

void AdminServer::Stop() {
  server_.Stop();
  if (thread_.joinable()) thread_.join();
}

void AdminServer::Answer(std::string_view method, std::string_view target, AnswerDone done) {
  const std::string_view path = target.substr(0, target.find('?'));
  ServiceAnswer answer;
  answer.content_type = "text/plain";
  if (path != "/healthz" && path != "/readyz" && path != "/metrics") {
    answer.status = 404;
  } else if (method != "GET") {
    answer.status = 405;
  } else if (path == "/healthz") {
    answer.body = "ok\n";
  } else if (path == "/readyz") {
    const std::string reason = not_ready_();
    answer.status = reason.empty() ? 200 : 503;
    answer.body = reason.empty() ? "ready\n" : reason + "\n";
  } else {
    answer.content_type = "text/plain; version=0.0.4";
    answer.body = metrics_();
  }
  done(std::move(answer));
}

}  // namespace corvane::zoned
