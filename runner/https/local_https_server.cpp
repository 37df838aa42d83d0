// local_https_server.cpp - test certificates and the loopback HTTPS server of the transfer tests.
//
// Test support; changed by whoever maintains the session runner's tests.
#include "runner/https/local_https_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corvane::testing {
namespace {

// Puts the text between single quotes unchanged, so the shell takes it as one word. The text must
// hold no single quote of its own.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Gives empty text for a file that cannot be opened, so Run can still build its error message when
// there is no log.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// -nodes leaves the key unencrypted, so neither openssl nor the server asks for a passphrase.
constexpr const char* kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Shared by both kinds of server certificate: MakeServer writes these lines as an extension file,
// MakeSelfSigned puts them in a config section. The host goes into subjectAltName because clients
// match the name there.
std::string ServerExtensions(const std::string& host) {
  return "basicConstraints = CA:FALSE\n"
         "keyUsage = critical,digitalSignature\n"
         "extendedKeyUsage = serverAuth\n"
         "subjectAltName = DNS:" +
         host + "\n";
}

}  // namespace

TestCertificates::TestCertificates() {
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string and
  // holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-certs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  directory_ = pattern;
}

// Uses the error_code form of remove_all, since an exception leaving a destructor would end the
// program.
TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// The counter also supplies certificate serial numbers, so neither is used twice in one object. An
// authority made first gets ca-1; a server made next gets server-2 and serial number 3.
std::string TestCertificates::NextName(const std::string& stem) {
  return stem + "-" + std::to_string(serial_++);
}

// Each run overwrites openssl.log, so the exception text holds the output of the failing command
// alone.
void TestCertificates::Run(const std::string& arguments) {
  const std::string log = Path("openssl.log");
  const std::string command =
      std::string(CZ_OPENSSL_COMMAND) + " " + arguments + " >" + Quoted(log) + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command + "\n" + ReadFile(log));
  }
}

CertificateFiles TestCertificates::MakeAuthority(const std::string& name) {
  const std::string stem = NextName("ca");
  const CertificateFiles files{Path(stem + ".pem"), Path(stem + ".key")};
  const std::string config = Path(stem + ".cnf");
  WriteFile(config,
            "[req]\n"
            "distinguished_name = dn\n"
            "prompt = no\n"
            "[dn]\n"
            "CN = " +
                name +
                "\n"
                "[authority]\n"
                "basicConstraints = critical,CA:TRUE\n"
                "keyUsage = critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier = hash\n");
  Run("req -x509 -new" + std::string(kNewKey) + " -days 2 -keyout " + Quoted(files.key) + " -out " +
      Quoted(files.certificate) + " -config " + Quoted(config) + " -extensions authority");
  return files;
}

// Works in two steps: a new key with a signing request, then a certificate signed with the
// authority's key. Both files of the authority must therefore still exist.
CertificateFiles TestCertificates::MakeServer(const std::string& host,
                                              const CertificateFiles& authority) {
  const std::string stem = NextName("server");
  const CertificateFiles files{Path(stem + ".pem"), Path(stem + ".key")};
  const std::string request = Path(stem + ".csr");
  const std::string extensions = Path(stem + ".ext");
  // The extensions go in at the signing step, as openssl x509 does not copy them from the request
  // by default. The keyid refers to the subject key identifier that MakeAuthority puts in its
  // certificate.
  WriteFile(extensions, ServerExtensions(host) + "authorityKeyIdentifier = keyid\n");
  Run("req -new" + std::string(kNewKey) + " -keyout " + Quoted(files.key) + " -out " +
      Quoted(request) + " -subj " + Quoted("/CN=" + host));
  Run("x509 -req -in " + Quoted(request) + " -CA " + Quoted(authority.certificate) + " -CAkey " +
      Quoted(authority.key) + " -set_serial " + std::to_string(serial_++) + " -days 2 -out " +
      Quoted(files.certificate) + " -extfile " + Quoted(extensions));
  return files;
}

CertificateFiles TestCertificates::MakeSelfSigned(const std::string& host) {
  const std::string stem = NextName("self");
  const CertificateFiles files{Path(stem + ".pem"), Path(stem + ".key")};
  const std::string config = Path(stem + ".cnf");
  WriteFile(config, "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + host +
                        "\n[server]\n" + ServerExtensions(host));
  Run("req -x509 -new" + std::string(kNewKey) + " -days 2 -keyout " + Quoted(files.key) + " -out " +
      Quoted(files.certificate) + " -config " + Quoted(config) + " -extensions server");
  return files;
}

// Both checks that throw come before the thread starts, because destroying a std::thread that is
// still joinable ends the program.
LocalHttpsServer::LocalHttpsServer(const CertificateFiles& certificate, ServerReply reply)
    : server_(std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(),
                                                   certificate.key.c_str())) {
  SetReply(std::move(reply));
  if (!server_->is_valid()) {
    throw std::runtime_error("the server cannot use " + certificate.certificate);
  }
  // Short limits keep an idle or silent client from holding a worker, and with it the join in the
  // destructor, for long.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(2, 0);
  server_->set_write_timeout(2, 0);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const ServerRequest received{request.target, request.params};
    std::unique_lock lock(mutex_);
    // Recorded before the reply is chosen, so requests() shows a held request too.
    requests_.push_back(received);
    // The replier runs with mutex_ held. It must not call requests(), SetReply or SetReplier on
    // this server, which would lock the same mutex again.
    const ServerReply answer = replier_(received);
    if (answer.hold) {
      // The wait gives up the mutex, so other requests and the test's own calls go on meanwhile.
      // It ends after 30 seconds even if the server is not stopped.
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
      return;  // nothing goes out before the server stops
    }
    lock.unlock();
    response.status = answer.status;
    if (answer.status >= 300 && answer.status < 400) response.set_header("Location", "/moved");
    if (answer.chunked) {
      // The provider runs after this handler has returned, so it keeps its own copy of the body.
      response.set_chunked_content_provider(
          "text/plain", [body = answer.body](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
              // A body of 150 bytes goes out as 64, 64 and 22 bytes; the next call, at offset 150,
              // ends the transfer. An empty body ends at the first call.
              const size_t piece = std::min<size_t>(64, body.size() - offset);
              sink.write(body.data() + offset, piece);
            } else {
              sink.done();
            }
            return true;
          });
    } else {
      response.set_content(answer.body, "text/plain");
    }
  });
  // Binding here and not on the thread makes port() valid as soon as the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the server cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() has no effect before the server runs, so the destructor must not come earlier.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LocalHttpsServer::~LocalHttpsServer() {
  {
    // Set under the mutex, so a handler that has just tested stopping_ cannot miss the
    // notification and sleep on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  // The handlers use the mutex, the replier and the request list, so the thread must end before
  // the members are destroyed.
  if (thread_.joinable()) thread_.join();
}

void LocalHttpsServer::SetReply(ServerReply reply) {
  SetReplier([reply = std::move(reply)](const ServerRequest&) { return reply; });
}

// Takes effect from the next request; one already held keeps the answer it was given.
void LocalHttpsServer::SetReplier(Replier replier) {
  std::lock_guard lock(mutex_);
  replier_ = std::move(replier);
}

std::vector<ServerRequest> LocalHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace corvane::testing
