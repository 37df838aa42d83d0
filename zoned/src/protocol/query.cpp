// query.cpp - reading the request target of the service.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "protocol/query.h"

#include <optional>

namespace corvane::zoned {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that may stand unencoded in a query value: printable ASCII other than space, and other
// than the characters a study always encodes.
bool MayStandRaw(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return c != '#' && c != '+' && c != '%';
}

}  // namespace

std::string_view TargetPath(std::string_view target) {
  const std::size_t question = target.find('?');
  return question == std::string_view::npos ? target : target.substr(0, question);
}

bool PercentDecode(std::string_view encoded, std::string& decoded) {
  // Written through a pointer into a buffer sized for the longest outcome (no escape), then cut
  // to what was written: one allocation at most, none when the buffer is big enough.
  decoded.resize(encoded.size());
  char* const begin = decoded.data();
  char* out = begin;
  const char* in = encoded.data();
  const char* const end = in + encoded.size();
  while (in != end) {
    const unsigned char c = static_cast<unsigned char>(*in);
    if (c == '%') {
      if (end - in < 3) return false;
      const int high = HexValue(in[1]);
      const int low = HexValue(in[2]);
      if (high < 0 || low < 0) return false;
      *out++ = static_cast<char>(high * 16 + low);
      in += 3;
    } else if (MayStandRaw(c)) {
      *out++ = static_cast<char>(c);
      ++in;
    } else {
      return false;
    }
  }
  decoded.resize(static_cast<std::size_t>(out - begin));
  return true;
}

QueryOutcome ParseServiceTarget(std::string_view target, std::size_t max_target_bytes) {
  QueryOutcome outcome;
  if (target.size() > max_target_bytes) {
    outcome.status = 414;
    return outcome;
  }
  const std::size_t question = target.find('?');
  if (TargetPath(target) != kServicePath) {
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
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      outcome.status = 400;
      return outcome;
    }
    const std::string_view key = piece.substr(0, equals);
    std::optional<std::string>* slot = key == "type"   ? &type
                                       : key == "pass" ? &pass
                                       : key == "data" ? &data
                                                       : nullptr;
    std::string value;
    if (slot == nullptr || slot->has_value() || !PercentDecode(piece.substr(equals + 1), value)) {
      outcome.status = 400;
      return outcome;
    }
    *slot = std::move(value);
  }
  if (!type || !pass || !data || (*type != "1" && *type != "2")) {
    outcome.status = 400;
    return outcome;
  }
  if (data->size() > kMaxDataLength) {
    outcome.status = 414;
    return outcome;
  }
  outcome.query.type = *type == "1" ? RequestType::kZoneData : RequestType::kTradeData;
  outcome.query.pass = std::move(*pass);
  outcome.query.data = std::move(*data);
  return outcome;
}

}  // namespace corvane::zoned
