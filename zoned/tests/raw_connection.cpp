// raw_connection.cpp - the tests' byte-exact client.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace corvane::zoned::test {

// Opens one loopback TCP connection, optionally turns it into TLS, and lets a test write raw bytes
// and collect the replies. Handshake sets ssl_, and from then on Send and ReadSome go through
// OpenSSL instead of the plain socket. The waiting methods loop on ReadSome, which appends to
// received_ and sets closed_ once a read finds the connection ended. Nothing empties received_, so
// searches and answer counts cover everything since the connection began. A failed connect leaves
// fd_ at -1, and Handshake and Send then return false.
RawConnection::RawConnection(int port, const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (from != nullptr) {
    // The source port stays 0, so the kernel picks one; only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return;
  }
  // A handshake the server never answers must not hang the test.
  const timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  // Set last: every early return above has closed its descriptor and leaves fd_ at -1, so the
  // destructor cannot close it again.
  fd_ = fd;
}

RawConnection::~RawConnection() {
  // SSL_set_fd does not hand the descriptor over, so SSL_free leaves it open and it is closed
  // separately below. No SSL_shutdown is made: the server sees the TCP connection end without a
  // TLS close message.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::Handshake(const std::string& ca_file, const TlsChoice& choice) {
  // One handshake per connection: ssl_ stays set even after a failed one, so a second call returns
  // false.
  if (fd_ < 0 || ssl_ != nullptr) return false;
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) return false;
  // Old versions and suites are offered only when a case asks for them: the server must be the
  // one to refuse them.
  SSL_CTX_set_security_level(context_, 0);
  if (choice.min_version != 0) SSL_CTX_set_min_proto_version(context_, choice.min_version);
  if (choice.max_version != 0) SSL_CTX_set_max_proto_version(context_, choice.max_version);
  // This list governs suites up to TLS 1.2 only; TLS 1.3 suites are configured apart. The call
  // fails when no suite in the list is usable.
  if (!choice.tls12_ciphers.empty() &&
      SSL_CTX_set_cipher_list(context_, choice.tls12_ciphers.c_str()) != 1) {
    return false;
  }
  if (choice.verify) {
    if (SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(context_);
  SSL_set_tlsext_host_name(ssl_, "localhost");
  // The server name sent above only tells the server which host is wanted. This call makes
  // verification compare the certificate's name too; without it any certificate from the CA would
  // pass.
  if (choice.verify) SSL_set1_host(ssl_, "localhost");
  SSL_set_fd(ssl_, fd_);
  const bool ok = SSL_connect(ssl_) == 1;
  // OpenSSL's error queue belongs to the thread, and SSL_get_error looks at it, so entries left
  // here could distort the result of a later read.
  ERR_clear_error();
  return ok;
}

std::string RawConnection::ClientHello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  // Memory buffers stand in for the socket: the hello lands in `out`, and the empty `in` makes
  // SSL_connect return instead of waiting for a server.
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object now owns both buffers; SSL_free releases them, so they must not be freed
  // separately.
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_connect(ssl);  // writes the ClientHello, then wants to read
  std::string hello;
  char chunk[4096];
  for (int n; (n = BIO_read(out, chunk, sizeof chunk)) > 0;) hello.append(chunk, n);
  SSL_free(ssl);
  SSL_CTX_free(context);
  ERR_clear_error();
  return hello;
}

