// admin_server.h - the service's second listener, for its operator and the load balancer: plain
// HTTP, meant for loopback or a management network. GET /healthz answers 200 while the process
// answers (alive); GET /readyz answers 200 while the instance is ready for the studies' requests
// and 503 with the reason when it is not (readiness.h); GET /metrics answers the metrics in the
// Prometheus text format; another path is answered 404 and another method 405. It is an HttpsServer
// without a certificate on an I/O thread of its own: each connection waits on its own, so a client
// that sends nothing, or does not read its answer, holds no other back; each gives one answer, its
// head read within a second and the answer written within 2 seconds (a client that reads too slowly
// is dropped), so a stop waits at most that long for an answer under way.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ADMIN_SERVER_H
#define CORVANE_ZONED_ADMIN_SERVER_H

#include <functional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "front/access_log.h"
#include "front/https_server.h"

namespace corvane::zoned {

class AdminServer {
 public:
  // `not_ready` ("" when ready, else the reason) and `metrics` are called on the listener's
  // thread, one request at a time; neither may wait for the store.
  AdminServer(std::function<std::string()> not_ready, std::function<std::string()> metrics);
  ~AdminServer();  // stops
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Binds to host:port (port 0: a free port); the port bound, or -1.
  int Bind(const std::string& host, int port);
  // Why the last Bind failed ("127.0.0.1:9100 is in use by another program").
  const std::string& bind_error() const { return server_.bind_error(); }
  // Serves on its own thread until Stop.
  void Start();
  // Returns once the answers under way are written or their write deadline has passed.
  void Stop();

 private:
  void Answer(std::string_view method, std::string_view target, AnswerDone done);

  std::function<std::string()> not_ready_;
  std::function<std::string()> metrics_;
  SystemClock clock_;
  AccessLog no_log_{nullptr};  // the service's access log is for the studies' requests
  HttpsServer server_;
  std::thread thread_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ADMIN_SERVER_H
