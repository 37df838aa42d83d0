// answer_numbers.cpp - reads the numbers of a zone answer's fields: the field rules around
// std::from_chars, which converts the digits (locale-free, correctly rounded).
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
#include "runner/picture/answer_numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace corvane::runner {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A field without its leading white space and its sign.
struct Unsigned {
  bool negative = false;
  std::string_view rest;
};

Unsigned TakeSign(std::string_view field) {
  size_t at = 0;
  while (at < field.size() && IsSpace(field[at])) ++at;
  Unsigned number;
  if (at < field.size() && (field[at] == '+' || field[at] == '-')) {
    number.negative = field[at] == '-';
    ++at;
  }
  number.rest = field.substr(at);
  return number;
}

// Whether a decimal that no double holds (digits, a point and digits, an exponent with digits)
// is too large for one rather than too small. The power of ten of its first digit other than 0
// decides: too large lies above 10^308, too small below 10^-323.
bool TooLarge(std::string_view number) {
  int64_t order = 0;  // the number is 0.D... times ten to this, D its first digit other than 0
  bool significant = false;
  size_t at = 0;
  for (; at < number.size() && IsDigit(number[at]); ++at) {
    significant = significant || number[at] != '0';
    if (significant) ++order;
  }
  if (at < number.size() && number[at] == '.') {
    for (++at; at < number.size() && IsDigit(number[at]) && !significant; ++at) {
      significant = number[at] != '0';
      if (!significant) --order;
    }
  }
  while (at < number.size() && number[at] != 'e' && number[at] != 'E') ++at;
  if (at < number.size()) ++at;
  const bool negative_exponent = at < number.size() && number[at] == '-';
  if (at < number.size() && (number[at] == '-' || number[at] == '+')) ++at;
  constexpr int64_t kExponentBound = int64_t{1} << 40;  // beyond any field's count of digits
  int64_t exponent = 0;
  for (; at < number.size(); ++at) {
    exponent = std::min(exponent * 10 + (number[at] - '0'), kExponentBound);
  }
  return order + (negative_exponent ? -exponent : exponent) > 0;
}

}  // namespace

double ReadDecimalField(std::string_view field) {
  const Unsigned number = TakeSign(field);
  const std::string_view rest = number.rest;
  // A number starts with a digit, or with a point and a digit.
  const bool starts = !rest.empty() &&
                      (IsDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1])));
  if (!starts) return 0.0;
  double magnitude = 0.0;
  const std::from_chars_result read = std::from_chars(rest.data(), rest.data() + rest.size(),
                                                      magnitude, std::chars_format::general);
  if (read.ec == std::errc::result_out_of_range) {
    const std::string_view digits(rest.data(), static_cast<size_t>(read.ptr - rest.data()));
    magnitude = TooLarge(digits) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return number.negative ? -magnitude : magnitude;
}

int32_t ReadWholeNumberField(std::string_view field) {
  const Unsigned number = TakeSign(field);
  // The digits' magnitude; no digit leaves it 0.
  uint32_t magnitude = 0;
  const std::from_chars_result read =
      std::from_chars(number.rest.data(), number.rest.data() + number.rest.size(), magnitude);
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
  if (read.ec == std::errc::result_out_of_range) {
    return static_cast<int32_t>(number.negative ? kLowest : kHighest);
  }
  const int64_t value = number.negative ? -static_cast<int64_t>(magnitude) : magnitude;
  return static_cast<int32_t>(std::clamp(value, kLowest, kHighest));
}

}  // namespace corvane::runner
