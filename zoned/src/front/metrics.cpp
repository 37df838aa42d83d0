// metrics.cpp - the service's counters in the Prometheus text format.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/metrics.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "front/process_metrics.h"
#include "protocol/zone_protocol.h"

namespace corvane::zoned {
namespace {

// At most six significant digits, in exponent form when the value is small: the bound 0.000025 is
// written as 2.5e-05 and 2.5 as 2.5.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Both parts go in as they come, so their values must already be quoted and escaped. With type="1"
// and le="0.1" the result is {type="1",le="0.1"}; with neither there are no braces at all.
std::string Labels(const std::string& labels, const std::string& more = {}) {
  if (labels.empty() && more.empty()) return {};
  if (labels.empty()) return "{" + more + "}";
  if (more.empty()) return "{" + labels + "}";
  return "{" + labels + "," + more + "}";
}

// The loads with a label of their own, in the order given, then the others summed under
// instrument="other" (when there are any): past Metrics::kLabelledInstruments, the instruments
// with the fewest active users, then the last by name, and always one named "other", so that
// the label stays one series.
std::vector<InstrumentLoad> BoundLabels(std::vector<InstrumentLoad> loads) {
  constexpr std::string_view kOther = "other";
  InstrumentLoad other{std::string(kOther), 0, 0};
  bool folded = false;
  const auto fold = [&](const InstrumentLoad& load) {
    other.active_users += load.active_users;
    other.lines += load.lines;
    folded = true;
  };
  // Pointers into `loads`, which stays unchanged until the return, so ranking moves no strings.
  std::vector<const InstrumentLoad*> named;
  for (const InstrumentLoad& load : loads) {
    if (load.instrument == kOther) {
      fold(load);
    } else {
      named.push_back(&load);
    }
  }
  std::vector<InstrumentLoad> labelled;
  if (named.size() > Metrics::kLabelledInstruments) {
    // A strict order: more active users first, equal numbers by name. Two loads with 5 users each,
    // "A" and "B", rank "A" before "B".
    const auto first = [](const InstrumentLoad* a, const InstrumentLoad* b) {
      if (a->active_users != b->active_users) return a->active_users > b->active_users;
      return a->instrument < b->instrument;
    };
    // The last one kept, as a sort would place it; names are unique, so exactly the bound's
    // number rank at or before it.
    std::vector<const InstrumentLoad*> ranked = named;
    // Index 999 for a bound of 1,000, which exists because there are more loads than the bound.
    // nth_element puts the right load there in linear time but shuffles the rest, hence the copy:
    // `named` keeps the order given.
    const auto last = ranked.begin() + Metrics::kLabelledInstruments - 1;
    std::nth_element(ranked.begin(), last, ranked.end(), first);
    const InstrumentLoad* last_kept = *last;
    for (const InstrumentLoad* load : named) {
      // True just for loads ranked after the last one kept; that one does not precede itself, so
      // it stays. Of 1,003 named loads, 1,000 keep their label and 3 are summed.
      if (first(last_kept, load)) {
        fold(*load);
      } else {
        labelled.push_back(*load);
      }
    }
  } else {
    for (const InstrumentLoad* load : named) labelled.push_back(*load);
  }
  if (folded) labelled.push_back(std::move(other));
  return labelled;
}

}  // namespace

// Files the time under the first bound not below it, as Prometheus's inclusive `le` asks: exactly
// 0.001 s counts under 0.001, and 3 s passes every bound and lands in the extra last bucket. No
// lock is taken: each counter is atomic by itself, so a Write running meanwhile may see one raised
// before the others.
void LatencyHistogram::Observe(double seconds) {
  std::size_t bucket = 0;
  while (bucket < kBounds.size() && seconds > kBounds[bucket]) ++bucket;
  ++buckets_[bucket];
  ++count_;
  // The sum is kept in whole microseconds, the fraction cut off (12.9 us adds 12). A negative time
  // adds nothing, since converting it to an unsigned integer would be undefined.
  sum_micros_ += static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds * 1e6);
}

void LatencyHistogram::Write(std::string& out, const std::string& name,
                             const std::string& labels) const {
  // Buckets are stored apart and added up here, as the format wants each `le` to include the
  // smaller ones. After times of 0.00002 and 0.3 s, the line for 1e-05 says 0, those from 2.5e-05
  // to 0.25 say 1, and those from 0.5 on say 2.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    cumulative += buckets_[i];
    out += name + "_bucket" + Labels(labels, "le=\"" + Number(kBounds[i]) + "\"") + " " +
           std::to_string(cumulative) + "\n";
  }
  cumulative += buckets_[kBounds.size()];
  out += name + "_bucket" + Labels(labels, "le=\"+Inf\"") + " " + std::to_string(cumulative) + "\n";
  out +=
      name + "_sum" + Labels(labels) + " " + Number(static_cast<double>(sum_micros_) / 1e6) + "\n";
  out += name + "_count" + Labels(labels) + " " + std::to_string(count_) + "\n";
}

