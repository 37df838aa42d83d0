// text_format.cpp - the study's printf-subset formatting engine: the same bytes on every platform,
// no locale, exact %f (the decimal digits of the binary value, correctly rounded), no allocation.
#include "host/text_format.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace corvane {
namespace {

// The longest text the engine produces; one character more is an error.
constexpr int64_t kMaxLength = 2147483646;

// Collects the formatted characters: writes what fits into the caller's block (leaving room for the
// terminating zero) and counts them all, saturating just above kMaxLength.
class Sink {
 public:
  Sink(char* out, size_t capacity) : out_(out), room_(capacity == 0 ? 0 : capacity - 1) {}

  void Put(char c) {
    Count(1);
    if (out_ != nullptr && written_ < room_) out_[written_++] = c;
  }

  void PutRun(const char* text, size_t n) {
    Count(n);
    const size_t fit = Fit(n);
    char* to = out_ + written_;
    if (fit <= kShortRun) {
      for (size_t i = 0; i < fit; ++i) to[i] = text[i];
    } else {
      std::memcpy(to, text, fit);
    }
    written_ += fit;
  }

  void PutRepeated(char c, int64_t n) {
    if (n <= 0) return;
    const size_t count = static_cast<size_t>(n);
    Count(count);
    const size_t fit = Fit(count);
    if (fit > 0) std::memset(out_ + written_, c, fit);
    written_ += fit;
  }

  int64_t Length() const { return length_; }

  void Terminate() {
    if (out_ != nullptr) out_[written_] = '\0';
  }

  void Clear() {
    written_ = 0;
    Terminate();
  }

 private:
  // Runs up to this long are copied character by character rather than by a call.
  static constexpr size_t kShortRun = 16;

  // In 32 bits: the count saturates at kMaxLength + 1, the largest 32-bit signed number.
  void Count(size_t n) {
    const uint32_t left = static_cast<uint32_t>(kMaxLength + 1) - length_;
    length_ =
        n >= left ? static_cast<uint32_t>(kMaxLength + 1) : length_ + static_cast<uint32_t>(n);
  }

  size_t Fit(size_t n) const {
    if (out_ == nullptr) return 0;
    const size_t left = room_ - written_;
    return n < left ? n : left;
  }

  char* out_;
  size_t room_;
  size_t written_ = 0;
  uint32_t length_ = 0;
};

enum class LengthModifier { kNone, kChar, kShort, kLong, kLongLong, kSize };

// One parsed conversion: its flags, width, precision, length modifier and letter.
struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  int64_t width = 0;
  int64_t precision = -1;  // -1: none given
  LengthModifier length = LengthModifier::kNone;
  char letter = 0;
};

// Writes one field: the sign (if any), `leading_zeros` zeros, `body` (n characters) and
// `trailing_zeros` zeros, padded to the width with spaces, or with zeros after the sign when
// `zero_pad` is set.
void EmitField(Sink& sink, const Conversion& conversion, bool zero_pad, char sign,
               int64_t leading_zeros, const char* body, size_t n, int64_t trailing_zeros = 0) {
  const int64_t total =
      (sign != 0 ? 1 : 0) + leading_zeros + static_cast<int64_t>(n) + trailing_zeros;
  const int64_t pad = conversion.width > total ? conversion.width - total : 0;
  if (!conversion.left && !zero_pad) sink.PutRepeated(' ', pad);
  if (sign != 0) sink.Put(sign);
  if (!conversion.left && zero_pad) sink.PutRepeated('0', pad);
  sink.PutRepeated('0', leading_zeros);
  sink.PutRun(body, n);
  sink.PutRepeated('0', trailing_zeros);
  if (conversion.left) sink.PutRepeated(' ', pad);
}

// --- Integers -----------------------------------------------------------------------------------

// Writes the digits of v in base `Base` ending just before `end`; returns their count. The type
// is the narrowest that holds the value, so that a 32-bit build does no 64-bit division for it.
template <unsigned Base, typename Unsigned>
size_t WriteDigitsBackwards(Unsigned v, const char* alphabet, char* end) {
  size_t n = 0;
  while (v != 0) {
    *--end = alphabet[v % Base];
    v /= Base;
    ++n;
  }
  return n;
}

template <unsigned Base>
size_t WriteDigitsBackwards(unsigned long long v, const char* alphabet, char* end) {
  return v <= UINT32_MAX ? WriteDigitsBackwards<Base>(static_cast<uint32_t>(v), alphabet, end)
                         : WriteDigitsBackwards<Base, unsigned long long>(v, alphabet, end);
}

