// https_server.cpp - the event-driven HTTP(S) front of the zone service: an I/O thread a core,
// each with its own reactor (Boost.Asio's io_context) and its own connections, so that nothing of
// a connection is ever shared between threads; OpenSSL reads and writes each non-blocking socket
// itself (transport.h) and the reactor only waits for its readiness.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/https_server.h"

#include "front/answer_bytes.h"
#include "front/memory_return.h"
#include "front/transport.h"
#include "stores/log_limiter.h"

#include <openssl/ssl.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::zoned {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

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
// What one read takes at most: a TLS record's plain text and a little more.
constexpr std::size_t kReadChunk = 16 * 1024 + 256;
// Answers given at once may carry a connection on through its pipelined requests this many
// times before it goes round its reactor (so that the stack stays short).
constexpr int kDeepestAnswer = 4;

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

// The bytes a read takes, one buffer an I/O thread: a connection keeps bytes of its own only
// while its request head is not whole or requests wait behind another.
char* ReadScratch() {
  thread_local const std::unique_ptr<char[]> scratch(new char[kReadChunk]);
  return scratch.get();
}

// The bytes of an answer being written, one buffer an I/O thread; an answer the socket does not
// take at once is copied to its connection.
std::string& AnswerScratch() {
  thread_local std::string out;
  return out;
}

using HeadParser = http::request_parser<http::empty_body>;

struct ParserGiveBack {
  void operator()(HeadParser* parser) const;
};
using PooledParser = std::unique_ptr<HeadParser, ParserGiveBack>;

// The room of request head parsers, kept by each thread for its connections: a connection holds
// a parser only while a head is under way.
class ParserPool {
 public:
  ParserPool() = default;
  ParserPool(const ParserPool&) = delete;
  ParserPool& operator=(const ParserPool&) = delete;
  ~ParserPool() {
    for (void* room : free_) ::operator delete(room);
  }

  PooledParser Take() {
    void* room = nullptr;
    if (free_.empty()) {
      room = ::operator new(sizeof(HeadParser));
    } else {
      room = free_.back();
      free_.pop_back();
    }
    return PooledParser(new (room) HeadParser());
  }

  void GiveBack(HeadParser* parser) {
    parser->~HeadParser();
    if (free_.size() < kKept) {
      free_.push_back(parser);
    } else {
      ::operator delete(parser);
    }
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::vector<void*> free_;
};

ParserPool& Parsers() {
  thread_local ParserPool pool;
  return pool;
}

void ParserGiveBack::operator()(HeadParser* parser) const {
  Parsers().GiveBack(parser);
}

// An answer the handler gives at once, on the thread it was called on, kept until the handler
// returns: one slot a thread, since a thread is in one handler at a time.
struct AnswerAtOnce {
  const void* connection = nullptr;  // whose handler runs on this thread now
  std::optional<ServiceAnswer> answer;
};

AnswerAtOnce& AnswerSlot() {
  thread_local AnswerAtOnce slot;
  return slot;
}

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::shared_ptr<SSL_CTX>;

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // From any thread: closes it (on its own thread) when it waits for a request.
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
        contexts(MakeContexts(threads)),
        acceptor(*contexts[0]),
        retry_timer(*contexts[0]),
        trim_timer(*contexts[0]) {
    tls = !this->options.cert_file.empty() || !this->options.key_file.empty();
    if (!tls) {
      valid = true;
      return;
    }
    tls_context = MakeTlsContext(this->options.cert_file, this->options.key_file);
    valid = tls_context != nullptr;
  }

  static std::vector<std::unique_ptr<net::io_context>> MakeContexts(int count) {
    std::vector<std::unique_ptr<net::io_context>> made;
    for (int i = 0; i < count; ++i) made.push_back(std::make_unique<net::io_context>(1));
    return made;
  }

