// admin_server.h - the service's second listener, for its operator and the load balancer: plain
// HTTP, meant for loopback. GET /healthz answers 200 while the store answers and 503 when it does
// not; GET /metrics answers the metrics in the Prometheus text format. One request per
// connection, read under a short deadline, on a thread of its own.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ADMIN_SERVER_H
#define CORVANE_ZONED_ADMIN_SERVER_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace corvane::zoned {

class AdminServer {
 public:
  AdminServer(std::function<bool()> healthy, std::function<std::string()> metrics);
  ~AdminServer();  // stops
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Binds to host:port (a numeric address; port 0: a free port); the port bound, or -1.
  int Bind(const std::string& host, int port);
  // Serves on its own thread until Stop.
  void Start();
  void Stop();

 private:
  void Serve();
  void Answer(int client);

  std::function<bool()> healthy_;
  std::function<std::string()> metrics_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ADMIN_SERVER_H
