// transport.h - one connection's bytes over its non-blocking socket: TLS, with OpenSSL reading
// and writing the socket itself, or plain. Nothing waits here: an operation that cannot go on
// says which readiness it waits for, and the caller's reactor waits for it.
//
// A TLS connection holds its OpenSSL state and no buffer of its own: its context gives record
// buffers back as soon as a record is read or written whole, so an idle connection holds a few
// kilobytes.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TRANSPORT_H
#define CORVANE_ZONED_TRANSPORT_H

#include <cstddef>
#include <string>

#include <openssl/ssl.h>

namespace corvane::zoned {

enum class IoStatus {
  kDone,       // done; `bytes` read or written
  kWantRead,   // call again once the socket is readable
  kWantWrite,  // call again once the socket is writable
  kClosed,     // the peer closed (or, in a handshake, went away)
  kFailed,     // an error: the connection is over
};

struct IoResult {
  IoStatus status = IoStatus::kDone;
  std::size_t bytes = 0;
};

class Transport {
 public:
  // Plain bytes on `fd` (not owned).
  explicit Transport(int fd) : fd_(fd) {}
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // From now on TLS on the socket, as a server with `context`; false when OpenSSL could not make
  // its state.
  bool StartTls(SSL_CTX* context);
  bool tls() const { return ssl_ != nullptr; }

  // The TLS handshake, step by step; kDone at once when plain.
  IoResult Handshake();
  // Reads at most `size` bytes.
  IoResult Read(char* into, std::size_t size);
  // Bytes left in the transport from what it read already (TLS records read ahead), which no
  // readiness of the socket would announce.
  bool HasPending() const;
  // Writes `size` bytes: for TLS all of them in one record (kDone) or none for now (kWantWrite,
  // then call again with the same bytes); plain, what the socket takes.
  IoResult Write(const char* from, std::size_t size);
  // Says the TLS close (close_notify); kDone at once when plain.
  IoResult SayClose();

  // Why the last operation failed, for the error log.
  const std::string& failure() const { return failure_; }

 private:
  IoResult Failure(int result);

  const int fd_;
  SSL* ssl_ = nullptr;
  std::string failure_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_TRANSPORT_H
