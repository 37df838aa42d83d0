// transport.cpp - a connection's bytes through OpenSSL on the socket, or plain.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/transport.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::zoned {

// Moves one connection's bytes either straight through recv and send or through an OpenSSL state;
// a null ssl_ selects the plain path. Each TLS operation clears the error queue, makes one OpenSSL
// call and passes any result but success to Failure, which turns it into a status. Under TLS a
// Read may answer kWantWrite and a Write kWantRead, so the caller must wait for what the status
// names.
Transport::~Transport() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

bool Transport::StartTls(SSL_CTX* context) {
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr) return false;
  // On failure ssl_ goes back to null, so that tls() stays false and the destructor does not free
  // the state twice.
  if (SSL_set_fd(ssl_, fd_) != 1) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
  }
  SSL_set_accept_state(ssl_);
  return true;
}

IoResult Transport::Handshake() {
  if (ssl_ == nullptr) return {};
  // The error queue belongs to the thread and SSL_get_error looks at it: an entry left by another
  // connection would make a plain want-read look like a failure.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) return {};
  return Failure(result);
}

IoResult Transport::Read(char* into, std::size_t size) {
  if (ssl_ == nullptr) {
    for (;;) {
      const ssize_t n = ::recv(fd_, into, size, 0);
      if (n > 0) return {IoStatus::kDone, static_cast<std::size_t>(n)};
      if (n == 0) return {IoStatus::kClosed, 0};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWantRead, 0};
      failure_ = std::strerror(errno);
      return {IoStatus::kFailed, 0};
    }
  }
  ERR_clear_error();
  std::size_t read = 0;
  const int result = SSL_read_ex(ssl_, into, size, &read);
  if (result == 1) return {IoStatus::kDone, read};
  return Failure(result);
}

// Also true for a record that has come only in part, so a Read after it may still answer
// kWantRead.
bool Transport::HasPending() const {
  return ssl_ != nullptr && SSL_has_pending(ssl_) == 1;
}

IoResult Transport::Write(const char* from, std::size_t size) {
  if (ssl_ == nullptr) {
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by default
      // end the process. The socket may take less than asked: with 3000 of 5000 bytes taken, the
      // caller still has 2000 to send.
      const ssize_t n = ::send(fd_, from, size, MSG_NOSIGNAL);
      if (n >= 0) return {IoStatus::kDone, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWantWrite, 0};
      failure_ = std::strerror(errno);
      return {IoStatus::kFailed, 0};
    }
  }
  ERR_clear_error();
  std::size_t written = 0;
  const int result = SSL_write_ex(ssl_, from, size, &written);
  if (result == 1) return {IoStatus::kDone, written};
  return Failure(result);
}

IoResult Transport::SayClose() {
  if (ssl_ == nullptr) return {};
  ERR_clear_error();
  const int result = SSL_shutdown(ssl_);
  // 0: ours is said, the peer's not yet come; we do not wait for it.
  if (result >= 0) return {};
  return Failure(result);
}

// Must follow the failed call at once on the same thread, as SSL_get_error depends on that
// thread's error queue.
IoResult Transport::Failure(int result) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return {IoStatus::kWantRead, 0};
    case SSL_ERROR_WANT_WRITE:
      return {IoStatus::kWantWrite, 0};
    case SSL_ERROR_ZERO_RETURN:
      return {IoStatus::kClosed, 0};
    case SSL_ERROR_SYSCALL:
      if (errno == EINTR) return {IoStatus::kWantRead, 0};
      failure_ = errno == 0 ? "the peer went away" : std::strerror(errno);
      ERR_clear_error();
      return {errno == 0 ? IoStatus::kClosed : IoStatus::kFailed, 0};
    default: {
      char reason[256];
      // Peeking leaves the entry in the queue for the lookup below; this longer text serves when
      // OpenSSL has no reason string for the code.
      ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
      const char* const short_reason = ERR_reason_error_string(ERR_peek_last_error());
      failure_ = short_reason != nullptr ? short_reason : reason;
      ERR_clear_error();
      return {IoStatus::kFailed, 0};
    }
  }
}

}  // namespace corvane::zoned
