// metrics.h - the service's counters in the Prometheus text format: requests by type, status and
// outcome, the answer latency, open connections and their bound, what the server refused or
// dropped, the store's commit latency, the active users and lines of each instrument, the
// certificate's expiry, the build, and the process (process_metrics.h). Every recording call is
// thread-safe and cheap.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_METRICS_H
#define CORVANE_ZONED_METRICS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "front/https_server.h"
#include "front/request_handler.h"
#include "zones/band_index.h"

namespace corvane::zoned {

// A latency histogram with fixed bounds in seconds.
class LatencyHistogram {
 public:
  // From 10 us (a zone answer takes some 5 to 50) to 2.5 s; the bounds of earlier versions
  // (0.5 ms and up) are all among them.
  static constexpr std::array<double, 17> kBounds = {
      0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
      0.01,    0.025,    0.05,    0.1,    0.25,    0.5,    1.0,   2.5};
  void Observe(double seconds);
  // The lines of one histogram named `name`, with `labels` (such as type="1") when not empty.
  void Write(std::string& out, const std::string& name, const std::string& labels) const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};  // the last: above all
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> sum_micros_{0};
};

class Metrics {
 public:
  // The outcomes an operator's alerts divide are written from the start, at 0, so that a rate
  // over them counts their first requests too (Prometheus takes a series' first sample as its
  // start).
  Metrics();

  // Instruments given a label of their own in the per-instrument gauges: those with the most
  // active users (then the first by name); the others, and an instrument named "other", are
  // counted together under instrument="other". Instrument names are what clients send, so
  // without a bound the metrics would grow with every name a client invents; the instruments a
  // crowd trades are tens to hundreds, and 1,000 of them give about 2,000 series and 100 KB a
  // scrape.
  static constexpr std::size_t kLabelledInstruments = 1000;

  // One answered request: its type (0 when the query was not read), HTTP status, outcome
  // (AnswerOutcome) and the time the service took to answer it.
  void CountRequest(int type, int status, std::string_view outcome, double seconds);
  // CountRequest of an answer.
  void CountAnswer(const ServiceAnswer& answer, double seconds) {
    CountRequest(answer.type, answer.status, AnswerOutcome(answer), seconds);
  }
  // One answer of the JSON API (`door` "api") or of the pages ("page"), counted under that type
  // with its status and an outcome of AnswerOutcome's: "zones" for any answer below 400, "429",
  // "4xx", "5xx".
  void CountDoorAnswer(std::string_view door, const ServiceAnswer& answer);
  // What an answer was, for telling an outage from normal traffic: "zones" (a zone answer),
  // "acks" (a trade report acknowledged), "NF" (a password not known), "NS" (a protocol version
  // not served), "429", "4xx" (another refusal of the request), "5xx" (the service failed).
  static std::string_view AnswerOutcome(const ServiceAnswer& answer);
  // The server's refusals and drops, and its connection bound, when the metrics are read.
  void SetServerSource(std::function<ServerCounters()> counters, std::size_t max_connections);
  // The certificate in use: its notAfter time (Unix seconds).
  void SetCertificateExpiry(std::int64_t unix_seconds) { certificate_expiry_ = unix_seconds; }
  void SetBuildInfo(std::string version);
  // Gives the connections open now when the metrics are read.
  void SetConnectionSource(std::function<std::int64_t()> source);
  void ObserveCommit(double seconds) { commit_latency_.Observe(seconds); }
  // Gives the active users and lines of every instrument when the metrics are read.
  void SetInstrumentSource(std::function<std::vector<InstrumentLoad>()> source);

  // The whole text, as GET /metrics answers it.
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  // (type label, status, outcome) -> count; the labels are literals.
  std::map<std::tuple<std::string_view, int, std::string_view>, std::uint64_t> requests_;
  std::array<LatencyHistogram, 3> latency_by_type_;  // type 0, 1, 2
  std::function<std::int64_t()> connection_source_;
  LatencyHistogram commit_latency_;
  std::function<std::vector<InstrumentLoad>()> instrument_source_;
  std::function<ServerCounters()> server_counters_;
  std::size_t max_connections_ = 0;
  std::atomic<std::int64_t> certificate_expiry_{0};
  std::string build_version_;
};

// An instrument's name as a label value: backslash, double quote and line feed escaped, and any
// byte outside printable ASCII as \xHH, so that a client's bytes cannot break a line.
std::string LabelValue(const std::string& text);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_METRICS_H
