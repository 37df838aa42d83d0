// https_server.cpp - the event-driven HTTP(S) front of the zone service.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/https_server.h"

#include "front/memory_return.h"

#include <openssl/ssl.h>
#include <sched.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::zoned {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// TLS 1.2 suites offered: forward-secret key exchange and authenticated encryption only. TLS 1.3
// offers only such suites anyway.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// How often the error log hears of refused connections or failing accepts.
constexpr auto kSayEvery = std::chrono::seconds(10);
// How often the open connections are looked at to give memory back after a flood, and the
// fewest at their peak that make it worth it.
constexpr auto kTrimLookEvery = std::chrono::seconds(2);
constexpr std::size_t kTrimLeastPeak = 256;

int CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // On the connection's strand: closes it when it waits for a request.
  virtual void StopIfIdle() = 0;
};

}  // namespace

class HttpsServer::State {
 public:
  State(RequestHandler handler_, AccessLog& access_log_, const Clock& clock_,
        ServerOptions options_, std::function<void(std::string_view)> error_log_)
      : handler(std::move(handler_)),
        access_log(access_log_),
        clock(clock_),
        options(std::move(options_)),
        error_log(std::move(error_log_)),
        threads(this->options.io_threads > 0 ? this->options.io_threads : CoresAvailable()),
        ioc(threads),
        acceptor(net::make_strand(ioc)),
        retry_timer(acceptor.get_executor()),
        trim_timer(acceptor.get_executor()) {
    tls = !this->options.cert_file.empty() || !this->options.key_file.empty();
    if (!tls) {
      valid = true;
      return;
    }
    tls_context = MakeTlsContext(this->options.cert_file, this->options.key_file);
    valid = tls_context != nullptr;
  }

  // A server context with the certificate chain and key of these files; null when they cannot
  // be loaded or do not match.
  static std::shared_ptr<ssl::context> MakeTlsContext(const std::string& cert_file,
                                                      const std::string& key_file) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(
        native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // An idle connection gives its TLS read and write buffers back.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    // Resumption by stateless ticket only (one a handshake): no session cache to keep, search
    // and flush on the handshake path.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(native, 1);
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) return nullptr;
    boost::system::error_code error;
    context->use_certificate_chain_file(cert_file, error);
    if (error) return nullptr;
    context->use_private_key_file(key_file, ssl::context::pem, error);
    if (error) return nullptr;
    if (SSL_CTX_check_private_key(native) != 1) return nullptr;
    return context;
  }

  // The context new connections take. A connection's TLS state holds a reference of its own
  // to the context it was made with, so one under way finishes with the old certificate.
  std::shared_ptr<ssl::context> CurrentTlsContext() {
    std::lock_guard lock(tls_mutex);
    return tls_context;
  }

  void Say(const std::string& line) {
    if (error_log) error_log(line);
  }

  void Accept();
  void OnAccept(boost::system::error_code error, tcp::socket socket);
  template <class Stream>
  void Open(Stream stream, std::string remote, std::chrono::steady_clock::time_point accepted);
  void WaitForFirstByte(tcp::socket socket, std::string remote);

  void Register(ConnectionBase* connection, std::weak_ptr<ConnectionBase> weak) {
    std::lock_guard lock(registry_mutex);
    registry.emplace(connection, std::move(weak));
  }
  // Out of the registry, still counted open: it is handed on to a connection that counts it.
  void Forget(ConnectionBase* connection) {
    std::lock_guard lock(registry_mutex);
    registry.erase(connection);
  }
  void Unregister(ConnectionBase* connection, const std::string& remote) {
    std::lock_guard lock(registry_mutex);
    registry.erase(connection);
    if (const auto held = per_address.find(remote); held != per_address.end()) {
      if (--held->second == 0) per_address.erase(held);
    }
    --open;
  }
  // Counts one more connection from `remote`; false (nothing counted) when that address holds
  // its bound already. An unknown address (empty) is not counted.
  bool TakeAddressRoom(const std::string& remote) {
    if (remote.empty()) return true;
    std::lock_guard lock(registry_mutex);
    std::size_t& held = per_address[remote];
    if (held >= options.max_connections_per_address) return false;
    ++held;
    return true;
  }
  void Refuse(tcp::socket& socket);
  // On the acceptor's strand, every few seconds until Stop: the memory freed by connections gone
  // given back once they have fallen to half of their peak.
  void LookToTrim() {
    trim_timer.expires_after(kTrimLookEvery);
    trim_timer.async_wait([this](boost::system::error_code error) {
      if (error || stopping) return;
      if (trim.Observe(open)) ReturnFreeMemory();
      LookToTrim();
    });
  }

  void StopAll() {
    stopping = true;
    net::post(acceptor.get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      retry_timer.cancel();
      trim_timer.cancel();
    });
    std::vector<std::shared_ptr<ConnectionBase>> live;
    {
      std::lock_guard lock(registry_mutex);
      for (auto& [pointer, weak] : registry) {
        if (auto connection = weak.lock()) live.push_back(std::move(connection));
      }
    }
    for (auto& connection : live) connection->StopIfIdle();
  }

  RequestHandler handler;
  AccessLog& access_log;
  const Clock& clock;
  const ServerOptions options;
  std::function<void(std::string_view)> error_log;
  const int threads;
  bool tls = false;
  bool valid = false;
  bool bound = false;

  net::io_context ioc;
  std::mutex tls_mutex;
  std::shared_ptr<ssl::context> tls_context;  // under tls_mutex
  tcp::acceptor acceptor;
  net::steady_timer retry_timer;
  net::steady_timer trim_timer;
  TrimAfterPeak trim{kTrimLeastPeak};  // on the acceptor's strand

  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<std::size_t> open{0};

  // On the acceptor's strand.
  std::size_t refused_since_said = 0;
  std::chrono::steady_clock::time_point refusal_said{};
  std::size_t refused_from_address_since_said = 0;
  std::chrono::steady_clock::time_point address_refusal_said{};
  std::chrono::steady_clock::time_point accept_failure_said{};

  std::mutex registry_mutex;
  std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> registry;
  std::unordered_map<std::string, std::size_t> per_address;  // open connections by address
};

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using PlainStream = beast::tcp_stream;

