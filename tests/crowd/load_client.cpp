// load_client.cpp - corvane-crowd-load, the client of the load test (scripts/load-test.sh): many
// simulated traders sending the study's requests to corvane-zoned over verified HTTPS, event
// driven (Boost.Beast on Boost.Asio, a few threads), so that ten thousand traders each hold a
// connection of their own. Every trader is a user of its own, made for the run straight in the
// service's database; the tokens stay in a file only its owner reads and are never printed.
//
//   corvane-crowd-load users --db zones.db --count 2000 --tokens tokens.txt
//   corvane-crowd-load run --tokens tokens.txt --port PORT --ca ca.pem [--address 127.0.0.1]
//       [--connections 16]
//       [--period 16] [--requests N] [--seconds 30] [--reconnect] [--trade-every N]
//       [--idle-tcp N] [--idle-tls N] [--traders N] [--client-threads 4]
//
// Without --period (closed loop) each of --connections connections sends its next request as
// soon as the answer of the last one is in: the service's throughput at saturation. With
// --period P every trader of the tokens file has a connection of its own and sends one request
// every P seconds, the traders spread evenly over the period, as studies do (P = 16); the latency
// is counted from the moment a request was due, so a service that falls behind shows it.
// --reconnect opens a new connection (TCP and TLS handshake) for every request, counted in its
// latency. --idle-tcp and --idle-tls hold that many other connections open meanwhile, without a
// request (TCP only, or TLS-handshaken), opening them again when the service drops them.
//
// Part of the session runner's crowd tests; changed by whoever maintains the session runner.
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stores/open_store.h"
#include "stores/tokens.h"

namespace corvane::crowd {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// These bound the command-line options in Main; Run checks the token file against kMaxTraders as
// well, and kMaxRequests is also the limit when --requests is not given.
constexpr int kMaxTraders = 100000;
constexpr int64_t kMaxRequests = 100'000'000;
constexpr int kMaxSeconds = 3600;

// Adds the users one by one and writes each token only after AddUser has accepted its user, so a
// line in the file belongs to a user in the database. The store is given the hash, the file the
// token itself. At the first name AddUser refuses it returns 1, and the users added before that
// stay.
int MakeUsers(const std::string& db, int count, const std::string& tokens_file) {
  const std::unique_ptr<zoned::Store> store = zoned::OpenStore(db);
  std::ofstream out(tokens_file, std::ios::trunc);
  // The mode is narrowed while the file is still empty, before the first token goes in.
  chmod(tokens_file.c_str(), 0600);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Trader 7 becomes load-00007. The count is at most 100000, so the highest index is 99999 and
    // five digits are enough.
    std::snprintf(name, sizeof name, "load-%05d", i);
    const std::string token = zoned::GenerateToken();
    if (!store->AddUser(name, zoned::HashToken(token), now)) {
      std::cerr << "corvane-crowd-load: there is a user " << name << " already\n";
      return 1;
    }
    out << token << '\n';
  }
  // Closing flushes what is still buffered. A stream keeps its failed state, so the one check
  // after this covers every write above and the flush.
  out.close();
  if (!out) {
    std::cerr << "corvane-crowd-load: cannot write " << tokens_file << "\n";
    return 1;
  }
  std::cerr << "corvane-crowd-load: " << count << " users added\n";
  return 0;
}

// Two decimals of a price in hundredths.
std::string Price(int64_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
                static_cast<long long>(std::llabs(hundredths) / 100),
                static_cast<long long>(std::llabs(hundredths) % 100));
  return text;
}

// What trader `i` sends: two buy and two sell lines near 98 and 102 that move a little with
// every request, on one of four instruments; as a trade data report, one fill.
std::string ZoneData(int trader, int64_t round) {
  // The seed depends on nothing but trader and round, so the same pair gives the same data in
  // every run. The arithmetic is unsigned and wraps at 32 bits, which is well defined; signed
  // overflow would not be.
  uint32_t x = static_cast<uint32_t>(trader) * 2654435761u + static_cast<uint32_t>(round) * 40503u;
  auto next = [&x](int spread) {
    x = x * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a short cycle, so they are shifted out before
    // the remainder is taken.
    return static_cast<int64_t>((x >> 8) % static_cast<uint32_t>(spread));
  };
  // The draws stand in declarations of their own, which run in order. Inside the concatenation
  // below, the order of the calls would be unspecified and the data could differ between builds.
  // The buy prices lie in 97.00 to 98.99 and 96.00 to 97.99, the sell prices in 101.00 to 102.99
  // and 102.00 to 103.99, so buys stay below sells.
  const int64_t b0 = 9700 + next(200), b1 = 9600 + next(200);
  const int64_t s0 = 10100 + next(200), s1 = 10200 + next(200);
  return ":B^" + Price(b0) + ":S^" + Price(s0) + ":B^" + Price(b1) + ":S^" + Price(s1) +
         ":P^100.00:M^LOAD" + std::to_string(trader % 4) + ":V^003:";
}

