// local_https_server.h - a zone service stand-in on the loopback interface for tests of the real
// HTTPS transfer: certificates made with the openssl command line in a scratch directory, and a
// small HTTPS server (cpp-httplib with OpenSSL) that records what it receives.
//
// Test support; changed by whoever maintains the session runner's tests.
#ifndef CORVANE_RUNNER_HTTPS_LOCAL_HTTPS_SERVER_H
#define CORVANE_RUNNER_HTTPS_LOCAL_HTTPS_SERVER_H

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace corvane::testing {

// A certificate and its key, as PEM files.
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

// A scratch directory of test certificates, removed with the object. Every call runs the
// openssl command line and throws std::runtime_error, with openssl's output, when it fails.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // A certificate authority named `name`; its certificate is what a client trusts.
  CertificateFiles MakeAuthority(const std::string& name);
  // A server certificate for the DNS name `host`, signed by `authority`.
  CertificateFiles MakeServer(const std::string& host, const CertificateFiles& authority);
  // A server certificate for `host` that signs itself.
  CertificateFiles MakeSelfSigned(const std::string& host);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }
  void Run(const std::string& arguments);
  std::string NextName(const std::string& stem);

  std::filesystem::path directory_;
  int serial_ = 1;
};

// What the server does with a request.
struct ServerReply {
  int status = 200;
  std::string body;
  bool chunked = false;  // send the body in chunks, without a Content-Length
  bool hold = false;     // answer nothing until the server stops

  static ServerReply Held() {
    ServerReply reply;
    reply.hold = true;
    return reply;
  }
};

// One request as the server's own parser read it.
struct ServerRequest {
  std::string target;  // the request target as received: path and query, undecoded
  std::multimap<std::string, std::string> parameters;  // decoded, by key
};

// An HTTPS server on 127.0.0.1 at a port the system picks, answering every GET of any path on
// its own thread from the moment it is made until it is destroyed. A held request is let go
// when the server stops.
class LocalHttpsServer {
 public:
  using Replier = std::function<ServerReply(const ServerRequest&)>;

  // Throws std::runtime_error when the certificate cannot be loaded or no port can be bound.
  explicit LocalHttpsServer(const CertificateFiles& certificate, ServerReply reply = {});
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", for the transfer's connect-to option.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void SetReply(ServerReply reply);
  void SetReplier(Replier replier);
  std::vector<ServerRequest> requests() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  Replier replier_;
  std::vector<ServerRequest> requests_;
};

// A port on 127.0.0.1 that nothing listens on (bound and closed again), for a refused
// connection.
int ClosedLoopbackPort();

}  // namespace corvane::testing

#endif  // CORVANE_RUNNER_HTTPS_LOCAL_HTTPS_SERVER_H
