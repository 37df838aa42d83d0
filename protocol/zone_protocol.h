// zone_protocol.h - what the study and the zone service agree on over the wire, in one place for
// the study (src/), the stand-in host (simhost/), the session runner (runner/) and the service
// (zoned/): the protocol version, the bounds, the lines a side, the request (path, query keys,
// request types), the percent-encoding of query values and its one decoder, the status answers,
// and the splitting of records into fields with the positions of a zone record's fields.
//
// Header-only and fit for the study: constexpr functions over char and std::string_view that
// throw nothing and allocate nothing; what they write goes to a callback of the caller's. The
// texts below are literals, so their data() is zero-terminated.
#ifndef CORVANE_PROTOCOL_ZONE_PROTOCOL_H
#define CORVANE_PROTOCOL_ZONE_PROTOCOL_H

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::protocol {

// The version the study writes in the V record of a zone data request; a service that does not
// support it answers kNotSupportedAnswer.
inline constexpr std::string_view kProtocolVersion = "003";

// The study's data buffer: a data text it sends, or an answer it takes, is at most
// kMaxDataLength characters; the buffer holds them and a terminating zero.
inline constexpr std::size_t kDataBufferBytes = 2048;
inline constexpr std::size_t kMaxDataLength = kDataBufferBytes - 1;

// The level lines a side: at most this many B and this many S records in a zone data request.
inline constexpr int kLinesPerSide = 6;

// The request: GET of the path with the query "&type=T&pass=PASSWORD&data=DATA".
inline constexpr std::string_view kServicePath = "/s.php";
inline constexpr std::string_view kTypeKey = "type";
inline constexpr std::string_view kPassKey = "pass";
inline constexpr std::string_view kDataKey = "data";

// The value of the type key: a zone data request or a trade data report.
enum class RequestType : int { kZoneData = 1, kTradeData = 2 };

// The request type a type value names: exactly "1" or "2".
constexpr std::optional<RequestType> ReadRequestType(std::string_view value) {
  if (value == "1") return RequestType::kZoneData;
  if (value == "2") return RequestType::kTradeData;
  return std::nullopt;
}

// The two status answers: the whole answer text, case-sensitive.
inline constexpr std::string_view kUserNotFoundAnswer = "NF";
inline constexpr std::string_view kNotSupportedAnswer = "NS";

// ---- Query values ----

// A byte that a query value carries percent-encoded ("%XY", upper-case hex): a space, '&', '#',
// '+', '%' and every byte outside printable ASCII. Every other byte goes unchanged, the record
// separators ':' and '^' included.
constexpr bool IsPercentEncoded(unsigned char byte) {
  return byte == ' ' || byte == '&' || byte == '#' || byte == '+' || byte == '%' || byte < 0x20 ||
         byte > 0x7E;
}

// The length of `value` once encoded.
constexpr std::size_t PercentEncodedLength(std::string_view value) {
  std::size_t length = 0;
  for (const char c : value) length += IsPercentEncoded(static_cast<unsigned char>(c)) ? 3 : 1;
  return length;
}

// Writes `value` encoded, one character at a time through put(char).
template <class Put>
constexpr void PercentEncode(std::string_view value, Put&& put) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsPercentEncoded(byte)) {
      put('%');
      put(kHex[byte >> 4]);
      put(kHex[byte & 0x0F]);
    } else {
      put(c);
    }
  }
}

namespace detail {
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// Decodes one query value (or key) as the service reads it, writing the decoded bytes through
// put(char). "%XY" with two hex digits of either case is the byte XY; a byte that the encoding
// above leaves unchanged stands for itself. Anything else is not well formed: a '%' without two
// hex digits behind it, or a raw byte that a study always encodes ('+', a space, '#', a control
// or non-ASCII byte). Returns false then; put may have been called for the bytes before.
template <class Put>
constexpr bool PercentDecode(std::string_view encoded, Put&& put) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      if (encoded.size() - i < 3) return false;
      const int high = detail::HexValue(encoded[i + 1]);
      const int low = detail::HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return false;
      put(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (IsPercentEncoded(static_cast<unsigned char>(c))) {
      return false;
    } else {
      put(c);
    }
  }
  return true;
}

// ---- Records and fields ----

// A data text and an answer are records ended by ':'; a record is fields separated by '^'.
inline constexpr char kRecordSeparator = ':';
inline constexpr char kFieldSeparator = '^';

// Splits a text into its pieces: the maximal runs that hold no separator. Separators in a row
// count as one and separators at the start or the end are skipped, so no piece is empty, and an
// empty field does not hold its place (the fields behind it move forward). The last piece need
// not end with a separator.
class Splitter {
 public:
  constexpr Splitter(std::string_view text, char separator) : rest_(text), separator_(separator) {}

  // The next piece, or an empty view when there is none. The separator behind the piece is
  // already passed, so a caller may overwrite it (the study ends its pieces there in place).
  constexpr std::string_view Next() {
    std::size_t begin = 0;
    while (begin < rest_.size() && rest_[begin] == separator_) ++begin;
    std::size_t end = begin;
    while (end < rest_.size() && rest_[end] != separator_) ++end;
    const std::string_view piece(rest_.data() + begin, end - begin);
    const std::size_t passed = end < rest_.size() ? end + 1 : end;
    rest_ = std::string_view(rest_.data() + passed, rest_.size() - passed);
    return piece;
  }

 private:
  std::string_view rest_;
  char separator_;
};

// The positions of a zone record's fields, counted from 0 over its pieces. Position 3 carries
// nothing the study uses; positions from 7 on are ignored.
inline constexpr std::size_t kZoneSidePosition = 0;         // "B" buy, "S" sell
inline constexpr std::size_t kZoneFirstPricePosition = 1;   // decimal
inline constexpr std::size_t kZoneSecondPricePosition = 2;  // decimal
inline constexpr std::size_t kZoneCountPosition = 4;        // whole number
inline constexpr std::size_t kZoneTotalPosition = 5;        // whole number
inline constexpr std::size_t kZonePercentPosition = 6;      // whole number

// The texts of a zone record's fields; a field the record does not carry is empty. Reading the
// numbers (from the start of the field, a point as the decimal separator) is the reader's.
struct ZoneRecordFields {
  std::string_view side;
  std::string_view first_price;
  std::string_view second_price;
  std::string_view count;
  std::string_view total;
  std::string_view percent;
};

// The fields of one zone record (a text without ':').
constexpr ZoneRecordFields SplitZoneRecord(std::string_view record) {
  ZoneRecordFields fields;
  Splitter pieces(record, kFieldSeparator);
  for (std::size_t position = 0; position <= kZonePercentPosition; ++position) {
    const std::string_view piece = pieces.Next();
    if (piece.empty()) break;
    switch (position) {
      case kZoneSidePosition:
        fields.side = piece;
        break;
      case kZoneFirstPricePosition:
        fields.first_price = piece;
        break;
      case kZoneSecondPricePosition:
        fields.second_price = piece;
        break;
      case kZoneCountPosition:
        fields.count = piece;
        break;
      case kZoneTotalPosition:
        fields.total = piece;
        break;
      case kZonePercentPosition:
        fields.percent = piece;
        break;
      default:
        break;
    }
  }
  return fields;
}

}  // namespace corvane::protocol

#endif  // CORVANE_PROTOCOL_ZONE_PROTOCOL_H
