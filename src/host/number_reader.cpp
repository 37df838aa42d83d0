// number_reader.cpp - reads decimal and whole numbers from the start of a field: locale-free,
// correctly rounded (ties to even) for any length of input, bounded work, no allocation.
#include "host/number_reader.h"

#include <bit>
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

// Significant digits kept from the text. Every midpoint between two neighbouring doubles has at
// most 768 significant digits, so a number cut after 800 digits and marked by one more non-zero
// digit rounds as the full number does.
constexpr int kKeptDigits = 800;

// Decimal exponents (of the first significant digit) beyond which the value is certainly an
// infinity (10^310 > DBL_MAX) or certainly rounds to zero (10^-325 is below half the smallest
// subnormal, 2^-1075).
constexpr int64_t kLargestLead = 309;
constexpr int64_t kSmallestLead = -325;

// A non-negative integer on 32-bit limbs, least significant first; `size` limbs are in use and the
// top one is not zero. 128 limbs (4096 bits) hold 10^1126 shifted left by 64 bits, the largest
// number the conversion meets.
struct BigInt {
  static constexpr int kLimbs = 128;
  uint32_t limb[kLimbs];
  int size = 0;

  void Set(uint32_t v) {
    limb[0] = v;
    size = v != 0 ? 1 : 0;
  }

  // this = this * factor + addend.
  void MultiplyAdd(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (int i = 0; i < size; ++i) {
      const uint64_t product = static_cast<uint64_t>(limb[i]) * factor + carry;
      limb[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0 && size < kLimbs) limb[size++] = static_cast<uint32_t>(carry);
  }

  int BitLength() const {
    if (size == 0) return 0;
    return 32 * (size - 1) + static_cast<int>(std::bit_width(limb[size - 1]));
  }

  void ShiftLeft(int bits) {
    if (size == 0 || bits == 0) return;
    const int whole = bits / 32;
    const int part = bits % 32;
    int new_size = size + whole + 1;
    if (new_size > kLimbs) new_size = kLimbs;
    for (int i = new_size - 1; i >= 0; --i) {
      const int from = i - whole;
      uint32_t v = 0;
      if (from >= 0 && from < size) v = limb[from] << part;
      if (part != 0 && from - 1 >= 0 && from - 1 < size) v |= limb[from - 1] >> (32 - part);
      limb[i] = v;
    }
    size = new_size;
    Trim();
  }

  void Trim() {
    while (size > 0 && limb[size - 1] == 0) --size;
  }
};

// The quotient of numerator / denominator, which the caller has scaled to lie below 2^64 (long
// division on 32-bit digits, Knuth's algorithm D); *inexact tells whether a remainder is left.
// Both operands are destroyed.
uint64_t DivideToWord(BigInt& numerator, BigInt& denominator, bool* inexact) {
  // Normalize: the top bit of the divisor set, the dividend shifted alike.
  const int normalize = std::countl_zero(denominator.limb[denominator.size - 1]);
  denominator.ShiftLeft(normalize);
  numerator.ShiftLeft(normalize);
  const int n = denominator.size;
  const uint32_t* v = denominator.limb;
  uint32_t* u = numerator.limb;
  for (int i = numerator.size; i < n + 2; ++i) u[i] = 0;
  constexpr uint64_t kBase = uint64_t{1} << 32;
  uint64_t digits[2] = {0, 0};
  for (int j = 1; j >= 0; --j) {
    const uint64_t top = (static_cast<uint64_t>(u[j + n]) << 32) | u[j + n - 1];
    uint64_t estimate = top / v[n - 1];
    uint64_t rest = top % v[n - 1];
    while (estimate >= kBase || (n >= 2 && estimate * v[n - 2] > ((rest << 32) | u[j + n - 2]))) {
      --estimate;
      rest += v[n - 1];
      if (rest >= kBase) break;
    }
    // u[j .. j+n] -= estimate * v
    int64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t product = estimate * v[i];
      const int64_t t =
          static_cast<int64_t>(u[i + j]) - borrow - static_cast<int64_t>(product & 0xFFFFFFFFu);
      u[i + j] = static_cast<uint32_t>(t);
      borrow = static_cast<int64_t>(product >> 32) - (t >> 32);
    }
    const int64_t t = static_cast<int64_t>(u[j + n]) - borrow;
    u[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      // The estimate was one too large: add the divisor back.
      --estimate;
      uint64_t carry = 0;
      for (int i = 0; i < n; ++i) {
        const uint64_t sum = static_cast<uint64_t>(u[i + j]) + v[i] + carry;
        u[i + j] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
      }
      u[j + n] = static_cast<uint32_t>(u[j + n] + carry);
    }
    digits[j] = estimate;
  }
  bool remainder = false;
  for (int i = 0; i < n; ++i) remainder = remainder || u[i] != 0;
  *inexact = remainder;
  return (digits[1] << 32) | digits[0];
}

constexpr uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};

// n = n * 10^exponent.
void MultiplyByPowerOfTen(BigInt& n, int64_t exponent) {
  for (; exponent >= 9; exponent -= 9) n.MultiplyAdd(1000000000u, 0);
  if (exponent > 0) n.MultiplyAdd(kPowersOfTen[exponent], 0);
}

