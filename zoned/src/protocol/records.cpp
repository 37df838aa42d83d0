// records.cpp - reading the zone data text and the trade data text of a study.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "protocol/records.h"

#include <algorithm>
#include <limits>

namespace corvane::zoned {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The empty text is refused explicitly because all_of is true for an empty range; callers rely on
// this to reject a missing number.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Splits at `separator`, keeping empty pieces.
std::vector<std::string_view> SplitKeepingEmpty(std::string_view text, char separator) {
  // A text with n separators gives n + 1 pieces: "T^^1" gives "T", "" and "1", and an empty text
  // gives one empty piece, so the result always has a front(). The pieces are views into `text`
  // and must not outlive it.
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// The value of a sign and a run of digits, when it fits 32 bits.
std::optional<std::int32_t> Int32FromDigits(bool negative, std::string_view digits) {
  if (!AllDigits(digits)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With leading zeros gone, the digit count bounds the value: ten digits are at most 9999999999,
  // which the 64-bit sum holds. Without this limit a long run of digits could overflow it before
  // the range check.
  if (digits.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  // The sign is applied before the range check, so -2147483648 is taken while 2147483648 is
  // refused.
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// "-?DIGITS" within 32 bits.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  // A lone "-" leaves no digits and is refused. A leading '+' or white space is refused too,
  // unlike in LeadingInt32.
  const bool negative = !text.empty() && text.front() == '-';
  return Int32FromDigits(negative, negative ? text.substr(1) : text);
}

// The whole number at the start of a field, as a study reads it: leading white space, a sign and
// digits; nothing when there are no digits or the number does not fit 32 bits.
std::optional<std::int32_t> LeadingInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // The sign is noted before the index steps over it. " -12abc" gives -12, while "- 12" gives
  // nothing because the digits must follow the sign directly.
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t end = i;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return Int32FromDigits(negative, text.substr(i, end - i));
}

// "-?DIGITS.DD", the two-decimal numbers of a T record.
bool IsTwoDecimalNumber(std::string_view text) {
  // Only the shape is checked, since the caller keeps these numbers as text. "-12.50" passes:
  // without its sign the point is at 2 and the size is 5. ".50", "12.5" and "12.500" fail.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || point == 0 || point > 30) return false;
  return AllDigits(text.substr(0, point)) && text.size() == point + 3 &&
         AllDigits(text.substr(point + 1));
}

// Checks nothing itself: the caller must pass digits only, and few enough to fit an int.
// IsDateTime14 passes at most four, already checked.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// 14 digits YYYYMMDDhhmmss naming a real calendar second.
bool IsDateTime14(std::string_view text) {
  if (text.size() != 14 || !AllDigits(text)) return false;
  const int year = Number(text.substr(0, 4));
  const int month = Number(text.substr(4, 2));
  const int day = Number(text.substr(6, 2));
  const int hour = Number(text.substr(8, 2));
  const int minute = Number(text.substr(10, 2));
  const int second = Number(text.substr(12, 2));
  // The month must be in range before it indexes kDays below.
  if (year < 1900 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not. So 20240229120000 passes, while 20230229120000 fails
  // because its day 29 exceeds 28. A leap second, 60, is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days && hour <= 23 && minute <= 59 && second <= 59;
}

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative,
    // below 0x20, and every non-ASCII name would count as holding a control byte.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

void AddDistinct(std::vector<std::int64_t>& prices, std::int64_t price) {
  if (price == 0) return;  // a line the study could not read reports 0.00
  // Keeps the order in which prices first appear. The linear search stays cheap because
  // ParseZoneDataText limits the records of each side.
  if (std::find(prices.begin(), prices.end(), price) == prices.end()) prices.push_back(price);
}

// Reads a T record whose fields were split with empty fields kept; a problem text when it cannot.
std::string ReadFill(const std::vector<std::string_view>& all_fields, Fill& fill) {
  // Works on a copy because the trailing empty field may be dropped. Field 0, the tag, has been
  // checked by the caller.
  std::vector<std::string_view> fields = all_fields;
  if (fields.size() == 12 && fields.back().empty()) fields.pop_back();  // "...^:" without order
  if (fields.size() != 11 && fields.size() != 15) {
    return "a T record has 11 or 15 fields, this one " + std::to_string(fields.size());
  }
  std::optional<std::int32_t> ints[5];
  for (int i = 0; i < 5; ++i) ints[i] = ParseInt32(fields[1 + i]);
  if (!ints[0] || !ints[1] || !ints[2] || !ints[3] || !ints[4]) return "a whole number field";
  if (*ints[0] < 0 || *ints[1] < 0) return "a negative slot or fill index";
  for (int i = 6; i <= 8; ++i) {
    if (!IsTwoDecimalNumber(fields[i])) return "a two-decimal number field";
  }
  if (!IsDateTime14(fields[9]) || !IsDateTime14(fields[10])) return "a date-time field";
  // `fill` is written from here on, but the order part can still be refused below, so its contents
  // count only when the returned text is empty.
  fill.slot = *ints[0];
  fill.fill_index = *ints[1];
  fill.integer1 = *ints[2];
  fill.integer2 = *ints[3];
  fill.integer3 = *ints[4];
  fill.number1 = std::string(fields[6]);
  fill.number2 = std::string(fields[7]);
  fill.number3 = std::string(fields[8]);
  fill.fill_time = std::string(fields[9]);
  fill.second_time = std::string(fields[10]);
  if (fields.size() == 15) {
    const std::optional<std::int32_t> order_index = ParseInt32(fields[11]);
    const std::optional<std::int32_t> order_integer = ParseInt32(fields[12]);
    // Only the two numbers of the order part are checked; its last two fields are taken over as
    // text.
    if (!order_index || !order_integer) return "an order number field";
    fill.order =
        OrderPart{*order_index, *order_integer, std::string(fields[13]), std::string(fields[14])};
  }
  // The identity joins fields 2 to 10 exactly as sent, from the fill index to the second time. The
  // slot in field 1 and the order part are left out, so the same fill reported in another slot, or
  // with its order added, keeps its identity. As raw text is joined, "7" and "07" give different
  // identities.
  fill.identity.clear();
  for (int i = 2; i <= 10; ++i) {
    if (i > 2) fill.identity.push_back('^');
    fill.identity.append(fields[i]);
  }
  return {};
}

}  // namespace

// Works in integers throughout, so no price is rounded: "98.5" becomes 98 * 100 + 5 * 10 = 9850.
// The sign is held apart until the end because the whole part of "-0.05" is 0 and could not carry
// it; the result is -5.
std::optional<std::int64_t> ParseHundredths(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Thirteen digits times 100 stay below 10^15, well inside 64 bits. The whole part is required,
  // so ".50" is refused.
  if (!AllDigits(whole) || whole.size() > 13) return std::nullopt;
  // A point must be followed by one or two digits: "98" is read, but "98." and "98.505" are not.
  if (point != std::string_view::npos &&
      (fraction.empty() || fraction.size() > 2 || !AllDigits(fraction))) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  // "5" after the point is 50 hundredths, "05" is 5.
  const std::int64_t tenths = fraction.empty() ? 0 : fraction[0] - '0';
  const std::int64_t hundredths = fraction.size() == 2 ? fraction[1] - '0' : 0;
  value = value * 100 + tenths * 10 + hundredths;
  return negative ? -value : value;
}

std::string FormatHundredths(std::int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Magnitudes stay far below the 64-bit limit: prices are read with at most 13 digits.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(hundredths)
                                           : static_cast<std::uint64_t>(hundredths);
  // The sign is written separately because the whole part may be 0: -5 gives "-0.05". Both
  // decimals are always written, so 9850 gives "98.50".
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 100);
  text.push_back('.');
  text.push_back(static_cast<char>('0' + magnitude % 100 / 10));
  text.push_back(static_cast<char>('0' + magnitude % 10));
  return text;
}

// Takes 1 to 16 ASCII letters or digits, so an accepted version cannot contain ':' or '^'. The
// explicit ranges keep the answer independent of the locale.
bool IsProtocolVersion(std::string_view version) {
  return !version.empty() && version.size() <= 16 &&
         std::all_of(version.begin(), version.end(), [](char c) {
           return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// Reads in two passes: the first collects the records, the second interprets them after the
// version has been judged. A text of another version is therefore reported as such even when its
// other records make no sense here.
ZoneTextResult ParseZoneDataText(std::string_view text, std::string_view version) {
  struct Record {
    char tag;
    std::string_view value;
  };
  std::vector<Record> records;
  records.reserve(16);  // six lines a side, P, M and V
  bool unreadable = false;
  protocol::Splitter pieces(text, protocol::kRecordSeparator);
  for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) {
    if (piece.size() < 2 || piece[1] != protocol::kFieldSeparator) {
      // Only remembered for now, because the version verdict takes precedence over a malformed
      // record.
      unreadable = true;
      continue;
    }
    records.push_back({piece[0], piece.substr(2)});
  }

  ZoneTextResult result;
  int versions = 0;
  bool other_version = false;
  for (const Record& record : records) {
    if (record.tag != 'V') continue;
    ++versions;
    if (record.value != version) other_version = true;
  }
  if (versions == 0 || other_version) {
    result.verdict = ZoneTextVerdict::kUnsupportedVersion;
    return result;
  }
  // Set in advance, so each early return below reports a malformed text. The report may then be
  // partly filled.
  result.verdict = ZoneTextVerdict::kMalformed;
  // Two V records that both carry the right version get this far and are malformed, not
  // unsupported.
  if (unreadable || versions != 1) return result;

  ZoneReport& report = result.report;
  report.buy.reserve(protocol::kLinesPerSide);
  report.sell.reserve(protocol::kLinesPerSide);
  int buy_records = 0, sell_records = 0, prices = 0, instruments = 0;
  for (const Record& record : records) {
    switch (record.tag) {
      case 'B':
      case 'S': {
        int& count = record.tag == 'B' ? buy_records : sell_records;
        const std::optional<std::int64_t> price = ParseHundredths(record.value);
        // Counts records, not the prices kept: AddDistinct may drop a zero or a repeat, yet that
        // record still uses up one of the side's kLinesPerSide places.
        if (!price || ++count > protocol::kLinesPerSide) return result;
        AddDistinct(record.tag == 'B' ? report.buy : report.sell, *price);
        break;
      }
      case 'P':
        if (++prices > 1) return result;
        // An empty P is accepted and leaves the chart price unset, but a second P is refused even
        // if the first was empty.
        if (!record.value.empty()) {
          report.chart_price = ParseHundredths(record.value);
          if (!report.chart_price) return result;
        }
        break;
      case 'M':
        if (++instruments > 1 || record.value.size() > kMaxInstrumentLength ||
            HasControlByte(record.value)) {
          return result;
        }
        report.instrument = std::string(record.value);
        break;
      case 'V':
        break;
      default:
        return result;
    }
  }
  // An M record is required even when it is empty: "M^" leads to kNoInstrument, a text without M
  // to kMalformed.
  if (instruments != 1) return result;
  result.verdict =
      report.instrument.empty() ? ZoneTextVerdict::kNoInstrument : ZoneTextVerdict::kOk;
  return result;
}

// Each piece read yields one record, in the order of the text. One that cannot be read is kept
// with its raw text and a problem instead of stopping the rest.
std::vector<TradeRecord> ParseTradeDataText(std::string_view text) {
  std::vector<TradeRecord> records;
  protocol::Splitter pieces(text, protocol::kRecordSeparator);
  for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) {
    TradeRecord record;
    record.raw = std::string(piece);
    const std::vector<std::string_view> fields =
        SplitKeepingEmpty(piece, protocol::kFieldSeparator);
    Fill fill;
    if (fields.front() != "T") {
      record.problem = "not a T record";
    } else {
      record.problem = ReadFill(fields, fill);
    }
    if (record.problem.empty()) {
      record.ack_slot = fill.slot;
      record.fill = std::move(fill);
    } else {
      // A refused record can still get its slot for the acknowledgement. LeadingInt32 is more
      // lenient than ReadFill here: "T^3x^1" is refused as a fill, yet gives slot 3. Without a T
      // tag or a leading number that fits, ack_slot gets no value.
      protocol::Splitter present(piece, protocol::kFieldSeparator);
      const std::string_view tag = present.Next();
      const std::string_view slot = present.Next();
      if (tag == "T" && !slot.empty()) record.ack_slot = LeadingInt32(slot);
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace corvane::zoned
