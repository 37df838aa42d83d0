// curl_transport.h - the real HTTPS transfer of the session runner: asynchronous GETs with
// libcurl, so that no call of the study waits on the network.
//
// Part of the session runner; changed by whoever maintains it. The answer is the body of a 2xx
// reply and becomes visible at the next update call after the transfer finished; anything else
// (refused connection, timeout, TLS failure, non-2xx) gives no answer. Certificates are always
// verified; nothing turns verification off.
#ifndef CORVANE_RUNNER_HTTPS_CURL_TRANSPORT_H
#define CORVANE_RUNNER_HTTPS_CURL_TRANSPORT_H

#include <chrono>
#include <memory>
#include <string>

#include "simhost/http_transport.h"

namespace corvane::runner {

struct CurlOptions {
  std::string ca_file;     // CA bundle trusted instead of the system's (a local service's own
                           // CA); "" the system's
  std::string connect_to;  // "HOST:PORT": connect there instead of the URL's host (like curl's
                           // --connect-to ::HOST:PORT); the TLS name stays the URL's host
  std::chrono::milliseconds timeout{10000};  // a transfer not done by then gives no answer
  size_t max_body_bytes = 1 << 20;           // a longer body is cut off: no answer
};

// What happened to the last transfer, for the transcript.
struct TransferOutcome {
  bool finished = false;
  long status = 0;    // HTTP status, 0 when there was none
  std::string error;  // libcurl's error text, "" on success
};

// Used from one thread (the host's); it has no thread of its own: the open transfer moves on only
// inside Start, BeforeUpdateCall and WaitIdle, and only WaitIdle waits.
class CurlTransport final : public sim::HttpTransport {
 public:
  // Throws std::invalid_argument for a connect_to that is not HOST:PORT, a CA file that cannot be
  // read, a timeout under 1 ms or a body bound of 0; std::runtime_error when libcurl fails.
  explicit CurlTransport(CurlOptions options);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  bool Start(const std::string& url) override;
  const std::string* Answer() const override;
  void BeforeUpdateCall() override;

  // Drives the open transfer for at most `bound`; true when no transfer is open any more. The
  // virtual clock calls it before each processed tick so that runs are repeatable. A transfer
  // that ends here becomes visible only at the next BeforeUpdateCall.
  bool WaitIdle(std::chrono::milliseconds bound);
  const TransferOutcome& last_outcome() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_HTTPS_CURL_TRANSPORT_H