// Only the trader's index varies, so a trader sends the same report each time its turn falls on a
// trade request.
std::string TradeData(int trader) {
  return ":T^0^" + std::to_string(trader) +
         "^1^5^2^98.50^1.00^0.25^20240308080509^20240308080510^0^7^abc^LOAD:";
}

// Percent-encodes as the study does: space, '&', '#', '+', '%' and bytes outside printable
// ASCII.
std::string Encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // Plain char may be signed. Without the cast a byte such as 0xC3 could be negative, pass the
    // <= 0x20 test for the wrong reason and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '&' || c == '#' || c == '+' || c == '%') {
      out += '%';
      // The high half comes first: '+' is 0x2B and becomes %2B. The '^' and ':' of the data pass
      // unchanged.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Main binds the options of the run subcommand straight to these fields, so the initial values
// here are the defaults of options left out.
struct RunArgs {
  // The host is the name sent in the TLS handshake, checked against the certificate and put in the
  // Host header. The TCP connection goes to the address instead, so the two may differ.
  std::string tokens_file, ca_file, host = "zones.corvane.example";
  int port = 0;
  std::string address = "127.0.0.1";
  int connections = 16;
  int traders = 0;  // 0: one per token
  int client_threads = 4;
  double period = 0;  // 0: closed loop
  int64_t requests = kMaxRequests;
  int seconds = 30;
  bool reconnect = false;
  int trade_every = 0;
  int idle_tcp = 0, idle_tls = 0;
  // No option sets this. It limits connecting and handshaking together, and then, started afresh,
  // writing a request and reading its answer together.
  int timeout_seconds = 10;
  double warmup = -1;  // paced, kept alive: seconds of warm-up; -1: one period
};

// Each Session fills a Tally of its own without a lock and merges it once, when it ends. Every
// answered request adds one latency, to one of the two vectors, and one to exactly one of the
// first four counters; a failed request adds to failed alone.
struct Tally {
  std::vector<float> latencies_ms;
  // Paced and kept alive: the requests due in the warm-up, while the traders' connections are
  // being opened (the first request of each includes its connection's TCP and TLS handshake).
  std::vector<float> opening_ms;
  int64_t zones = 0, acknowledgements = 0, status_answers = 0, other_status = 0, failed = 0;
};

// What every connection shares.
struct Shared {
  Shared(const RunArgs& run_args, const std::vector<std::string>& run_tokens,
         net::io_context& run_ioc, ssl::context& run_tls, tcp::endpoint service)
      : args(run_args), tokens(run_tokens), ioc(run_ioc), tls(run_tls), endpoint(service) {}

  const RunArgs& args;
  const std::vector<std::string>& tokens;
  net::io_context& ioc;
  ssl::context& tls;
  tcp::endpoint endpoint;
  Clock::time_point began, warm, end;
  // Handed out by fetch_add, so each request gets a number no other session has. It goes past the
  // limit at the end, since each session that finds the limit reached has already taken a number.
  std::atomic<int64_t> issued{0};
  // Set to the number of sessions before the first one starts; the session that brings it to zero
  // wakes Run.
  std::atomic<int> active{0};
  std::atomic<bool> finished{false};
  std::atomic<int64_t> idle_held{0}, idle_dropped{0};
  // Guards total, and pairs with all_done for the wait in Run.
  std::mutex mutex;
  std::condition_variable all_done;
  Tally total;