Metrics::Metrics() {
  // These keys must match what CountRequest and AnswerOutcome produce, or the zeros would stay
  // beside separate series that count. The status is part of the key, so a 503 still starts a
  // series of its own.
  for (const auto& key : {std::tuple<std::string_view, int, std::string_view>{"1", 200, "zones"},
                          {"1", 200, "NF"},
                          {"1", 200, "NS"},
                          {"2", 200, "acks"},
                          {"2", 200, "NF"},
                          {"2", 500, "5xx"}}) {
    requests_[key] = 0;
  }
}

std::string_view Metrics::AnswerOutcome(const ServiceAnswer& answer) {
  if (answer.status == 200) {
    // The body is looked at before the type, because these two answers also carry status 200 and
    // would otherwise pass for zones or acks.
    if (answer.body == protocol::kUserNotFoundAnswer) return "NF";
    if (answer.body == protocol::kNotSupportedAnswer) return "NS";
    return answer.type == 2 ? "acks" : "zones";
  }
  // Checked ahead of the ranges, which would count it as 4xx.
  if (answer.status == 429) return "429";
  return answer.status >= 500 ? "5xx" : "4xx";
}

void Metrics::CountRequest(int type, int status, std::string_view outcome, double seconds) {
  static constexpr std::array<std::string_view, 3> kTypeLabels = {"0", "1", "2"};
  // Keeps the index within both three-entry arrays: a type of 7 is counted as 0.
  if (type < 0 || type > 2) type = 0;
  {
    std::lock_guard lock(mutex_);
    // outcome: one of AnswerOutcome's literals
    ++requests_[{kTypeLabels[static_cast<std::size_t>(type)], status, outcome}];
  }
  // Outside the lock, since the histogram's counters are atomic.
  latency_by_type_[static_cast<std::size_t>(type)].Observe(seconds);
}

void Metrics::CountDoorAnswer(std::string_view door, const ServiceAnswer& answer) {
  // A literal is chosen instead of storing `door`, because the map's keys are views and would
  // outlive the caller's text. Any door but "page" counts as "api".
  const std::string_view type = door == "page" ? "page" : "api";
  std::string_view outcome = "zones";
  if (answer.status == 429) {
    outcome = "429";
  } else if (answer.status >= 500) {
    outcome = "5xx";
  } else if (answer.status >= 400) {
    outcome = "4xx";
  }
  std::lock_guard lock(mutex_);
  ++requests_[{type, answer.status, outcome}];
}

// Text calls the source from whichever thread reads the metrics, so what it captures must stay
// valid as long as that can happen.
void Metrics::SetConnectionSource(std::function<std::int64_t()> source) {
  std::lock_guard lock(mutex_);
  connection_source_ = std::move(source);
}

void Metrics::SetServerSource(std::function<ServerCounters()> counters,
                              std::size_t max_connections) {
  // Both are set under one lock, so a reader gets the bound that belongs to these counters.
  std::lock_guard lock(mutex_);
  server_counters_ = std::move(counters);
  max_connections_ = max_connections;
}

void Metrics::SetBuildInfo(std::string version) {
  std::lock_guard lock(mutex_);
  build_version_ = std::move(version);
}

void Metrics::SetInstrumentSource(std::function<std::vector<InstrumentLoad>()> source) {
  std::lock_guard lock(mutex_);
  instrument_source_ = std::move(source);
}