template <class Stream>
class Connection final : public ConnectionBase,
                         public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(HttpsServer::State& server, Stream stream, std::string remote,
             std::chrono::steady_clock::time_point accepted)
      : server_(server),
        stream_(std::move(stream)),
        remote_(std::move(remote)),
        accepted_(accepted) {}

  ~Connection() override { server_.Unregister(this, remote_); }

  void Start() {
    Lowest().expires_at(accepted_ + server_.options.head_timeout);
    if constexpr (kTls) {
      phase_ = Phase::kHandshake;
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](boost::system::error_code error) {
                                if (error) return self->Close();
                                self->ReadHead();
                              });
    } else {
      ReadHead();
    }
  }

  void StopIfIdle() override {
    net::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->phase_ == Phase::kHandshake || self->phase_ == Phase::kIdle ||
          (self->phase_ == Phase::kHead && self->buffer_.size() == 0)) {
        self->Close();
      }
    });
  }

  auto StrandOf() { return stream_.get_executor(); }

 private:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  // What the connection waits for: the TLS handshake, the first byte of a kept connection's
  // next request, a request head, or the answer and its writing.
  enum class Phase { kHandshake, kIdle, kHead, kBusy };

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // A kept connection: the next request may already be in the buffer (pipelined); else wait for
  // its first byte under the keep-alive timeout, then for the rest of its head under the head
  // deadline.
  void WaitForRequest() {
    if (server_.stopping) return Shutdown();
    if (buffer_.size() > 0) {
      Lowest().expires_after(server_.options.head_timeout);
      return ReadHead();
    }
    buffer_.shrink_to_fit();
    phase_ = Phase::kIdle;
    Lowest().expires_after(server_.options.keep_alive_timeout);
    stream_.async_read_some(
        buffer_.prepare(1024),
        [self = this->shared_from_this()](boost::system::error_code error, std::size_t bytes) {
          if (error) return self->Close();
          self->buffer_.commit(bytes);
          if (self->server_.stopping) return self->Close();
          self->Lowest().expires_after(self->server_.options.head_timeout);
          self->ReadHead();
        });
  }

  void ReadHead() {
    phase_ = Phase::kHead;
    parser_.emplace();
    // The head bound is kept here, over the whole head: the parser's own limit applies to the
    // request line and to the fields each on their own, and to the bytes at hand at each step.
    parser_->header_limit(std::numeric_limits<std::uint32_t>::max());
    head_read_ = 0;
    ParseHead();
  }

  // Gives the parser the bytes buffered, never more in all than the head bound: the head is
  // taken when it ends within the bound, refused as soon as the bytes at hand show that it does
  // not, and read on otherwise.
  void ParseHead() {
    const std::size_t bound = server_.options.max_header_bytes;
    boost::system::error_code error;
    while (!parser_->is_header_done()) {
      const std::size_t offered = std::min(buffer_.size(), bound - head_read_);
      if (offered == 0) {
        error = http::error::need_more;
        break;
      }
      const std::size_t used =
          parser_->put(net::const_buffer(buffer_.data().data(), offered), error);
      buffer_.consume(used);
      head_read_ += used;
      if (error) break;
    }
    if (error != http::error::need_more) return OnHead(error);
    if (buffer_.size() >= bound - head_read_) return RefuseLongHead();
    stream_.async_read_some(
        buffer_.prepare(beast::read_size(buffer_, 65536)),
        [self = this->shared_from_this()](boost::system::error_code failed, std::size_t bytes) {
          // A client that went away or was too slow, or a server that stops, gets no answer.
          if (failed) return self->Close();
          self->buffer_.commit(bytes);
          self->ParseHead();
        });
  }

  // A head longer than the bound: 414 when its request line alone, with the blank line that ends
  // a head, does not fit, else 431. The parser takes the request line only once it is whole, and
  // may wait for the whole head before it takes anything.
  void RefuseLongHead() {
    const std::size_t bound = server_.options.max_header_bytes;
    std::size_t line_bytes = 0;
    if (head_read_ > 0) {
      const auto& request = parser_->get();
      // METHOD SP TARGET SP HTTP/x.y CRLF, as the parser reads it.
      line_bytes = request.method_string().size() + request.target().size() + 12;
    } else {
      const std::string_view at_hand(static_cast<const char*>(buffer_.data().data()),
                                     std::min(buffer_.size(), bound));
      const std::size_t line_end = at_hand.find("\r\n");
      line_bytes = line_end == std::string_view::npos ? bound + 1 : line_end + 2;
    }
    phase_ = Phase::kBusy;
    AnswerAndClose(line_bytes + 2 > bound ? 414 : 431);
  }

  void OnHead(boost::system::error_code error) {
    phase_ = Phase::kBusy;
    // A head that cannot be read as HTTP.
    if (error) return AnswerAndClose(400);

    const auto& request = parser_->get();
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    // The service takes no body: a request announcing one, by a length or by any transfer coding
    // (whether the parser would take it as a body or not), is answered and the connection closed
    // rather than read on, so that no byte after its head is read as a request. An HTTP/1.1
    // request must name its host, once.
    if (!parser_->is_done() || request.count(http::field::transfer_encoding) != 0 ||
        (server_.options.require_host && version_ >= 11 && request.count(http::field::host) != 1)) {
      return AnswerAndClose(400);
    }
    parser_.reset();
    Lowest().expires_never();
    // The answer may come from another thread, later: it is carried back to this connection's
    // strand, and the work guard keeps the I/O threads running until it has come.
    server_.handler(method_, target_, remote_,
                    [self = this->shared_from_this(),
                     work = net::make_work_guard(server_.ioc)](ServiceAnswer answer) {
                      net::post(self->stream_.get_executor(),
                                [self, answer = std::move(answer)]() mutable {
                                  self->Respond(std::move(answer), false);
                                });
                    });
  }

  void AnswerAndClose(int status) {
    parser_.reset();
    ServiceAnswer answer;
    answer.status = status;
    if (method_.empty()) version_ = 11;
    Respond(std::move(answer), true);
  }

  void Respond(ServiceAnswer answer, bool close) {
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::cache_control, "no-store");
    if (answer.status == 405) response_.set(http::field::allow, "GET");
    if (!answer.body.empty()) {
      response_.set(http::field::content_type,
                    beast::string_view(answer.content_type.data(), answer.content_type.size()));
    }
    response_.body() = std::move(answer.body);
    const bool keep =
        keep_alive_ && server_.options.keep_alive && !close && !answer.close && !server_.stopping;
    response_.keep_alive(keep);
    response_.prepare_payload();
    entry_user_ = std::move(answer.user);
    entry_type_ = answer.type;
    Lowest().expires_after(server_.options.write_timeout);
    http::async_write(
        stream_, response_,
        [self = this->shared_from_this(), keep](boost::system::error_code error, std::size_t) {
          self->Logged();
          if (error) return self->Close();
          if (!keep) return self->Shutdown();
          self->method_.clear();
          self->target_.clear();
          self->WaitForRequest();
        });
  }

  void Logged() {
    AccessEntry entry;
    entry.remote_address = remote_;
    entry.method = method_;
    entry.target = target_;
    entry.status = static_cast<int>(response_.result_int());
    entry.bytes = response_.body().size();
    entry.user = entry_user_;
    entry.type = entry_type_;
    server_.access_log.Write(entry, server_.clock.UnixSeconds());
    response_ = {};
  }

  // Ends the connection in order: TLS says close_notify (under the write deadline), then the
  // socket is closed.
  void Shutdown() {
    if constexpr (kTls) {
      Lowest().expires_after(server_.options.write_timeout);
      stream_.async_shutdown(
          [self = this->shared_from_this()](boost::system::error_code) { self->Close(); });
    } else {
      boost::system::error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Close();
    }
  }

  void Close() {
    phase_ = Phase::kBusy;
    Lowest().close();
  }

  HttpsServer::State& server_;
  Stream stream_;
  const std::string remote_;
  const std::chrono::steady_clock::time_point accepted_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  std::string method_, target_, entry_user_;
  int entry_type_ = 0;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  std::size_t head_read_ = 0;  // bytes of the head the parser has taken
  Phase phase_ = Phase::kHead;
};