void EmitInteger(Sink& sink, const Conversion& conversion, unsigned long long magnitude,
                 bool negative) {
  char digits[24];
  const bool hex = conversion.letter == 'x' || conversion.letter == 'X';
  const char* alphabet = conversion.letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char* const end = digits + sizeof digits;
  size_t n = hex ? WriteDigitsBackwards<16>(magnitude, alphabet, end)
                 : WriteDigitsBackwards<10>(magnitude, alphabet, end);
  if (n == 0 && conversion.precision != 0) {
    digits[sizeof digits - 1] = '0';
    n = 1;
  }
  const bool is_signed = conversion.letter == 'd' || conversion.letter == 'i';
  char sign = 0;
  if (negative) {
    sign = '-';
  } else if (is_signed && conversion.plus) {
    sign = '+';
  } else if (is_signed && conversion.space) {
    sign = ' ';
  }
  const int64_t count = static_cast<int64_t>(n);
  const int64_t zeros = conversion.precision > count ? conversion.precision - count : 0;
  // A precision turns the '0' flag off.
  EmitField(sink, conversion, conversion.zero && conversion.precision < 0, sign, zeros,
            digits + sizeof digits - n, n);
}

// --- Big integers for %f ------------------------------------------------------------------------

// A non-negative integer on 32-bit limbs, least significant first; `size` limbs are in use and the
// top one is not zero (size 0 is the value 0). 40 limbs hold 1280 bits: enough for the integer part
// of any double (up to 1024 bits) and for a fraction of up to 1074 bits times 10^9.
struct BigInt {
  static constexpr int kLimbs = 40;
  uint32_t limb[kLimbs];
  int size = 0;

  void Trim() {
    while (size > 0 && limb[size - 1] == 0) --size;
  }

  // The value v * 2^shift.
  void SetShifted(uint64_t v, int shift) {
    const int whole = shift / 32;
    const int bits = shift % 32;
    for (int i = 0; i < kLimbs; ++i) limb[i] = 0;
    const uint64_t low = v << bits;
    const uint64_t high = bits == 0 ? 0 : v >> (64 - bits);
    limb[whole] = static_cast<uint32_t>(low);
    limb[whole + 1] = static_cast<uint32_t>(low >> 32);
    if (whole + 2 < kLimbs) limb[whole + 2] = static_cast<uint32_t>(high);
    size = whole + 3 < kLimbs ? whole + 3 : kLimbs;
    Trim();
  }