bool RawConnection::Send(std::string_view bytes, std::chrono::milliseconds pause) {
  if (fd_ < 0) return false;
  // Without a pause everything goes in one piece. Empty input gives a step of 0, which is harmless
  // because the loop body never runs.
  const std::size_t step = pause.count() > 0 ? 1 : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::string_view piece = bytes.substr(at, step);
    if (ssl_ != nullptr) {
      if (SSL_write(ssl_, piece.data(), static_cast<int>(piece.size())) <= 0) {
        ERR_clear_error();
        return false;
      }
    } else {
      std::size_t sent = 0;
      // send may take only part of the piece, so the rest is offered again.
      while (sent < piece.size()) {
        const ssize_t n = send(fd_, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
      }
    }
    // Pauses fall between bytes, not after the last: 3 bytes with a 10 ms pause make three writes
    // and two pauses.
    if (step == 1 && at + 1 < bytes.size()) {
      // Stop as soon as the server has closed: a read then ends.
      pollfd ready{fd_, POLLIN, 0};
      const auto until = std::chrono::steady_clock::now() + pause;
      while (std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (poll(&ready, 1, static_cast<int>(left.count()) + 1) > 0) {
          if (!ReadSome(std::chrono::milliseconds(0))) return false;
        }
      }
    }
  }
  return true;
}

bool RawConnection::ReadSome(std::chrono::milliseconds limit) {
  if (fd_ < 0 || closed_) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll could wait in vain
    // for them; it is skipped while any are pending.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      // A limit already used up becomes a timeout of 0: poll looks once without waiting.
      if (poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) {
        return false;
      }
    }
    char chunk[16384];
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n > 0) {
        received_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      const int error = SSL_get_error(ssl_, n);
      ERR_clear_error();
      // A TLS 1.3 session ticket, or a record not whole yet: nothing for the reader.
      if (error == SSL_ERROR_WANT_READ) {
        if (std::chrono::steady_clock::now() >= until) return false;
        continue;
      }
      // Any other outcome counts as the end, whether an orderly TLS close or an error.
      closed_ = true;
      return false;
    }
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      received_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    closed_ = true;
    return false;
  }
}

std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // ReadSome also returns false when nothing came in time, so the loop goes by closed_ and the
  // clock, not by its result.
  while (!closed_ && std::chrono::steady_clock::now() < until) {
    ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()));
  }
  return received_;
}

bool RawConnection::ReadUntil(std::string_view text, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The buffer is searched before the clock or closed_ is looked at, so text that came earlier
  // counts even with a limit of 0.
  while (received_.find(text) == std::string::npos) {
    if (closed_ || std::chrono::steady_clock::now() >= until) return false;
    ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()));
  }
  return true;
}

bool RawConnection::ReadAnswers(std::size_t count, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The count is a total for the connection: after one answer has been read, waiting for the next
  // means asking for 2.
  while (SplitAnswers(received_).size() < count) {
    if (closed_ || std::chrono::steady_clock::now() >= until) return false;
    ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()));
  }
  return true;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds limit) {
  // A close is noticed only by reading. What is read on the way stays in received_.
  ReadUntilClosed(limit);
  return closed_;
}

// Cuts whole answers off the front and stops at the first that is incomplete or does not start
// like HTTP/1.x. "HTTP/1.1 200 OK", a Content-Length of 2 and the body "ok" give "200 ok"; with
// only "o" arrived, the result is empty.
std::vector<std::string> SplitAnswers(std::string_view bytes) {
  std::vector<std::string> answers;
  while (!bytes.empty()) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if ((bytes.substr(0, 9) != "HTTP/1.1 " && bytes.substr(0, 9) != "HTTP/1.0 ") ||
        head_end == std::string_view::npos) {
      break;
    }
    const std::string_view head = bytes.substr(0, head_end + 2);
    std::size_t length = 0;
    const std::size_t field = head.find("\r\nContent-Length: ");
    if (field != std::string_view::npos) {
      // 18 is the length of the searched text, line break included, so parsing starts at the first
      // digit and ends at the carriage return. The match is case-sensitive; without the field the
      // body counts as empty.
      length = static_cast<std::size_t>(std::strtoul(head.data() + field + 18, nullptr, 10));
    }
    if (bytes.size() < head_end + 4 + length) break;
    answers.push_back(std::string(head.substr(9, 3)) + " " +
                      std::string(bytes.substr(head_end + 4, length)));
    bytes.remove_prefix(head_end + 4 + length);
  }
  return answers;
}

}  // namespace corvane::zoned::test
