// https_server.h - the HTTP front of the zone service: an event-driven server on Boost.Beast and
// Boost.Asio, over TLS (OpenSSL) or, without a certificate, plain HTTP for a loopback listener
// (the health and metrics listener, admin_server.h).
//
// A small pool of I/O threads serves every connection; an idle or slow connection holds a socket
// and a few kilobytes, never a thread. Each connection runs on its own strand: it reads one
// request head (the TLS handshake and the whole head under one deadline), hands the request to
// the handler, and writes the answer when the handler gives it, from whatever thread that is.
// Requests that a client pipelines are answered in order, one after the other. Every answer gets
// one access-log line. What it refuses or ends on its own (failed handshakes, refusals past its
// bounds, deadlines passed) is counted (Counters) and said on the error log, at most once in
// 10 seconds a kind, with the count of those left out.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_HTTPS_SERVER_H
#define CORVANE_ZONED_HTTPS_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "front/access_log.h"
#include "front/request_handler.h"
#include "settings/serve_defaults.h"

namespace corvane::zoned {

// Everything that shapes how the server serves; the defaults are those of `serve`
// (serve_defaults.h).
struct ServerOptions {
  // PEM certificate chain and private key. Both empty: plain HTTP, for a listener that only
  // loopback clients reach.
  std::string cert_file;
  std::string key_file;
  // I/O threads; 0 takes one per core this process may run on.
  int io_threads = serve_defaults::kIoThreads;
  // From the accepted connection (or from the first byte of a later request on a kept
  // connection) until the request head is read whole: the TLS handshake and the head together.
  // A client that sends its bytes slowly is dropped when it passes.
  std::chrono::milliseconds head_timeout = serve_defaults::kHeadTimeout;
  // How long a kept connection may wait for the first byte of its next request.
  std::chrono::milliseconds keep_alive_timeout = serve_defaults::kKeepAliveTimeout;
  // How long an answer may take to be written, and a TLS close to be said.
  std::chrono::milliseconds write_timeout{10000};
  // The request line and the header fields together, through the blank line that ends them; a
  // longer head is answered 414 when the request line alone (with that blank line) does not fit,
  // else 431, and the connection is closed.
  std::size_t max_header_bytes = serve_defaults::kMaxHeaderBytes;
  // Connections open at once. One more is closed at once, with a TCP reset, before any byte of
  // TLS, and the refusal is said on the error log (at most once in 10 seconds).
  std::size_t max_connections = serve_defaults::kMaxConnections;
  // Connections open at once from one client address; one more from it is refused as above (its
  // own line on the error log, at most once in 10 seconds), while other addresses still get in.
  std::size_t max_connections_per_address = serve_defaults::kMaxConnectionsPerAddress;
  // False: every answer closes its connection, whatever the client asked for.
  bool keep_alive = true;
  // An HTTP/1.1 request must name its host, once, or it is answered 400. False takes requests
  // without one (health checks that name no host).
  bool require_host = true;
};

// What the server refused or ended on its own since it started; read at any time.
struct ServerCounters {
  std::uint64_t handshake_failures = 0;       // TLS handshakes that failed (plain HTTP,
                                              // an old TLS version, garbage, a reset)
  std::uint64_t refused_max_connections = 0;  // reset at once past --max-connections
  std::uint64_t refused_per_address = 0;      // reset at once past
                                              // --max-connections-per-address
  std::uint64_t deadline_drops = 0;           // closed because a deadline passed (handshake,
                                              // head, body, write or idle)
};

class HttpsServer {
 public:
  // `access_log` receives a line for every answer (an AccessLog without a file writes none);
  // `error_log` one line for what an operator should hear of (refused connections, a failing
  // accept); it never holds a request value.
  HttpsServer(RequestHandler handler, AccessLog& access_log, const Clock& clock,
              ServerOptions options, std::function<void(std::string_view)> error_log = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // False when the certificate or the key could not be loaded.
  bool IsValid() const;
  // Binds to host:port (port 0: a free port) and listens; the port bound, or -1 with the reason
  // in bind_error(). The port is this server's alone: no other socket may share it.
  int Bind(const std::string& host, int port);
  const std::string& bind_error() const { return bind_error_; }
  // Serves on the I/O threads (the calling one among them) until Stop; requests under way are
  // answered first. False when it could not run (not valid, not bound).
  bool Run();
  // Makes Run return: stops accepting, closes the connections that wait for a request, lets the
  // others finish their answer. May be called from any thread, also before Run.
  void Stop();
  bool IsRunning() const;

  // The I/O threads Run starts (the options' value, or one per core).
  int io_threads() const;
  // Connections open now.
  std::size_t open_connections() const;
  // What it refused or ended on its own so far.
  ServerCounters Counters() const;

  // Loads the certificate chain and key again from their files (after a renewal): connections
  // accepted from now on use them, those under way keep theirs. False when the files cannot be
  // loaded or do not match; the old ones stay in use. May be called from any thread.
  bool ReloadCertificate();

  class State;

 private:
  std::unique_ptr<State> state_;
  std::string bind_error_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_HTTPS_SERVER_H