// A TLS connection until its first byte comes: the socket and the head deadline only. Its TLS
// state (some 70 KB, most of it the TLS engine's record buffers) is made when the ClientHello
// begins, so that connections that send nothing cost a socket and little more.
class FirstByteWait final : public ConnectionBase,
                            public std::enable_shared_from_this<FirstByteWait> {
 public:
  FirstByteWait(HttpsServer::State& server, tcp::socket socket, std::string remote)
      : server_(server),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        remote_(std::move(remote)),
        accepted_(std::chrono::steady_clock::now()) {}

  ~FirstByteWait() override {
    if (!handed_on_) server_.Unregister(this, remote_);
  }

  void Start() {
    deadline_.expires_at(accepted_ + server_.options.head_timeout);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (!error) self->Close();
    });
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](boost::system::error_code error) {
                         self->deadline_.cancel();
                         if (error || self->server_.stopping || !self->socket_.is_open()) {
                           return self->Close();
                         }
                         self->HandOn();
                       });
  }

  void StopIfIdle() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  auto StrandOf() { return socket_.get_executor(); }

 private:
  void HandOn() {
    handed_on_ = true;
    server_.Forget(this);
    const std::shared_ptr<ssl::context> context = server_.CurrentTlsContext();
    server_.Open(TlsStream(std::move(socket_), *context), remote_, accepted_);
  }

  void Close() {
    boost::system::error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
  }

  HttpsServer::State& server_;
  tcp::socket socket_;
  net::steady_timer deadline_;
  const std::string remote_;
  const std::chrono::steady_clock::time_point accepted_;
  bool handed_on_ = false;
};

}  // namespace

