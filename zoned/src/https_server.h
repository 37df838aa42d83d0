// https_server.h - the HTTPS front of the zone service (cpp-httplib with OpenSSL): every request
// goes to the ZoneService, every answer gets one access-log line.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_HTTPS_SERVER_H
#define CORVANE_ZONED_HTTPS_SERVER_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "access_log.h"
#include "clock.h"
#include "service.h"

namespace httplib {
class SSLServer;
}

namespace corvane::zoned {

struct HttpsOptions {
  std::string cert_file;  // PEM certificate chain
  std::string key_file;   // PEM private key
  int threads = 8;
  int read_timeout_seconds = 5;
  int write_timeout_seconds = 5;
  int keep_alive_seconds = 5;
};

class HttpsServer {
 public:
  HttpsServer(ZoneService& service, AccessLog& access_log, const Clock& clock,
              const HttpsOptions& options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // False when the certificate or the key could not be loaded.
  bool IsValid() const;
  // Binds to host:port (port 0: a free port); the port bound, or -1.
  int Bind(const std::string& host, int port);
  // Serves until Stop; requests being answered are finished first. False when it could not run.
  bool Run();
  // Makes Run return; may be called from any thread. Before Run has started, Run returns at once;
  // a Stop that falls into Run's own start can be missed, so a caller that must stop the server
  // calls it again until Run has returned.
  void Stop();
  bool IsRunning() const;

 private:
  ZoneService& service_;
  AccessLog& access_log_;
  const Clock& clock_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_HTTPS_SERVER_H