std::string Metrics::Text() const {
  std::string out;
  std::function<std::vector<InstrumentLoad>()> source;
  std::function<std::int64_t()> connections;
  std::function<ServerCounters()> server_counters;
  std::size_t max_connections = 0;
  std::string version;
  out +=
      "# HELP corvane_requests_total Requests answered, by request type (0: not read; api, "
      "page), HTTP status and outcome (zones, acks, NF, NS, 429, 4xx, 5xx).\n"
      "# TYPE corvane_requests_total counter\n";
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, count] : requests_) {
      const auto& [type, status, outcome] = key;
      out += "corvane_requests_total{type=\"" + std::string(type) + "\",status=\"" +
             std::to_string(status) + "\",outcome=\"" + std::string(outcome) + "\"} " +
             std::to_string(count) + "\n";
    }
    // The sources are copied here and called after the lock is released, so a slow source does not
    // hold up request counting, and one that itself records a metric does not deadlock on the
    // mutex.
    source = instrument_source_;
    connections = connection_source_;
    server_counters = server_counters_;
    max_connections = max_connections_;
    version = build_version_;
  }
  out +=
      "# HELP corvane_request_seconds Time from a request's head to its answer, by type.\n"
      "# TYPE corvane_request_seconds histogram\n";
  // Types 0 to 2 only; answers counted by CountDoorAnswer have no latency here.
  for (std::size_t type = 0; type < latency_by_type_.size(); ++type) {
    latency_by_type_[type].Write(out, "corvane_request_seconds",
                                 "type=\"" + std::to_string(type) + "\"");
  }
  out +=
      "# HELP corvane_open_connections Client connections open now.\n"
      "# TYPE corvane_open_connections gauge\ncorvane_open_connections " +
      std::to_string(connections ? connections() : 0) + "\n";
  if (server_counters) {
    const ServerCounters counted = server_counters();
    out +=
        "# HELP corvane_max_connections The bound of client connections open at once "
        "(--max-connections, as fitted to the open-file limit).\n"
        "# TYPE corvane_max_connections gauge\ncorvane_max_connections " +
        std::to_string(max_connections) +
        "\n# HELP corvane_tls_handshake_failures_total TLS handshakes that failed (plain HTTP, an "
        "old TLS version, garbage, a reset).\n"
        "# TYPE corvane_tls_handshake_failures_total counter\n"
        "corvane_tls_handshake_failures_total " +
        std::to_string(counted.handshake_failures) +
        "\n# HELP corvane_refused_connections_total Connections reset at once, by the bound they "
        "passed.\n# TYPE corvane_refused_connections_total counter\n"
        "corvane_refused_connections_total{bound=\"max_connections\"} " +
        std::to_string(counted.refused_max_connections) +
        "\ncorvane_refused_connections_total{bound=\"max_connections_per_address\"} " +
        std::to_string(counted.refused_per_address) +
        "\n# HELP corvane_deadline_drops_total Connections closed because a deadline passed "
        "(handshake, head, body, write or idle).\n"
        "# TYPE corvane_deadline_drops_total counter\ncorvane_deadline_drops_total " +
        std::to_string(counted.deadline_drops) + "\n";
  }
  // Read once, so the value tested is the value written; 0 means no expiry has been set.
  if (const std::int64_t expiry = certificate_expiry_; expiry != 0) {
    out +=
        "# HELP corvane_certificate_expiry_timestamp_seconds The notAfter time of the "
        "certificate in use.\n# TYPE corvane_certificate_expiry_timestamp_seconds gauge\n"
        "corvane_certificate_expiry_timestamp_seconds " +
        std::to_string(expiry) + "\n";
  }
  if (!version.empty()) {
    // OpenSSL_version names the library loaded at run time, which can differ from the headers
    // built against.
    out +=
        "# HELP corvane_build_info The build of the service (always 1).\n"
        "# TYPE corvane_build_info gauge\ncorvane_build_info{version=\"" +
        LabelValue(version) + "\",openssl=\"" + LabelValue(OpenSSL_version(OPENSSL_VERSION)) +
        "\"} 1\n";
  }
  out += ProcessMetricsText();
  out +=
      "# HELP corvane_store_commit_seconds Time of one commit of the store.\n"
      "# TYPE corvane_store_commit_seconds histogram\n";
  commit_latency_.Write(out, "corvane_store_commit_seconds", "");
  if (source) {
    // The source is asked once, so both gauges describe the same moment and the same set of
    // labels.
    const std::vector<InstrumentLoad> loads = BoundLabels(source());
    out +=
        "# HELP corvane_active_users Users whose lines of the instrument are not forgotten.\n"
        "# TYPE corvane_active_users gauge\n";
    for (const InstrumentLoad& load : loads) {
      out += "corvane_active_users{instrument=\"" + LabelValue(load.instrument) + "\"} " +
             std::to_string(load.active_users) + "\n";
    }
    out +=
        "# HELP corvane_lines Active level lines of the instrument, both sides.\n"
        "# TYPE corvane_lines gauge\n";
    // A second pass over the loads, as the format wants all lines of one metric together under its
    // header.
    for (const InstrumentLoad& load : loads) {
      out += "corvane_lines{instrument=\"" + LabelValue(load.instrument) + "\"} " +
             std::to_string(load.lines) + "\n";
    }
  }
  return out;
}

std::string LabelValue(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string value;
  for (char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      value += '\\';
      value += c;
    } else if (c == '\n') {
      value += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Two backslashes are written, which a reader of the format takes as one: byte 0xE9 goes out
      // as \\xe9 and is read as \xe9. A single one would form an escape the format does not
      // define.
      value += "\\\\x";
      value += kHex[byte >> 4];
      value += kHex[byte & 0x0F];
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace corvane::zoned