  void Merge(const Tally& tally) {
    std::lock_guard lock(mutex);
    total.latencies_ms.insert(total.latencies_ms.end(), tally.latencies_ms.begin(),
                              tally.latencies_ms.end());
    total.opening_ms.insert(total.opening_ms.end(), tally.opening_ms.begin(),
                            tally.opening_ms.end());
    total.zones += tally.zones;
    total.acknowledgements += tally.acknowledgements;
    total.status_answers += tally.status_answers;
    total.other_status += tally.other_status;
    total.failed += tally.failed;
  }
  // Called after Merge, so total is complete once finished is true. The flag is set under the
  // mutex because Run tests it under the same mutex before it sleeps; otherwise the notification
  // could fall between the test and the sleep and be lost.
  void SessionDone() {
    if (--active == 0) {
      std::lock_guard lock(mutex);
      finished = true;
      all_done.notify_all();
    }
  }
};

using Stream = beast::ssl_stream<beast::tcp_stream>;

// One simulated trader (or, closed loop, one connection sending for the traders in turn).
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Shared& shared, int first_trader, int trader_step)
      : shared_(shared),
        strand_(net::make_strand(shared.ioc)),
        timer_(strand_),
        trader_(first_trader),
        step_(trader_step) {}

  void Start(Clock::time_point first_due) {
    due_ = first_due;
    net::dispatch(strand_, [self = shared_from_this()] { self->Wait(); });
  }

 private:
  bool paced() const { return shared_.args.period > 0; }

  // In the closed loop the request is due now and the timer fires at once. Paced, a due time
  // already past also fires at once, so a late trader sends back to back until it has caught up.
  // The test is on the due time, so a request due before the end is still sent when it is late.
  void Wait() {
    if (!paced()) due_ = Clock::now();
    if (due_ >= shared_.end) return Finish();
    timer_.expires_at(due_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->Send(); });
  }

  void Send() {
    const int64_t n = shared_.issued.fetch_add(1);
    if (n >= shared_.args.requests) return Finish();
    const int every = shared_.args.trade_every;
    // With --trade-every 10 the requests numbered 9, 19, 29 and so on are trade reports. The
    // number is counted over all sessions, not per trader.
    trade_ = every > 0 && n % every == every - 1;
    const std::string& token = shared_.tokens[static_cast<size_t>(trader_)];
    // The request is a member because async_write uses it until the write completes, long after
    // this function has returned.
    request_ = {http::verb::get,
                "/s.php?&type=" + std::string(trade_ ? "2" : "1") + "&pass=" + Encode(token) +
                    "&data=" + Encode(trade_ ? TradeData(trader_) : ZoneData(trader_, round_)),
                11};
    request_.set(http::field::host, shared_.args.host);
    request_.keep_alive(!shared_.args.reconnect);
    // There is no stream before the first request, after a failure, or after an answer that closed
    // the connection.
    if (!stream_ || shared_.args.reconnect) return Connect();
    Write();
  }

  // Makes a new stream each time, since a TLS stream cannot be used again for a second connection.
  // An error in connecting or in the handshake goes to Answered and counts as a failed request.
  void Connect() {
    stream_.emplace(strand_, shared_.tls);
    // The server name has to be set before the handshake, as it travels in the client's first
    // message.
    SSL_set_tlsext_host_name(stream_->native_handle(), shared_.args.host.c_str());
    // The context checks the certificate's chain; this adds the check that the certificate carries
    // the expected name.
    stream_->set_verify_callback(ssl::host_name_verification(shared_.args.host));
    beast::get_lowest_layer(*stream_).expires_after(
        std::chrono::seconds(shared_.args.timeout_seconds));
    beast::get_lowest_layer(*stream_).async_connect(
        shared_.endpoint, [self = shared_from_this()](boost::system::error_code error) {
          if (error) return self->Answered(error);
          // Turns off Nagle's algorithm, which could hold back a small request and add to the
          // measured latency. This overload puts a failure in error instead of throwing, and the
          // handshake goes ahead either way.
          beast::get_lowest_layer(*self->stream_).socket().set_option(tcp::no_delay(true), error);
          self->stream_->async_handshake(ssl::stream_base::client,
                                         [self](boost::system::error_code handshake_error) {
                                           if (handshake_error)
                                             return self->Answered(handshake_error);
                                           self->Write();
                                         });
        });
  }

  void Write() {
    // Restarts the deadline, which is still the one set by Connect or by the request before. When
    // it passes, the pending operation ends with an error and the request counts as failed.
    beast::get_lowest_layer(*stream_).expires_after(
        std::chrono::seconds(shared_.args.timeout_seconds));
    http::async_write(*stream_, request_,
                      [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                        if (error) return self->Answered(error);
                        // Each answer is read into an empty message. The buffer is kept, because
                        // it may hold bytes already received on this connection beyond the last
                        // answer.
                        self->response_ = {};
                        http::async_read(*self->stream_, self->buffer_, self->response_,
                                         [self](boost::system::error_code read_error, std::size_t) {
                                           self->Answered(read_error);
                                         });
                      });
  }

  // Every request ends here, answered or not, and none is sent again. After an error the
  // connection and its buffered bytes are dropped together, since the leftovers would corrupt the
  // reading of the next connection; the next Send then connects anew.
  void Answered(boost::system::error_code error) {
    if (error) {
      ++tally_.failed;
      stream_.reset();
      buffer_.clear();
    } else {
      const float ms = std::chrono::duration<float, std::milli>(Clock::now() - due_).count();
      // The due time decides, not the time of the answer. With a period and warm-up of 16 s, a
      // trader first due at 5 s has that request counted as opening and the one due at 21 s as
      // measured, however late the first answer came.
      const bool opening = paced() && !shared_.args.reconnect && due_ < shared_.warm;
      (opening ? tally_.opening_ms : tally_.latencies_ms).push_back(ms);
      const std::string& body = response_.body();
      if (response_.result_int() != 200) {
        ++tally_.other_status;
      } else if (body == "NF" || body == "NS") {
        ++tally_.status_answers;
      } else if (trade_) {
        ++tally_.acknowledgements;
      } else {
        ++tally_.zones;
      }
      if (!response_.keep_alive() || shared_.args.reconnect) {
        stream_.reset();
        buffer_.clear();
      }
    }
    // Closed loop with 4 connections and 10 tokens: connection 1 sends for traders 1, 5 and 9;
    // then 13 is past the end, 13 % 4 leads back to 1 and a new round begins. No two connections
    // share a trader. Paced, the step is 0, so the index stays in range and the remainder by zero
    // is not reached.
    trader_ += step_;
    if (trader_ >= static_cast<int>(shared_.tokens.size())) {
      trader_ %= step_;
      ++round_;
    }
    if (paced()) {
      // Counted from the last due time, not from now, so the schedule does not drift. Due at 5 s
      // and answered at 25 s, with a period of 16 s, the next is due at 21 s: it is sent at once
      // and its latency already includes 4 s.
      due_ += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(shared_.args.period));
      if (step_ == 0) ++round_;
    }
    Wait();
  }

  // Reached from Wait or Send, when no operation is pending. Merge must come before SessionDone,
  // which may let Run go on to read the totals.
  void Finish() {
    stream_.reset();
    shared_.Merge(tally_);
    shared_.SessionDone();
  }

  Shared& shared_;
  // Declared before the timer, which is built from it; members are initialised in the order of
  // declaration.
  net::strand<net::io_context::executor_type> strand_;
  net::steady_timer timer_;
  int trader_, step_;
  int64_t round_ = 0;
  bool trade_ = false;
  Clock::time_point due_;
  std::optional<Stream> stream_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response<http::string_body> response_;
  Tally tally_;
};