// The double with the given sign nearest to (digits as an integer) * 10^exponent, where digits
// holds count significant digits, the first not zero.
double Convert(bool negative, const char* digits, int count, int64_t exponent) {
  BigInt numerator;
  BigInt denominator;
  numerator.Set(0);
  for (int i = 0; i < count;) {
    const int group = count - i < 9 ? count - i : 9;
    uint32_t v = 0;
    for (int j = 0; j < group; ++j) v = v * 10 + static_cast<uint32_t>(digits[i + j] - '0');
    numerator.MultiplyAdd(kPowersOfTen[group], v);
    i += group;
  }
  denominator.Set(1);
  if (exponent >= 0) {
    MultiplyByPowerOfTen(numerator, exponent);
  } else {
    MultiplyByPowerOfTen(denominator, -exponent);
  }

  // Scale by 2^shift so that the quotient lies in [2^62, 2^64).
  const int shift = 63 - (numerator.BitLength() - denominator.BitLength());
  if (shift > 0) {
    numerator.ShiftLeft(shift);
  } else if (shift < 0) {
    denominator.ShiftLeft(-shift);
  }
  bool inexact = false;
  const uint64_t quotient = DivideToWord(numerator, denominator, &inexact);

  // value = (quotient + a fraction, non-zero when inexact) * 2^-shift.
  const int length = static_cast<int>(std::bit_width(quotient));
  int binary_exponent = length - 1 - shift;  // of the leading bit
  uint64_t bits = negative ? uint64_t{1} << 63 : 0;
  const double infinity = std::numeric_limits<double>::infinity();
  if (binary_exponent > 1023) return negative ? -infinity : infinity;

  // Bits to keep: 53 for a normal number, fewer for a subnormal.
  int keep = 53;
  if (binary_exponent < -1022) keep = 53 - (-1022 - binary_exponent);
  const int drop = length - keep;
  uint64_t kept = 0;
  bool round_up = false;
  if (drop >= 65) {
    kept = 0;  // below half the smallest subnormal
  } else if (drop == 64) {
    kept = 0;  // every bit dropped: only more than half the smallest subnormal rounds up
    const uint64_t half = uint64_t{1} << 63;
    round_up = quotient > half || (quotient == half && inexact);
  } else {
    kept = quotient >> drop;
    const uint64_t rest = quotient & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    round_up = rest > half || (rest == half && (inexact || (kept & 1) != 0));
  }
  if (round_up) ++kept;

  if (keep < 53) {
    // Subnormal (or zero); a carry into bit 52 makes the smallest normal, which has the same
    // encoding.
    return std::bit_cast<double>(bits | kept);
  }
  if (kept == uint64_t{1} << 53) {
    kept >>= 1;
    ++binary_exponent;
    if (binary_exponent > 1023) return negative ? -infinity : infinity;
  }
  bits |= static_cast<uint64_t>(binary_exponent + 1023) << 52;
  bits |= kept & ((uint64_t{1} << 52) - 1);
  return std::bit_cast<double>(bits);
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

  // The significant digits (leading zeros skipped) and the position of the point: the value is
  // 0.d1d2d3... * 10^point.
  char digits[kKeptDigits + 1];
  int count = 0;
  bool dropped_nonzero = false;  // a non-zero digit beyond the kept ones
  int64_t point = 0;
  bool any_digit = false;
  auto take = [&](char c) {
    if (count < kKeptDigits) {
      digits[count++] = c;
    } else if (c != '0') {
      dropped_nonzero = true;
    }
  };
  for (; IsDigit(*p); ++p) {
    any_digit = true;
    if (count == 0 && *p == '0') continue;
    ++point;
    take(*p);
  }
  if (*p == '.') {
    const char* q = p + 1;
    for (; IsDigit(*q); ++q) {
      any_digit = true;
      if (count == 0 && *q == '0') {
        --point;
        continue;
      }
      take(*q);
    }
    if (any_digit) p = q;
  }
  if (!any_digit) return 0.0;

  // The exponent, clamped far beyond anything that still matters.
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (*q == '+' || *q == '-') {
      exponent_negative = *q == '-';
      ++q;
    }
    if (IsDigit(*q)) {
      for (; IsDigit(*q); ++q) {
        if (exponent < 1000000000) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
  }

  const double zero = negative ? -0.0 : 0.0;
  if (count == 0) return zero;
  const int64_t lead = point + exponent - 1;  // decimal exponent of the first digit
  if (lead > kLargestLead) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lead < kSmallestLead) return zero;
  if (dropped_nonzero) {
    digits[count++] = '1';
  } else {
    while (digits[count - 1] == '0') --count;
  }
  return Convert(negative, digits, count, point + exponent - count);
}

int32_t ReadWholeNumber(const char* field) {
  if (field == nullptr) return 0;
  const char* p = SkipSpace(field);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  constexpr int64_t kBeyond = int64_t{1} << 32;  // any magnitude past the 32-bit range
  int64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kBeyond) magnitude = kBeyond;
  }
  if (negative) {
    return magnitude > int64_t{1} << 31 ? std::numeric_limits<int32_t>::min()
                                        : static_cast<int32_t>(-magnitude);
  }
  return magnitude > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(magnitude);
}

}  // namespace corvane
