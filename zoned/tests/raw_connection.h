// raw_connection.h - a client of the tests that sends exactly the bytes it is given, over TCP or
// over TLS (OpenSSL with the versions and suites a case names), slowly when asked, and reads
// what the server answers until it closes: what an ordinary HTTP client would never send.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TESTS_RAW_CONNECTION_H
#define CORVANE_ZONED_TESTS_RAW_CONNECTION_H

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace corvane::zoned::test {

struct TlsChoice {
  int min_version = 0;        // e.g. TLS1_2_VERSION; 0: the library's default
  int max_version = 0;        // 0: the newest
  std::string tls12_ciphers;  // empty: the library's default
  bool verify = true;         // check the server with the CA file
};

class RawConnection {
 public:
  // Connects over TCP to 127.0.0.1:port, from the loopback address `from` when one is given
  // (127.0.0.2: another client address); `connected()` tells whether it could.
  explicit RawConnection(int port, const char* from = nullptr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The TLS handshake with the server's CA (host name localhost); false when it fails.
  bool Handshake(const std::string& ca_file, const TlsChoice& choice = {});
  // The first bytes a TLS client sends (its ClientHello), for a client that sends them itself.
  static std::string ClientHello();
  // Sends the bytes (over TLS once handshaken); with `pause`, one byte at a time with the pause
  // between them, stopping early when the server closes. False when not all could be sent.
  bool Send(std::string_view bytes, std::chrono::milliseconds pause = {});
  // Reads until the server closes the connection or `limit` passes; what was read.
  std::string ReadUntilClosed(std::chrono::milliseconds limit);
  // Reads until `text` has come (true), the server closes, or `limit` passes.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds limit);
  // Reads until `count` whole answers have come (true), the server closes, or `limit` passes.
  bool ReadAnswers(std::size_t count, std::chrono::milliseconds limit);
  // Whether the server closed the connection within `limit` (reading, and dropping, what comes).
  bool ClosedWithin(std::chrono::milliseconds limit);
  const std::string& received() const { return received_; }

 private:
  // One read of at most `limit`; false when the connection ended or nothing came in time.
  bool ReadSome(std::chrono::milliseconds limit);

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool closed_ = false;
  std::string received_;
};

// The answers in `bytes`, each "STATUS BODY" (body as Content-Length gives it), in order.
std::vector<std::string> SplitAnswers(std::string_view bytes);

}  // namespace corvane::zoned::test

#endif  // CORVANE_ZONED_TESTS_RAW_CONNECTION_H