  // A server context with the certificate chain and key of these files; null when they cannot
  // be loaded or do not match.
  static SslContext MakeTlsContext(const std::string& cert_file, const std::string& key_file) {
    SslContext context(SSL_CTX_new(TLS_server_method()), SslContextFree());
    if (!context) return nullptr;
    SSL_CTX* native = context.get();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(
        native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A connection holds record buffers only while a record is under way; an answer not
    // written at once is written again from its connection's copy of it.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A read takes what the socket holds, not a record's header and then its body.
    SSL_CTX_set_read_ahead(native, 1);
    // Resumption by stateless ticket only (one a handshake): no session cache to keep, search
    // and flush on the handshake path.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(native, 1);
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) return nullptr;
    if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
      return nullptr;
    }
    return context;
  }

  // The context new connections take. A connection's TLS state holds a reference of its own
  // to the context it was made with, so one under way finishes with the old certificate.
  SslContext CurrentTlsContext() {
    std::lock_guard lock(tls_mutex);
    return tls_context;
  }

  void Say(const std::string& line) {
    if (error_log) error_log(line);
  }

  // From any connection's thread: a failed handshake or a deadline passed, counted and said
  // through the limiter of its kind.
  void HandshakeFailed(const std::string& remote, const std::string& reason) {
    handshake_failures.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(said_mutex);
    handshake_said.Failed("TLS handshake failed" + (remote.empty() ? "" : " from " + remote) +
                          ": " + reason);
  }
  void DeadlinePassed(const char* which) {
    deadline_drops.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(said_mutex);
    deadline_said.Failed(std::string("dropped a connection: its ") + which + " deadline passed");
  }

  void Accept();
  void OnAccept(boost::system::error_code error, tcp::socket socket);

  void Register(ConnectionBase* connection, std::weak_ptr<ConnectionBase> weak) {
    std::lock_guard lock(registry_mutex);
    registry.emplace(connection, std::move(weak));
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
  // On the acceptor's thread, every few seconds until Stop: the memory freed by connections gone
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
    {
      // The I/O threads run on while connections are under way, then return.
      std::lock_guard lock(guards_mutex);
      guards.clear();
    }
    net::post(*contexts[0], [this] {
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

  // One an I/O thread; the first also accepts.
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::mutex guards_mutex;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;  // until Stop
  std::mutex tls_mutex;
  SslContext tls_context;  // under tls_mutex
  tcp::acceptor acceptor;
  net::steady_timer retry_timer;
  net::steady_timer trim_timer;
  TrimAfterPeak trim{kTrimLeastPeak};  // on the acceptor's thread
  std::size_t next_context = 0;        // on the acceptor's thread

  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<std::size_t> open{0};

  std::atomic<std::uint64_t> handshake_failures{0};
  std::atomic<std::uint64_t> refused_max_connections{0};
  std::atomic<std::uint64_t> refused_per_address{0};
  std::atomic<std::uint64_t> deadline_drops{0};
  std::mutex said_mutex;
  LogLimiter handshake_said{clock, kSayEvery,
                            [this](std::string_view line) { Say(std::string(line)); }};
  LogLimiter deadline_said{clock, kSayEvery,
                           [this](std::string_view line) { Say(std::string(line)); }};

  // On the acceptor's thread.
  std::size_t refused_since_said = 0;
  SteadyTime refusal_said{};
  std::size_t refused_from_address_since_said = 0;
  SteadyTime address_refusal_said{};
  SteadyTime accept_failure_said{};

  std::mutex registry_mutex;
  std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> registry;
  std::unordered_map<std::string, std::size_t> per_address;  // open connections by address
};

namespace {

// One connection, on its I/O thread alone. A TLS connection holds only its socket and its
// deadline until its first byte comes; then its TLS state (a few kilobytes while no record is
// under way). It reads one request head (the handshake and the head under one deadline), hands
// the request to the handler and writes the answer when the handler gives it, from whatever
// thread; then the next request, pipelined ones in order.
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpsServer::State& server, tcp::socket socket, std::string remote,
             SteadyTime accepted, net::io_context& context)
      : server_(server),
        context_(context),
        socket_(std::move(socket)),
        transport_(socket_.native_handle()),
        timer_(context),
        remote_(std::move(remote)),
        accepted_(accepted) {}

  ~Connection() override { server_.Unregister(this, remote_); }

  void Start() {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    SetDeadline(accepted_ + server_.options.head_timeout, "handshake");
    if (server_.tls) {
      phase_ = Phase::kHandshake;
      return WaitFor(tcp::socket::wait_read, &Connection::FirstByte);
    }
    StartHead("head");
    ReadMore();
  }

  void StopIfIdle() override {
    net::post(context_, [self = shared_from_this()] {
      if (self->phase_ == Phase::kHandshake || self->phase_ == Phase::kIdle ||
          (self->phase_ == Phase::kHead && self->pending_.empty())) {
        self->Close();
      }
    });
  }

 private:
  // What the connection waits for: the TLS handshake (its first byte among it), the first byte
  // of a kept connection's next request, a request head, the answer and its writing, its close.
  enum class Phase { kHandshake, kIdle, kHead, kBusy, kClosing };
  using Step = void (Connection::*)();

  // Runs `step` once the socket is ready for `what` (or closes, when it is closed meanwhile).
  void WaitFor(tcp::socket::wait_type what, Step step) {
    socket_.async_wait(what, [self = shared_from_this(), step](boost::system::error_code error) {
      if (error || self->closed_) return self->Close();
      ((*self).*step)();
    });
  }
  void WaitFor(IoStatus status, Step step) {
    WaitFor(status == IoStatus::kWantWrite ? tcp::socket::wait_write : tcp::socket::wait_read,
            step);
  }
  static bool Waits(IoStatus status) {
    return status == IoStatus::kWantRead || status == IoStatus::kWantWrite;
  }

  // The deadline: past it, the connection is closed (and counted as dropped by the deadline of
  // `kind`, unless that is null). Its one timer is set again only when the deadline comes
  // earlier than the timer; a timer that fires before the deadline is set on to it.
  void SetDeadline(SteadyTime at, const char* kind) {
    deadline_ = at;
    deadline_kind_ = kind;
    if (timer_armed_ && timer_at_ <= at) return;
    ArmTimer(at);
  }
  void NoDeadline() { deadline_ = SteadyTime::max(); }
  void ArmTimer(SteadyTime at) {
    timer_at_ = at;
    timer_armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error == net::error::operation_aborted) return;
      self->timer_armed_ = false;
      if (self->closed_ || self->deadline_ == SteadyTime::max()) return;
      if (std::chrono::steady_clock::now() < self->deadline_)
        return self->ArmTimer(self->deadline_);
      if (self->deadline_kind_ != nullptr) self->server_.DeadlinePassed(self->deadline_kind_);
      self->Close();
    });
  }

  // The client's first byte: the TLS state is made now, with the certificate of this moment.
  void FirstByte() {
    if (server_.stopping) return Close();
    const SslContext context = server_.CurrentTlsContext();
    if (!transport_.StartTls(context.get())) return Close();
    Handshake();
  }

  void Handshake() {
    const IoResult result = transport_.Handshake();
    if (Waits(result.status)) return WaitFor(result.status, &Connection::Handshake);
    if (result.status != IoStatus::kDone) {
      if (!server_.stopping) server_.HandshakeFailed(remote_, transport_.failure());
      return Close();
    }
    StartHead("head");
    ReadMore();
  }

  void StartHead(const char* deadline_kind) {
    phase_ = Phase::kHead;
    deadline_kind_ = deadline_kind;
    parser_ = Parsers().Take();
    // The head bound is kept here, over the whole head: the parser's own limit applies to the
    // request line and to the fields each on their own, and to the bytes at hand at each step.
    parser_->header_limit(std::numeric_limits<std::uint32_t>::max());
    head_read_ = 0;
  }

  // Reads until the head is whole (or refused), or the socket has no more for now.
  void ReadMore() {
    for (;;) {
      const IoResult result = transport_.Read(ReadScratch(), kReadChunk);
      if (result.status == IoStatus::kDone) {
        if (TakeBytes(std::string_view(ReadScratch(), result.bytes))) return;
        continue;
      }
      if (Waits(result.status)) return WaitFor(result.status, &Connection::ReadMore);
      // A client that went away gets no answer.
      return Close();
    }
  }

  // A kept connection with no request at hand: wait for the first byte of the next under the
  // keep-alive timeout, then for the rest of its head under the head deadline. Its head
  // buffer is given back meanwhile.
  void Idle() {
    const IoResult result = transport_.Read(ReadScratch(), kReadChunk);
    if (result.status == IoStatus::kDone) {
      if (server_.stopping) return Close();
      SetDeadline(std::chrono::steady_clock::now() + server_.options.head_timeout, "head");
      StartHead("head");
      if (TakeBytes(std::string_view(ReadScratch(), result.bytes))) return;
      return ReadMore();
    }
    if (Waits(result.status)) return WaitFor(result.status, &Connection::Idle);
    Close();
  }

  // Gives the parser the bytes kept and `fresh` ones, never more in all than the head bound;
  // true when the head is taken (it ends within the bound) or refused (the bytes at hand show
  // that it does not, or they are no HTTP), false when it needs more. Bytes past the head are
  // kept for the next request.
  bool TakeBytes(std::string_view fresh) {
    std::string_view at_hand = fresh;
    if (!pending_.empty()) {
      pending_.append(fresh);
      at_hand = pending_;
    }
    const std::size_t bound = server_.options.max_header_bytes;
    boost::system::error_code error;
    while (!parser_->is_header_done()) {
      const std::size_t offered = std::min(at_hand.size(), bound - head_read_);
      if (offered == 0) {
        error = http::error::need_more;
        break;
      }
      const std::size_t used = parser_->put(net::const_buffer(at_hand.data(), offered), error);
      at_hand.remove_prefix(used);
      head_read_ += used;
      if (error) break;
    }
    const bool need_more = error == http::error::need_more;
    if (need_more && at_hand.size() >= bound - head_read_) {
      RefuseLongHead(at_hand);
      return true;
    }
    if (pending_.empty()) {
      pending_.assign(at_hand);
    } else {
      pending_.erase(0, pending_.size() - at_hand.size());
    }
    if (need_more) return false;
    OnHead(error);
    return true;
  }

  // A head longer than the bound: 414 when its request line alone, with the blank line that ends
  // a head, does not fit, else 431. The parser takes the request line only once it is whole, and
  // may wait for the whole head before it takes anything.
  void RefuseLongHead(std::string_view at_hand) {
    const std::size_t bound = server_.options.max_header_bytes;
    std::size_t line_bytes = 0;
    if (head_read_ > 0) {
      const auto& request = parser_->get();
      // METHOD SP TARGET SP HTTP/x.y CRLF, as the parser reads it.
      line_bytes = request.method_string().size() + request.target().size() + 12;
    } else {
      const std::size_t line_end = at_hand.substr(0, bound).find("\r\n");
      line_bytes = line_end == std::string_view::npos ? bound + 1 : line_end + 2;
    }
    AnswerAndClose(line_bytes + 2 > bound ? 414 : 431);
  }

  void OnHead(boost::system::error_code error) {
    phase_ = Phase::kBusy;
    // A head that cannot be read as HTTP.
    if (error) return AnswerAndClose(400);

    const auto& request = parser_->get();
    const std::string_view method(request.method_string().data(), request.method_string().size());
    const std::string_view target(request.target().data(), request.target().size());
    // The access log names the method and the path only: no copy of the query is kept.
    method_.assign(method);
    path_.assign(target.substr(0, target.find('?')));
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
    NoDeadline();
    // The answer may come from another thread, later: it is carried back to this connection's
    // thread, and the work guard keeps that thread running until it has come. One given at once
    // is written when the handler returns.
    answer_work_.emplace(context_.get_executor());
    AnswerAtOnce& slot = AnswerSlot();
    slot.connection = this;
    server_.handler(method, target, remote_, [self = shared_from_this()](ServiceAnswer answer) {
      AnswerAtOnce& on_this_thread = AnswerSlot();
      if (on_this_thread.connection == self.get()) {
        on_this_thread.answer.emplace(std::move(answer));
        return;
      }
      net::post(self->context_, [self, answer = std::move(answer)]() mutable {
        self->Respond(std::move(answer), false);
      });
    });
    slot.connection = nullptr;
    parser_.reset();
    if (slot.answer) {
      ServiceAnswer answer = std::move(*slot.answer);
      slot.answer.reset();
      Respond(std::move(answer), false);
    }
  }

  void AnswerAndClose(int status) {
    phase_ = Phase::kBusy;
    parser_.reset();
    ServiceAnswer answer;
    answer.status = status;
    if (method_.empty()) version_ = 11;
    Respond(std::move(answer), true);
  }

  // Writes the answer in one write (one TLS record); what the socket does not take at once is
  // kept and written when it is writable, under the write deadline.
  void Respond(ServiceAnswer answer, bool close) {
    answer_work_.reset();
    if (closed_) return;
    ++depth_;
    keep_ = keep_alive_ && server_.options.keep_alive && !close && !server_.stopping;
    std::string& bytes = AnswerScratch();
    WriteAnswerBytes(bytes, version_, answer, keep_);
    entry_status_ = answer.status;
    entry_bytes_ = answer.body.size();
    entry_user_ = std::move(answer.user);
    entry_type_ = answer.type;
    SetDeadline(std::chrono::steady_clock::now() + server_.options.write_timeout, "write");
    const IoResult result = transport_.Write(bytes.data(), bytes.size());
    if (result.status == IoStatus::kDone && result.bytes == bytes.size()) {
      Written(true);
    } else if (Waits(result.status) || result.status == IoStatus::kDone) {
      unsent_.assign(bytes, result.bytes, std::string::npos);
      WaitFor(Waits(result.status) ? result.status : IoStatus::kWantWrite, &Connection::WriteRest);
    } else {
      Written(false);
    }
    --depth_;
  }

  void WriteRest() {
    const IoResult result = transport_.Write(unsent_.data(), unsent_.size());
    if (result.status == IoStatus::kDone) {
      unsent_.erase(0, result.bytes);
      if (unsent_.empty()) {
        std::string().swap(unsent_);
        return Written(true);
      }
      return WaitFor(IoStatus::kWantWrite, &Connection::WriteRest);
    }
    if (Waits(result.status)) return WaitFor(result.status, &Connection::WriteRest);
    Written(false);
  }

  void Written(bool whole) {
    Logged();
    if (!whole) return Close();
    if (!keep_) return Shutdown();
    method_.clear();
    path_.clear();
    if (depth_ > kDeepestAnswer) {
      return net::post(context_, [self = shared_from_this()] { self->WaitForRequest(); });
    }
    WaitForRequest();
  }

  // A kept connection: the next request may already be at hand (pipelined); else it waits for
  // one.
  void WaitForRequest() {
    if (server_.stopping) return Shutdown();
    if (!pending_.empty()) {
      SetDeadline(std::chrono::steady_clock::now() + server_.options.head_timeout, "head");
      StartHead("head");
      if (TakeBytes({})) return;
      return ReadMore();
    }
    std::string().swap(pending_);
    phase_ = Phase::kIdle;
    SetDeadline(std::chrono::steady_clock::now() + server_.options.keep_alive_timeout,
                "keep-alive");
    Idle();
  }

  void Logged() {
    AccessEntry entry;
    entry.remote_address = remote_;
    entry.method = method_;
    entry.target = path_;
    entry.status = entry_status_;
    entry.bytes = entry_bytes_;
    entry.user = entry_user_;
    entry.type = entry_type_;
    server_.access_log.Write(entry, server_.clock.UnixSeconds());
    entry_user_.clear();
  }

  // Ends the connection in order: TLS says close_notify (under the write deadline), the sending
  // side is shut, and what the client still sends is read and dropped until it closes (or the
  // deadline passes), so that a close does not reset an answer the client has not read.
  void Shutdown() {
    phase_ = Phase::kClosing;
    SetDeadline(std::chrono::steady_clock::now() + server_.options.write_timeout, "write");
    SayClose();
  }

  void SayClose() {
    const IoResult result = transport_.SayClose();
    if (result.status == IoStatus::kWantWrite) return WaitFor(result.status, &Connection::SayClose);
    if (result.status == IoStatus::kFailed) return Close();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_kind_ = nullptr;
    Linger();
  }

  void Linger() {
    for (;;) {
      const ssize_t got = ::recv(socket_.native_handle(), ReadScratch(), kReadChunk, 0);
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return WaitFor(tcp::socket::wait_read, &Connection::Linger);
      }
      return Close();
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    phase_ = Phase::kBusy;
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  HttpsServer::State& server_;
  net::io_context& context_;
  tcp::socket socket_;
  Transport transport_;
  net::steady_timer timer_;
  const std::string remote_;
  const SteadyTime accepted_;

  SteadyTime deadline_ = SteadyTime::max();
  const char* deadline_kind_ = nullptr;
  SteadyTime timer_at_{};
  bool timer_armed_ = false;

  std::string pending_;        // bytes read and not yet taken by the parser
  PooledParser parser_;        // while a head is under way
  std::size_t head_read_ = 0;  // bytes of the head the parser has taken
  std::string method_, path_;  // of the request under way, for its access-log line
  unsigned version_ = 11;
  bool keep_alive_ = false;

  std::optional<net::executor_work_guard<net::io_context::executor_type>> answer_work_;
  int depth_ = 0;  // answers under way on the stack

  bool keep_ = false;
  std::string unsent_;  // an answer's bytes the socket did not take at once
  int entry_status_ = 0;
  std::size_t entry_bytes_ = 0;
  std::string entry_user_;
  int entry_type_ = 0;

  Phase phase_ = Phase::kHead;
  bool closed_ = false;
};

}  // namespace

