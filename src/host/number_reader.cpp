// number_reader.cpp - reads decimal and whole numbers from the start of a field: locale-free,
// correctly rounded (ties to even) for any length of input, no allocation. The decimal digits
// are converted by fast_float (header-only, exact); this file keeps the field rules around it.
#include "host/number_reader.h"

#include <fast_float/fast_float.h>

#include <cstring>
#include <limits>

namespace corvane {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// Exact powers of ten: every one up to 10^22 is a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual price: at most 19 digits with at most one point and no exponent, whose digits make a
// whole number w of at most 2^53. Then w and 10^k (k the digits after the point) are both exact
// doubles, and the one division w / 10^k is correctly rounded (ties to even) as the whole reading
// must be. Returns false, leaving `magnitude`, for anything else.
bool ReadShortDecimal(const char* p, double& magnitude) {
  constexpr int kMostDigits = 19;
  uint64_t whole = 0;
  int digits = 0;
  while (IsDigit(*p) && digits < kMostDigits) {
    whole = whole * 10 + static_cast<uint64_t>(*p++ - '0');
    ++digits;
  }
  int after_point = 0;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p) && digits < kMostDigits) {
      whole = whole * 10 + static_cast<uint64_t>(*p++ - '0');
      ++digits;
      ++after_point;
    }
  }
  if (IsDigit(*p) || *p == 'e' || *p == 'E' || whole > (uint64_t{1} << 53)) return false;
  const double exact = static_cast<double>(whole);
  magnitude = after_point == 0 ? exact : exact / kExactPowersOfTen[after_point];
  return true;
}

}  // namespace

double ReadDecimal(const char* field) {
  if (field == nullptr) return 0.0;
  const char* p = SkipSpace(field);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // A number starts with a digit, or with a point and a digit: a second sign, "inf", "nan" and
  // everything else read as no number (the "0" of a hexadecimal "0x" form is a number).
  if (!IsDigit(*p) && !(*p == '.' && IsDigit(p[1]))) return 0.0;
  double magnitude = 0.0;
  if (ReadShortDecimal(p, magnitude)) return negative ? -magnitude : magnitude;
  // The longest prefix: digits, a point and digits, and an exponent only when it has digits.
  // Too large a magnitude gives an infinity, too small a zero.
  fast_float::from_chars(p, p + std::strlen(p), magnitude, fast_float::chars_format::general);
  return negative ? -magnitude : magnitude;
}

int32_t ReadWholeNumber(const char* field) {
  if (field == nullptr) return 0;
  const char* p = SkipSpace(field);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The magnitude in 32 bits; one that does not fit is beyond both bounds.
  constexpr uint32_t kTenthOfMax = std::numeric_limits<uint32_t>::max() / 10;
  constexpr uint32_t kLastDigitOfMax = std::numeric_limits<uint32_t>::max() % 10;
  uint32_t magnitude = 0;
  while (IsDigit(*p) && magnitude < kTenthOfMax) magnitude = magnitude * 10 + (*p++ - '0');
  bool beyond = false;
  if (IsDigit(*p)) {
    const uint32_t digit = static_cast<uint32_t>(*p++ - '0');
    if (magnitude == kTenthOfMax && digit <= kLastDigitOfMax) {
      magnitude = magnitude * 10 + digit;
    } else {
      beyond = true;
    }
    while (IsDigit(*p)) {
      beyond = true;
      ++p;
    }
  }
  constexpr uint32_t kLowestMagnitude = uint32_t{1} << 31;
  if (negative) {
    return beyond || magnitude >= kLowestMagnitude ? std::numeric_limits<int32_t>::min()
                                                   : -static_cast<int32_t>(magnitude);
  }
  return beyond || magnitude > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(magnitude);
}

}  // namespace corvane