void HttpsServer::State::Accept() {
  acceptor.async_accept(net::make_strand(ioc),
                        [this](boost::system::error_code error, tcp::socket socket) {
                          OnAccept(error, std::move(socket));
                        });
}

void HttpsServer::State::OnAccept(boost::system::error_code error, tcp::socket socket) {
  if (stopping || !acceptor.is_open()) return;
  const auto now = std::chrono::steady_clock::now();
  if (error) {
    // Out of file descriptors, or the like: wait a little instead of spinning on it.
    if (now - accept_failure_said >= kSayEvery) {
      accept_failure_said = now;
      Say("cannot accept a connection: " + error.message());
    }
    retry_timer.expires_after(std::chrono::milliseconds(50));
    retry_timer.async_wait([this](boost::system::error_code) {
      if (!stopping) Accept();
    });
    return;
  }
  boost::system::error_code ignored;
  if (open >= options.max_connections) {
    Refuse(socket);
    ++refused_since_said;
    if (now - refusal_said >= kSayEvery) {
      refusal_said = now;
      Say("refused " + std::to_string(refused_since_said) + " connection(s): " +
          std::to_string(options.max_connections) + " open, the --max-connections bound");
      refused_since_said = 0;
    }
    return Accept();
  }
  const tcp::endpoint peer = socket.remote_endpoint(ignored);
  std::string remote = ignored ? std::string() : peer.address().to_string();
  if (!TakeAddressRoom(remote)) {
    Refuse(socket);
    ++refused_from_address_since_said;
    if (now - address_refusal_said >= kSayEvery) {
      address_refusal_said = now;
      Say("refused " + std::to_string(refused_from_address_since_said) + " connection(s): " +
          remote + " holds " + std::to_string(options.max_connections_per_address) +
          ", the --max-connections-per-address bound");
      refused_from_address_since_said = 0;
    }
    return Accept();
  }
  socket.set_option(tcp::no_delay(true), ignored);
  ++open;
  if (tls) {
    WaitForFirstByte(std::move(socket), std::move(remote));
  } else {
    Open(PlainStream(std::move(socket)), std::move(remote), now);
  }
  Accept();
}