// A connection held open without a request, opened again when the service drops it.
class IdleHolder : public std::enable_shared_from_this<IdleHolder> {
 public:
  IdleHolder(Shared& shared, bool tls)
      : shared_(shared), strand_(net::make_strand(shared.ioc)), timer_(strand_), tls_(tls) {}

  void Start() {
    net::dispatch(strand_, [self = shared_from_this()] { self->Open(); });
  }

 private:
  // A plain TCP holder builds the TLS stream as well but uses only its lowest layer and skips the
  // handshake.
  void Open() {
    if (shared_.finished) return;
    stream_.emplace(strand_, shared_.tls);
    SSL_set_tlsext_host_name(stream_->native_handle(), shared_.args.host.c_str());
    beast::get_lowest_layer(*stream_).async_connect(
        shared_.endpoint, [self = shared_from_this()](boost::system::error_code error) {
          if (error) return self->Again();
          if (!self->tls_) return self->Hold();
          self->stream_->async_handshake(ssl::stream_base::client,
                                         [self](boost::system::error_code handshake_error) {
                                           if (handshake_error) return self->Again();
                                           self->Hold();
                                         });
        });
  }

  // With no request sent, no answer is expected, so the one-byte read stays pending while the
  // connection is open and completes when it closes or fails. Only connections that got this far
  // count as dropped; a failed attempt to open one does not.
  void Hold() {
    ++shared_.idle_held;
    auto wait_for_close = [self = shared_from_this()](boost::system::error_code, std::size_t) {
      --self->shared_.idle_held;
      ++self->shared_.idle_dropped;
      self->Again();
    };
    if (tls_) {
      // Read through the TLS layer, so that handshake messages arriving late, such as TLS 1.3
      // session tickets, are consumed there and not taken for a close.
      stream_->async_read_some(net::buffer(byte_, 1), wait_for_close);
    } else {
      beast::get_lowest_layer(*stream_).async_read_some(net::buffer(byte_, 1), wait_for_close);
    }
  }