  void MultiplySmall(uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const uint64_t product = static_cast<uint64_t>(limb[i]) * factor + carry;
      limb[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limb[size++] = static_cast<uint32_t>(carry);
  }

  // Divides by `divisor` in place and returns the remainder.
  uint32_t DivideSmall(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = size - 1; i >= 0; --i) {
      const uint64_t part = (remainder << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    Trim();
    return static_cast<uint32_t>(remainder);
  }

  bool Bit(int index) const {
    const int word = index / 32;
    return word < size && ((limb[word] >> (index % 32)) & 1u) != 0;
  }

  // Any bit below `index` set.
  bool AnyBitBelow(int index) const {
    const int word = index / 32;
    for (int i = 0; i < word && i < size; ++i) {
      if (limb[i] != 0) return true;
    }
    if (word < size && (limb[word] & ((1u << (index % 32)) - 1u)) != 0) return true;
    return false;
  }

  // Removes and returns the bits from `index` up (the caller knows they fit in 32 bits).
  uint32_t TakeBitsFrom(int index) {
    const int word = index / 32;
    const int bits = index % 32;
    uint64_t high = 0;
    for (int i = size - 1; i >= word; --i) high = (high << 32) | limb[i];
    const uint32_t taken = static_cast<uint32_t>(high >> bits);
    if (word < size) {
      limb[word] &= bits == 0 ? 0u : ((1u << bits) - 1u);
      size = word + 1;
    }
    Trim();
    return taken;
  }
};

constexpr uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};

// Writes the decimal digits of v (at least one) at `out`; returns their count.
int WriteDecimal(uint64_t v, char* out) {
  char reversed[20];
  char* const end = reversed + sizeof reversed;
  const int n = static_cast<int>(
      WriteDigitsBackwards<10>(static_cast<unsigned long long>(v), "0123456789", end));
  if (n == 0) {
    out[0] = '0';
    return 1;
  }
  std::memcpy(out, end - n, static_cast<size_t>(n));
  return n;
}

// Writes exactly `count` decimal digits of v, with leading zeros.
void WriteFixedDigits(uint32_t v, int count, char* out) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// --- %f -----------------------------------------------------------------------------------------

// The common case of %f in 64-bit integers: a value with fewer than 64 fraction bits (at least
// 2^-11 or so) whose fraction times 10^precision fits 64 bits (precision up to 9, and up to 3 for
// every such value). Gives the same digits and rounding as the general conversion below; false
// when the value is not such a case.
bool EmitShortFraction(Sink& sink, const Conversion& conversion, char sign, uint64_t mantissa,
                       int binary_exponent, int64_t precision) {
  if (binary_exponent >= 0 || binary_exponent <= -64 || precision > 9) return false;
  const int fraction_bits = -binary_exponent;
  const uint64_t mask = (uint64_t{1} << fraction_bits) - 1;
  const uint64_t rest = mantissa & mask;
  const uint32_t scale = kPowersOfTen[precision];
  if (rest > UINT64_MAX / scale) return false;
  uint64_t whole = mantissa >> fraction_bits;
  const uint64_t scaled = rest * scale;
  uint32_t fraction = static_cast<uint32_t>(scaled >> fraction_bits);
  const uint64_t remainder = scaled & mask;
  const uint64_t half = uint64_t{1} << (fraction_bits - 1);
  // Above one half rounds up, exactly one half rounds to the even last digit.
  const bool odd = ((precision > 0 ? fraction : static_cast<uint32_t>(whole)) & 1u) != 0;
  if (remainder > half || (remainder == half && odd)) {
    if (precision > 0 && ++fraction == scale) fraction = 0;
    if (precision == 0 || fraction == 0) ++whole;
  }
  char body[20 + 1 + 9];
  int n = WriteDecimal(whole, body);
  if (precision > 0) {
    body[n++] = '.';
    WriteFixedDigits(fraction, static_cast<int>(precision), body + n);
    n += static_cast<int>(precision);
  }
  EmitField(sink, conversion, conversion.zero, sign, 0, body, static_cast<size_t>(n));
  return true;
}

// Room for a carry digit, the up to 309 digits of the integer part and the at most 1074 digits of a
// fraction of a double.
constexpr int kDigitRoom = 1 + 309 + 1074 + 16;

void EmitFloat(Sink& sink, const Conversion& conversion, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent_field = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction_field = bits & ((uint64_t{1} << 52) - 1);

  char sign = 0;
  if (negative) {
    sign = '-';
  } else if (conversion.plus) {
    sign = '+';
  } else if (conversion.space) {
    sign = ' ';
  }

  if (exponent_field == 0x7FF) {
    // inf and nan are padded with spaces.
    EmitField(sink, conversion, false, sign, 0, fraction_field == 0 ? "inf" : "nan", 3);
    return;
  }

  const int64_t precision = conversion.precision < 0 ? 6 : conversion.precision;
  uint64_t mantissa = fraction_field;
  int binary_exponent = -1074;  // value = mantissa * 2^binary_exponent
  if (exponent_field != 0) {
    mantissa |= uint64_t{1} << 52;
    binary_exponent = exponent_field - 1075;
  }

  if (EmitShortFraction(sink, conversion, sign, mantissa, binary_exponent, precision)) return;

  char digits[kDigitRoom];
  digits[0] = '0';  // room for a carry out of the first digit
  int integer_digits = 0;
  int fraction_digits = 0;  // generated; the rest up to the precision are zeros
  BigInt fraction;          // the fraction is fraction / 2^fraction_bits
  int fraction_bits = 0;

  if (binary_exponent >= 0) {
    // The value is an integer: convert it in groups of nine digits.
    BigInt integer;
    integer.SetShifted(mantissa, binary_exponent);
    uint32_t groups[40];
    int group_count = 0;
    while (integer.size > 0) groups[group_count++] = integer.DivideSmall(1000000000u);
    if (group_count == 0) groups[group_count++] = 0;
    integer_digits = WriteDecimal(groups[group_count - 1], digits + 1);
    for (int g = group_count - 2; g >= 0; --g) {
      WriteFixedDigits(groups[g], 9, digits + 1 + integer_digits);
      integer_digits += 9;
    }
  } else {
    fraction_bits = -binary_exponent;
    const uint64_t integer = fraction_bits < 64 ? mantissa >> fraction_bits : 0;
    const uint64_t rest =
        fraction_bits < 64 ? mantissa & ((uint64_t{1} << fraction_bits) - 1) : mantissa;
    integer_digits = WriteDecimal(integer, digits + 1);
    fraction.SetShifted(rest, 0);
    // The fraction digits: multiply by 10^r and take the part above the binary point.
    while (fraction.size > 0 && fraction_digits < precision) {
      const int64_t wanted = precision - fraction_digits;
      const int r = wanted < 9 ? static_cast<int>(wanted) : 9;
      fraction.MultiplySmall(kPowersOfTen[r]);
      const uint32_t group = fraction.TakeBitsFrom(fraction_bits);
      WriteFixedDigits(group, r, digits + 1 + integer_digits + fraction_digits);
      fraction_digits += r;
    }
    // What remains decides the rounding: above one half rounds up, exactly one half rounds to
    // the even digit.
    if (fraction.size > 0 && fraction.Bit(fraction_bits - 1)) {
      const int last = integer_digits + fraction_digits;  // index of the last digit written
      const bool tie = !fraction.AnyBitBelow(fraction_bits - 1);
      const bool odd = ((digits[last] - '0') & 1) != 0;
      if (!tie || odd) {
        int i = last;
        while (digits[i] == '9') digits[i--] = '0';
        ++digits[i];
      }
    }
  }

  const char* start = digits + 1;
  if (digits[0] != '0') {  // the rounding carried into a new first digit
    start = digits;
    ++integer_digits;
  }
  const int64_t zeros_after = precision - fraction_digits;
  if (precision == 0) {
    EmitField(sink, conversion, conversion.zero, sign, 0, start,
              static_cast<size_t>(integer_digits));
    return;
  }
  // The integer digits, the point, the generated fraction digits, then zeros to the precision.
  char body[kDigitRoom + 1];
  std::memcpy(body, start, static_cast<size_t>(integer_digits));
  body[integer_digits] = '.';
  std::memcpy(body + integer_digits + 1, start + integer_digits,
              static_cast<size_t>(fraction_digits));
  EmitField(sink, conversion, conversion.zero, sign, 0, body,
            static_cast<size_t>(integer_digits + 1 + fraction_digits), zeros_after);
}

// --- Parsing ------------------------------------------------------------------------------------

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of digits, saturating above kMaxLength.
int64_t ReadCount(const char*& p) {
  int64_t n = 0;
  while (IsDigit(*p)) {
    n = n * 10 + (*p - '0');
    if (n > kMaxLength) n = kMaxLength + 1;
    ++p;
  }
  return n;
}

// Parses the conversion after a '%' (p points behind it) and formats its argument. Returns false
// on a format error.
bool Convert(Sink& sink, const char*& p, va_list* args) {
  Conversion conversion;
  const bool bare = *p == '%';
  for (;; ++p) {
    if (*p == '-') {
      conversion.left = true;
    } else if (*p == '+') {
      conversion.plus = true;
    } else if (*p == ' ') {
      conversion.space = true;
    } else if (*p == '0') {
      conversion.zero = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    const int w = va_arg(*args, int);
    if (w < 0) {
      conversion.left = true;
      conversion.width = -static_cast<int64_t>(w);
    } else {
      conversion.width = w;
    }
    ++p;
  } else {
    conversion.width = ReadCount(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      const int q = va_arg(*args, int);
      conversion.precision = q < 0 ? -1 : q;
      ++p;
    } else {
      conversion.precision = ReadCount(p);
    }
  }
  if (p[0] == 'h' && p[1] == 'h') {
    conversion.length = LengthModifier::kChar;
    p += 2;
  } else if (p[0] == 'h') {
    conversion.length = LengthModifier::kShort;
    p += 1;
  } else if (p[0] == 'l' && p[1] == 'l') {
    conversion.length = LengthModifier::kLongLong;
    p += 2;
  } else if (p[0] == 'l') {
    conversion.length = LengthModifier::kLong;
    p += 1;
  } else if (p[0] == 'z') {
    conversion.length = LengthModifier::kSize;
    p += 1;
  }
  conversion.letter = *p;
  if (conversion.letter == '\0') return false;
  ++p;

  switch (conversion.letter) {
    case '%':
      // Only the bare "%%" is a percent sign.
      if (!bare) return false;
      sink.Put('%');
      return true;
    case 'd':
    case 'i': {
      long long v = 0;
      switch (conversion.length) {
        case LengthModifier::kNone:
          v = va_arg(*args, int);
          break;
        case LengthModifier::kChar:
          v = static_cast<signed char>(va_arg(*args, int));
          break;
        case LengthModifier::kShort:
          v = static_cast<short>(va_arg(*args, int));
          break;
        case LengthModifier::kLong:
          v = va_arg(*args, long);
          break;
        case LengthModifier::kLongLong:
          v = va_arg(*args, long long);
          break;
        case LengthModifier::kSize:
          v = va_arg(*args, std::make_signed_t<size_t>);
          break;
      }
      const unsigned long long magnitude =
          v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      EmitInteger(sink, conversion, magnitude, v < 0);
      return true;
    }
    case 'u':
    case 'x':
    case 'X': {
      unsigned long long v = 0;
      switch (conversion.length) {
        case LengthModifier::kNone:
          v = va_arg(*args, unsigned);
          break;
        case LengthModifier::kChar:
          v = static_cast<unsigned char>(va_arg(*args, unsigned));
          break;
        case LengthModifier::kShort:
          v = static_cast<unsigned short>(va_arg(*args, unsigned));
          break;
        case LengthModifier::kLong:
          v = va_arg(*args, unsigned long);
          break;
        case LengthModifier::kLongLong:
          v = va_arg(*args, unsigned long long);
          break;
        case LengthModifier::kSize:
          v = va_arg(*args, size_t);
          break;
      }
      EmitInteger(sink, conversion, v, false);
      return true;
    }
    case 'c': {
      if (conversion.length != LengthModifier::kNone) return false;
      const char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
      EmitField(sink, conversion, false, 0, 0, &c, 1);
      return true;
    }
    case 's': {
      if (conversion.length != LengthModifier::kNone) return false;
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) text = "(null)";
      // Never read past the precision: the text need not be terminated within it.
      size_t n = 0;
      if (conversion.precision < 0) {
        n = std::strlen(text);
      } else {
        while (static_cast<int64_t>(n) < conversion.precision && text[n] != '\0') ++n;
      }
      EmitField(sink, conversion, false, 0, 0, text, n);
      return true;
    }
    case 'f': {
      if (conversion.length != LengthModifier::kNone &&
          conversion.length != LengthModifier::kLong) {
        return false;
      }
      EmitFloat(sink, conversion, va_arg(*args, double));
      return true;
    }
    default:
      return false;
  }
}

// %d without flags, width or precision: the sign of a negative value and the digits.
void EmitPlainInteger(Sink& sink, int value) {
  char digits[24];  // as many as any run that is copied without a call
  char* const end = digits + sizeof digits;
  const uint32_t magnitude =
      value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  size_t n = WriteDigitsBackwards<10>(magnitude, "0123456789", end);
  if (n == 0) {
    end[-1] = '0';
    n = 1;
  }
  if (value < 0) sink.Put('-');
  sink.PutRun(end - n, n);
}

}  // namespace

