// records.h - reading the data texts a study sends: the zone data text (B, S, P, M and V records)
// and the trade data text (T records), and writing prices as two-decimal texts.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_RECORDS_H
#define CORVANE_ZONED_RECORDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/zone_protocol.h"

namespace corvane::zoned {

// A version the service can be told to take instead of the study's protocol::kProtocolVersion
// (`serve --protocol-version`, to retire the studies that send it): 1 to 16 letters and digits.
bool IsProtocolVersion(std::string_view version);

// Longest instrument text kept.
inline constexpr std::size_t kMaxInstrumentLength = 128;

// Prices are kept as whole hundredths: 98.50 is 9850.
// Reads "-?DIGITS[.D[D]]" with at most 13 digits before the point; nothing else.
std::optional<std::int64_t> ParseHundredths(std::string_view text);
// Writes hundredths with two decimals: 9850 is "98.50", -5 is "-0.05".
std::string FormatHundredths(std::int64_t hundredths);

struct ZoneReport {
  std::string instrument;                   // the M record
  std::vector<std::int64_t> buy;            // B records: distinct, in the order sent, 0.00 left out
  std::vector<std::int64_t> sell;           // S records: the same
  std::optional<std::int64_t> chart_price;  // the P record; empty for "P^:"
};

enum class ZoneTextVerdict {
  kOk,                  // report holds what the text says
  kUnsupportedVersion,  // no V record, or one that is not "003": answered "NS"
  kMalformed,           // a record that cannot be read: answered with a 4xx, nothing stored
  kNoInstrument,        // an empty M record: answered with no zone, nothing stored
};

struct ZoneTextResult {
  ZoneTextVerdict verdict = ZoneTextVerdict::kMalformed;
  ZoneReport report;
};

// Reads a zone data text such as ":B^98.50:S^101.25:P^99.80:M^XYZ:V^003:". Records are split at
// ':' (empty records are skipped); each is TAG^VALUE, split at its first '^'. B and S carry a
// price (at most six of each), P a price or nothing, M the instrument (everything after its
// first '^', 1 to 128 bytes, no control byte), V the version, which must be `version`; P at most
// once, M and V exactly once.
ZoneTextResult ParseZoneDataText(std::string_view text,
                                 std::string_view version = protocol::kProtocolVersion);

struct OrderPart {
  std::int32_t index = 0;    // position 11
  std::int32_t integer = 0;  // position 12
  std::string text2;         // position 13
  std::string text1;         // position 14
};

// One fill as a T record carries it.
struct Fill {
  std::int32_t slot = 0;        // position 1: the number the acknowledgement echoes
  std::int32_t fill_index = 0;  // position 2
  std::int32_t integer1 = 0, integer2 = 0, integer3 = 0;  // positions 3 to 5
  std::string number1, number2, number3;  // positions 6 to 8, two-decimal texts as sent
  std::string fill_time, second_time;     // positions 9 and 10, 14 digits YYYYMMDDhhmmss
  std::optional<OrderPart> order;         // positions 11 to 14, when the record has them
  // What makes the fill the same fill when it is reported again: positions 2 to 10.
  std::string identity;
};

struct TradeRecord {
  std::string raw;                       // the record as it came, without its ':'
  std::optional<Fill> fill;              // set when the record could be read
  std::string problem;                   // why it could not, when fill is empty
  std::optional<std::int32_t> ack_slot;  // the slot to acknowledge, when one can be read
};

// Reads a trade data text: one record per ':'-separated piece (empty pieces skipped). A readable
// T record has 11 fields (it may end with an empty 12th, "...^:"), or 15 fields with the order
// part; empty fields keep their place. A record that cannot be read keeps its raw text, and its
// slot is read the way a study reads an answer's fields (empty fields dropped, the number at the
// start of the second field) so that it can still be acknowledged.
std::vector<TradeRecord> ParseTradeDataText(std::string_view text);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_RECORDS_H