  void Again() {
    stream_.reset();
    if (shared_.finished || Clock::now() >= shared_.end) return;
    // The pause keeps a service that refuses connections from being tried in a tight loop.
    timer_.expires_after(std::chrono::milliseconds(100));
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (!error) self->Open();
    });
  }

  Shared& shared_;
  net::strand<net::io_context::executor_type> strand_;
  net::steady_timer timer_;
  bool tls_;
  std::optional<Stream> stream_;
  char byte_[1];
};

// Expects the values in ascending order. Of 10 values, p = 0.50 takes index 5, the sixth smallest,
// and p = 0.99 takes index 9, the largest. The min matters for p = 1, which would point one past
// the end.
double Percentile(const std::vector<float>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[index];
}

// Raises the soft open-file limit to the hard one: every connection is a file.
void RaiseFileLimit(std::size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // A process may raise its soft limit as far as the hard one without privileges. If that is still
  // too low the run goes on with a warning, and connections beyond the limit fail.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    std::cerr << "corvane-crowd-load: the open-file limit (" << limit.rlim_cur << ") is below the "
              << needed << " connections of this run\n";
  }
}

// Returns 1 when the token file is unusable, 2 when a request failed or got anything but a proper
// answer, and otherwise 0. Errors thrown during set-up are turned into 1 by Main.
int Run(const RunArgs& args) {
  std::vector<std::string> tokens;
  {
    std::ifstream in(args.tokens_file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) tokens.push_back(line);
    }
  }
  if (tokens.empty() || tokens.size() > static_cast<size_t>(kMaxTraders)) {
    std::cerr << "corvane-crowd-load: " << args.tokens_file << " holds no tokens, or more than "
              << kMaxTraders << "\n";
    return 1;
  }
  // Asking for more traders than there are tokens changes nothing.
  if (args.traders > 0 && static_cast<size_t>(args.traders) < tokens.size()) {
    tokens.resize(static_cast<size_t>(args.traders));
  }
  const int traders = static_cast<int>(tokens.size());
  const bool paced = args.period > 0;
  // No more connections than traders: each session starts with its own number as trader index,
  // which must lie within the tokens.
  const int connections = paced ? traders : std::clamp(args.connections, 1, traders);
  // The 64 leaves room for files other than the connections.
  RaiseFileLimit(static_cast<std::size_t>(connections + args.idle_tcp + args.idle_tls) + 64);

  net::io_context ioc(args.client_threads);
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(args.ca_file);
  tls.set_verify_mode(ssl::verify_peer);
  // make_address takes a numeric address and throws on anything else; names are not looked up.
  Shared shared(
      args, tokens, ioc, tls,
      tcp::endpoint(net::ip::make_address(args.address), static_cast<unsigned short>(args.port)));
  auto began = Clock::now();
  shared.began = began;
  shared.warm = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            args.warmup >= 0 ? args.warmup : args.period));
  shared.end = began + std::chrono::seconds(args.seconds);

  std::vector<std::shared_ptr<IdleHolder>> idle;
  for (int i = 0; i < args.idle_tcp + args.idle_tls; ++i) {
    // The first idle_tcp holders are plain and the rest use TLS: with 3 and 2, holders 0 to 2 are
    // TCP and 3 and 4 are TLS.
    idle.push_back(std::make_shared<IdleHolder>(shared, i >= args.idle_tcp));
    idle.back()->Start();
  }
  std::vector<std::thread> threads;
  // Without the guard, run() would return at once when there are no idle holders, and the threads
  // would be gone before the first session starts.
  auto guard = net::make_work_guard(ioc);
  for (int t = 0; t < args.client_threads; ++t) threads.emplace_back([&ioc] { ioc.run(); });
  if (!idle.empty()) {
    // The idle connections are all open before the measured client begins (for at most 20 s).
    const auto limit = Clock::now() + std::chrono::seconds(20);
    while (shared.idle_held < static_cast<int64_t>(idle.size()) && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    began = Clock::now();
    shared.began = began;
    // The old warm minus the old end, plus the duration, gives back the length of the warm-up: 16
    // - 30 + 30 = 16 s. So this has to come before end is overwritten.
    shared.warm = began + (shared.warm - shared.end + std::chrono::seconds(args.seconds));
    shared.end = began + std::chrono::seconds(args.seconds);
  }
  // Set in full before any session starts; counted up one by one, it could drop to zero when an
  // early session ended and finish the run too soon.
  shared.active = connections;
  for (int c = 0; c < connections; ++c) {
    auto session = std::make_shared<Session>(shared, c, paced ? 0 : connections);
    // Paced: the traders' first requests spread evenly over the first period.
    const auto offset = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(paced ? args.period * c / connections : 0.0));
    session->Start(began + offset);
  }
  {
    std::unique_lock lock(shared.mutex);
    shared.all_done.wait(lock, [&] { return shared.finished.load(); });
  }
  // Measured to the last answer, so it can exceed --seconds, or fall short of it when the request
  // limit ends the run.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // Read before the context stops, while the idle connections are still being held.
  const int64_t idle_held = shared.idle_held, idle_dropped = shared.idle_dropped;
  guard.reset();
  // Dropping the guard is not enough, since the reads of the idle holders stay pending and would
  // keep run() from returning.
  ioc.stop();
  for (std::thread& thread : threads) thread.join();

  // The threads are joined, so the totals are read without the mutex from here on.
  Tally& all = shared.total;
  std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
  std::sort(all.opening_ms.begin(), all.opening_ms.end());
  // Includes the warm-up but not the failed requests, so the rate printed below is that of
  // answers.
  const auto answered = static_cast<int64_t>(all.latencies_ms.size() + all.opening_ms.size());
  if (paced) {
    std::printf("traders %d, each on a connection of its own, one request every %g s%s\n", traders,
                args.period, args.reconnect ? ", a new connection per request" : ", kept alive");
  } else {
    std::printf("traders %d, connections %d, closed loop, %s\n", traders, connections,
                args.reconnect ? "a new connection per request" : "kept-alive connections");
  }
  std::printf("requests %lld answered in %.2f s: %.1f requests per second\n",
              static_cast<long long>(answered), seconds, static_cast<double>(answered) / seconds);
  const bool split = !all.opening_ms.empty();
  if (split) {
    std::printf(
        "warm-up, the connections opening: %zu requests, latency ms "
        "p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n",
        all.opening_ms.size(), Percentile(all.opening_ms, 0.50), Percentile(all.opening_ms, 0.90),
        Percentile(all.opening_ms, 0.99), static_cast<double>(all.opening_ms.back()));
  }
  const char* latency_kind = split   ? " (from the time due, every connection open)"
                             : paced ? " (from the time due)"
                                     : "";
  if (all.latencies_ms.empty()) {
    // No percentile of nothing: a run as short as its warm-up measured no latency.
    std::printf("latency ms%s: none measured (%s)\n", latency_kind,
                split ? "every request fell in the warm-up: give more seconds than the warm-up"
                      : "no request was answered");
  } else {
    std::printf("latency ms%s: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", latency_kind,
                Percentile(all.latencies_ms, 0.50), Percentile(all.latencies_ms, 0.90),
                Percentile(all.latencies_ms, 0.99), all.latencies_ms.back());
  }
  std::printf(
      "answers: zones %lld, acknowledgements %lld, NF or NS %lld, other status %lld, "
      "no answer %lld\n",
      static_cast<long long>(all.zones), static_cast<long long>(all.acknowledgements),
      static_cast<long long>(all.status_answers), static_cast<long long>(all.other_status),
      static_cast<long long>(all.failed));
  if (args.idle_tcp + args.idle_tls > 0) {
    std::printf(
        "idle connections: %d TCP and %d TLS asked for, %lld held at the end, %lld "
        "dropped by the service and opened again\n",
        args.idle_tcp, args.idle_tls, static_cast<long long>(idle_held),
        static_cast<long long>(idle_dropped));
  }
  return all.failed == 0 && all.other_status == 0 && all.status_answers == 0 ? 0 : 2;
}