// Closed at once with a TCP reset, before any byte of TLS.
void HttpsServer::State::Refuse(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(net::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

void HttpsServer::State::WaitForFirstByte(tcp::socket socket, std::string remote) {
  auto waiting = std::make_shared<FirstByteWait>(*this, std::move(socket), std::move(remote));
  Register(waiting.get(), waiting);
  net::dispatch(waiting->StrandOf(), [waiting] { waiting->Start(); });
}

template <class Stream>
void HttpsServer::State::Open(Stream stream, std::string remote,
                              std::chrono::steady_clock::time_point accepted) {
  auto connection =
      std::make_shared<Connection<Stream>>(*this, std::move(stream), std::move(remote), accepted);
  Register(connection.get(), connection);
  // Started on its own strand.
  net::dispatch(connection->StrandOf(), [connection] { connection->Start(); });
}

HttpsServer::HttpsServer(RequestHandler handler, AccessLog& access_log, const Clock& clock,
                         ServerOptions options, std::function<void(std::string_view)> error_log)
    : state_(std::make_unique<State>(std::move(handler), access_log, clock, std::move(options),
                                     std::move(error_log))) {}

HttpsServer::~HttpsServer() = default;

bool HttpsServer::IsValid() const {
  return state_->valid;
}

int HttpsServer::Bind(const std::string& host, int port) {
  bind_error_.clear();
  if (!IsValid()) {
    bind_error_ = "the certificate or the key could not be loaded";
    return -1;
  }
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  boost::system::error_code error;
  tcp::resolver resolver(state_->ioc);
  const auto endpoints =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) {
    bind_error_ = "cannot listen on " + where + ": " + (error ? error.message() : "no address");
    return -1;
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // SO_REUSEADDR lets a restarted service listen while old connections linger in TIME_WAIT; it
  // never lets two sockets listen on one port (SO_REUSEPORT, which would, is not set).
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    bind_error_ = error == net::error::address_in_use
                      ? where + " is in use by another program"
                      : "cannot listen on " + where + ": " + error.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return -1;
  }
  state_->bound = true;
  return acceptor.local_endpoint().port();
}

bool HttpsServer::Run() {
  State& state = *state_;
  if (!state.valid || !state.bound) return false;
  net::post(state.acceptor.get_executor(), [&state] {
    if (state.stopping) return;
    state.Accept();
    state.LookToTrim();
  });
  std::vector<std::thread> others;
  for (int i = 1; i < state.threads; ++i) others.emplace_back([&state] { state.ioc.run(); });
  state.running = true;
  state.ioc.run();
  for (std::thread& thread : others) thread.join();
  state.running = false;
  return true;
}

void HttpsServer::Stop() {
  state_->StopAll();
}

bool HttpsServer::IsRunning() const {
  return state_->running;
}

int HttpsServer::io_threads() const {
  return state_->threads;
}

bool HttpsServer::ReloadCertificate() {
  if (!state_->tls) return true;
  std::shared_ptr<ssl::context> context =
      State::MakeTlsContext(state_->options.cert_file, state_->options.key_file);
  if (!context) return false;
  std::lock_guard lock(state_->tls_mutex);
  state_->tls_context = std::move(context);
  return true;
}

std::size_t HttpsServer::open_connections() const {
  return state_->open;
}

}  // namespace corvane::zoned
