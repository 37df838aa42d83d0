// service.h - the zone service's answers, apart from HTTP: reads a request target, checks the
// password and the rate limit, stores what a study reports and builds the answer.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_SERVICE_H
#define CORVANE_ZONED_SERVICE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "front/rate_limiter.h"
#include "front/request_handler.h"
#include "protocol/query.h"
#include "protocol/records.h"
#include "settings/serve_defaults.h"
#include "stores/commit_writer.h"
#include "stores/store.h"
#include "stores/user_directory.h"
#include "zones/band_index.h"
#include "zones/bands.h"

namespace corvane::zoned {

struct ServiceConfig {
  // A user's lines of an instrument are forgotten when the user has not reported that instrument
  // for more than this many seconds.
  std::int64_t line_ttl_seconds = serve_defaults::kLineTtlSeconds;
  BandConfig bands;
  // Requests a minute per user, and how many may come at once; 0 a minute turns the limit off.
  std::int64_t rate_per_minute = serve_defaults::kRateLimitPerMinute;
  std::int64_t rate_burst = serve_defaults::kRateBurst;
  // Longest request target (path and query) taken; longer ones are answered 414.
  std::size_t max_target_bytes = serve_defaults::kMaxTargetBytes;
  // The V record a zone data text must carry; any other is answered NS.
  std::string protocol_version{serve_defaults::kProtocolVersion};
  CommitWriterOptions writer;
};

// Zone data is answered from the band index in memory, at once, on the calling thread; the
// report is written to the store behind the answer. Trade data is answered from the writer
// thread once its records are committed. A password is checked in the user directory; one it
// does not hold is checked again after the writer has read the store's users once more.
class ZoneService {
 public:
  // Reads the store's active users and the line reports younger than the time to live (a
  // restart keeps the zones) and starts the writer thread. `error_log` receives one line for
  // each failure of the storage; it never holds a password.
  ZoneService(Store& store, const Clock& clock, ServiceConfig config,
              std::function<void(std::string_view)> error_log = {});
  ~ZoneService();  // Stop()
  ZoneService(const ZoneService&) = delete;
  ZoneService& operator=(const ZoneService&) = delete;

  // Answers one request. Status 200 with the protocol's answer ("NF", "NS", zone records or
  // acknowledgements), 404 for another path, 405 for another method, 400 for a query or data text
  // of another shape, 414 for one too long, 429 over the rate limit, 500 when the storage fails.
  // Waits for the answer of HandleAsync; not to be called from an answer's callback.
  ServiceAnswer Handle(std::string_view method, std::string_view target,
                       std::string_view remote_address);

  // The same answer, handed to `done` exactly once, on any thread: at once, or later from the
  // thread that commits the request's writes. The views need only live until this returns.
  // The I/O threads of the HTTPS front call this one and never wait for the answer.
  void HandleAsync(std::string_view method, std::string_view target,
                   std::string_view remote_address, AnswerDone done);

  // Commits what is queued, answers every request waiting for a commit and stops the writer
  // thread; a trade data request after this is answered 500. Call it before the store goes.
  void Stop();

  const ServiceConfig& config() const { return config_; }
  // Every instrument's active users and lines (reports past the time to live forgotten first).
  std::vector<InstrumentLoad> InstrumentLoads();

  // The band index the answers come from, for the zone history and the JSON API.
  BandIndex& index() { return index_; }
  // The active user whose token this is; empty for a token no active user holds. For the other
  // doors of the service (the JSON API and the pages), which take the token in a header.
  std::optional<UserRef> FindUser(std::string_view token);
  // Takes one request from the rate limit of the user's requests of `door` (a word of its own,
  // limited as the study's requests are), or of the client's address when no user is known;
  // false when over it.
  bool Allow(std::string_view door, const UserRef* user, std::string_view remote_address);

  // Commits of the writer so far.
  std::uint64_t CommitCount() { return writer_.CommitCount(); }

 private:
  void AnswerUnknown(std::string_view remote_address, ServiceAnswer answer, AnswerDone done);
  void AnswerUser(const UserRef& user, protocol::RequestType type, std::string_view data,
                  ServiceAnswer answer, AnswerDone done);
  void AnswerZoneData(const UserRef& user, std::string_view data, ServiceAnswer& answer);

  Store& store_;
  bool following_ = true;  // the store hands other instances' line reports until Stop
  const Clock& clock_;
  ServiceConfig config_;
  std::function<void(std::string_view)> error_log_;
  RateLimiter limiter_;
  UserDirectory users_;
  BandIndex index_;
  CommitWriter writer_;  // last: its thread ends before the members above go
};

// The handler of the HTTP front that answers with the service: ZoneService::HandleAsync.
RequestHandler ServiceHandler(ZoneService& service);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_SERVICE_H