int32_t FormatV(char* out, size_t capacity, const char* format, va_list args) {
  Sink sink(capacity == 0 ? nullptr : out, out == nullptr ? 0 : capacity);
  if (format == nullptr) {
    sink.Terminate();
    return -1;
  }
  va_list own;
  va_copy(own, args);
  bool ok = true;
  const char* p = format;
  while (ok && *p != '\0') {
    if (*p != '%') {
      const char* run = p;
      while (*p != '\0' && *p != '%') ++p;
      sink.PutRun(run, static_cast<size_t>(p - run));
      continue;
    }
    ++p;
    // The plain conversions, without flags, width, precision or length, directly.
    switch (*p) {
      case 'd':
      case 'i':
        ++p;
        EmitPlainInteger(sink, va_arg(own, int));
        continue;
      case 's': {
        ++p;
        const char* text = va_arg(own, const char*);
        if (text == nullptr) text = "(null)";
        sink.PutRun(text, std::strlen(text));
        continue;
      }
      case '%':
        ++p;
        sink.Put('%');
        continue;
      default:
        ok = Convert(sink, p, &own);
        break;
    }
  }
  va_end(own);
  if (!ok || sink.Length() > kMaxLength) {
    sink.Clear();
    return -1;
  }
  sink.Terminate();
  return static_cast<int32_t>(sink.Length());
}

int32_t Format(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace corvane
