// query.cpp - reading the request target of the service.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "protocol/query.h"

#include <optional>

namespace corvane::zoned {
namespace {

// The value of one query piece decoded into `decoded`; false when it is not well formed.
bool DecodeValue(std::string_view encoded, std::string& decoded) {
  decoded.clear();
  decoded.reserve(encoded.size());  // the longest outcome: no escape
  return protocol::PercentDecode(encoded, [&decoded](char c) { decoded.push_back(c); });
}

}  // namespace

std::string_view TargetPath(std::string_view target) {
  const std::size_t question = target.find('?');
  return question == std::string_view::npos ? target : target.substr(0, question);
}

QueryOutcome ParseServiceTarget(std::string_view target, std::size_t max_target_bytes) {
  QueryOutcome outcome;
  // The length is judged before the path, so an overlong target gets 414 whatever path it names. A
  // target of exactly max_target_bytes is still read.
  if (target.size() > max_target_bytes) {
    outcome.status = 414;
    return outcome;
  }
  const std::size_t question = target.find('?');
  if (TargetPath(target) != protocol::kServicePath) {
    outcome.status = 404;
    return outcome;
  }
  if (question == std::string_view::npos) {
    outcome.status = 400;
    return outcome;
  }

  std::optional<std::string> type, pass, data;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // The rest moves on before the piece is looked at, so skipping an empty piece cannot stall the
    // loop. With no '&' left, substr(0, npos) has already taken the whole remainder.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      outcome.status = 400;
      return outcome;
    }
    const std::string_view key = piece.substr(0, equals);
    // The optionals tell a key that was absent from one sent with an empty value: "pass=" fills
    // its slot with an empty string, so a second "pass=" is refused and the presence check below
    // still succeeds.
    std::optional<std::string>* slot = key == protocol::kTypeKey   ? &type
                                       : key == protocol::kPassKey ? &pass
                                       : key == protocol::kDataKey ? &data
                                                                   : nullptr;
    std::string value;
    if (slot == nullptr || slot->has_value() || !DecodeValue(piece.substr(equals + 1), value)) {
      outcome.status = 400;
      return outcome;
    }
    *slot = std::move(value);
  }
  const std::optional<protocol::RequestType> request_type =
      type ? protocol::ReadRequestType(*type) : std::nullopt;
  if (!request_type || !pass || !data) {
    outcome.status = 400;
    return outcome;
  }
  // The decoded length counts here, not the encoded one: a space sent as "%20" takes three bytes
  // of the target but one of this limit.
  if (data->size() > protocol::kMaxDataLength) {
    outcome.status = 414;
    return outcome;
  }
  // The query is filled only once every check has passed; with a non-zero status it keeps its
  // default values.
  outcome.query.type = *request_type;
  outcome.query.pass = std::move(*pass);
  outcome.query.data = std::move(*data);
  return outcome;
}

}  // namespace corvane::zoned