void HttpsServer::State::Accept() {
  net::io_context& context = *contexts[next_context];
  next_context = (next_context + 1) % contexts.size();
  acceptor.async_accept(context, [this](boost::system::error_code error, tcp::socket socket) {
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
    // Counted before the reset, so that a client that sees the reset sees the count.
    refused_max_connections.fetch_add(1, std::memory_order_relaxed);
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
    // Counted before the reset, so that a client that sees the reset sees the count.
    refused_per_address.fetch_add(1, std::memory_order_relaxed);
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
  auto& context = static_cast<net::io_context&>(socket.get_executor().context());
  auto connection =
      std::make_shared<Connection>(*this, std::move(socket), std::move(remote), now, context);
  Register(connection.get(), connection);
  // Started on its own thread.
  net::post(context, [connection] { connection->Start(); });
  Accept();
}

// Closed at once with a TCP reset, before any byte of TLS.
void HttpsServer::State::Refuse(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(net::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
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
  tcp::resolver resolver(*state_->contexts[0]);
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
  {
    std::lock_guard lock(state.guards_mutex);
    if (!state.stopping) {
      for (auto& context : state.contexts) state.guards.push_back(net::make_work_guard(*context));
    }
  }
  net::post(*state.contexts[0], [&state] {
    if (state.stopping) return;
    state.Accept();
    state.LookToTrim();
  });
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < state.contexts.size(); ++i) {
    others.emplace_back([&state, i] { state.contexts[i]->run(); });
  }
  state.running = true;
  state.contexts[0]->run();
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
  SslContext context = State::MakeTlsContext(state_->options.cert_file, state_->options.key_file);
  if (!context) return false;
  std::lock_guard lock(state_->tls_mutex);
  state_->tls_context = std::move(context);
  return true;
}

std::size_t HttpsServer::open_connections() const {
  return state_->open;
}

ServerCounters HttpsServer::Counters() const {
  const State& state = *state_;
  ServerCounters counters;
  counters.handshake_failures = state.handshake_failures.load(std::memory_order_relaxed);
  counters.refused_max_connections = state.refused_max_connections.load(std::memory_order_relaxed);
  counters.refused_per_address = state.refused_per_address.load(std::memory_order_relaxed);
  counters.deadline_drops = state.deadline_drops.load(std::memory_order_relaxed);
  return counters;
}

}  // namespace corvane::zoned