int Main(int argc, char** argv) {
  CLI::App app{"corvane-crowd-load: the load test's client of corvane-zoned"};
  // Exactly one subcommand is required, so when it is not users after parsing it must be run.
  app.require_subcommand(1);
  std::string db, tokens_file;
  int count = 0;
  CLI::App* users = app.add_subcommand("users", "Add COUNT users to the database, tokens to FILE");
  users->add_option("--db", db, "the service's SQLite database or postgresql:// URI")->required();
  users->add_option("--count", count, "users to add")
      ->required()
      ->check(CLI::Range(1, kMaxTraders));
  users->add_option("--tokens", tokens_file, "file for the tokens, one a line (mode 0600)")
      ->required();

  RunArgs args;
  CLI::App* run = app.add_subcommand("run", "Send the requests and print the figures");
  run->add_option("--tokens", args.tokens_file, "the tokens, one simulated trader each")
      ->required();
  run->add_option("--address", args.address,
                  "the service's address: loopback, or a test host of a network namespace")
      ->capture_default_str();
  run->add_option("--port", args.port, "the service's port on --address")
      ->required()
      ->check(CLI::Range(1, 65535));
  run->add_option("--ca", args.ca_file, "the CA certificate to check the service with")
      ->required()
      ->check(CLI::ExistingFile);
  run->add_option("--host", args.host, "the name the service's certificate carries")
      ->capture_default_str();
  run->add_option("--connections,--threads", args.connections,
                  "closed loop: connections, each sending as soon as its answer is in")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxTraders));
  run->add_option("--traders", args.traders, "the first N tokens only (default: all)")
      ->check(CLI::Range(1, kMaxTraders));
  run->add_option("--client-threads", args.client_threads, "the client's I/O threads")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  run->add_option("--period", args.period,
                  "paced: every trader on a connection of its own, a request every PERIOD "
                  "seconds (16 as a study)")
      ->check(CLI::Range(0.0, 3600.0));
  // Both bounds have to be of the same type for Range to deduce it, hence the int64_t{1}.
  run->add_option("--requests", args.requests, "requests in all, at most")
      ->check(CLI::Range(int64_t{1}, kMaxRequests));
  run->add_option("--seconds", args.seconds, "seconds, at most")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxSeconds));
  // The range starts at 0, so the default of -1, which stands for one period, cannot be typed in.
  // With 0 no request counts as warm-up.
  run->add_option("--warmup", args.warmup,
                  "paced, kept alive: the requests due in the first SECONDS (default: one period), "
                  "while the connections open, are counted apart")
      ->check(CLI::Range(0.0, 3600.0));
  run->add_flag("--reconnect", args.reconnect, "a new connection (TLS handshake) per request");
  run->add_option("--trade-every", args.trade_every,
                  "every Nth request a trade data report instead (0: none)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  run->add_option("--idle-tcp", args.idle_tcp, "TCP connections held open without a request")
      ->check(CLI::Range(0, kMaxTraders));
  run->add_option("--idle-tls", args.idle_tls,
                  "TLS-handshaken connections held open without a request")
      ->check(CLI::Range(0, kMaxTraders));
  // This macro returns from Main itself on a parsing error or after --help, so nothing below runs
  // in those cases.
  CLI11_PARSE(app, argc, argv);
  try {
    if (users->parsed()) return MakeUsers(db, count, tokens_file);
    return Run(args);
  } catch (const std::exception& error) {
    std::cerr << "corvane-crowd-load: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace corvane::crowd

int main(int argc, char** argv) {
  return corvane::crowd::Main(argc, argv);
}
