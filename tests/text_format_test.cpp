// Tests of the formatting engine: conversions, flags and exact %f compared with glibc, the comma
// locale, truncation to the capacity, the length limit and format errors.
#include "host/text_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane {
namespace {

// Calls the engine without the compiler's format check, so that bad formats can be tried.
int32_t Call(char* out, size_t capacity, const char* format, ...) {
  // The variable arguments go straight on as a va_list, and the engine's return value comes back
  // unchanged, so tests can look at truncation and at -1 directly.
  va_list args;
  va_start(args, format);
  const int32_t n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

// The engine's text: measured with no block, then written into a block of exactly that size.
// A format error gives "<error>".
std::string OursV(const char* format, va_list args) {
  // The measuring pass works on a copy because a va_list cannot be read again once another
  // function has consumed it, and the writing pass still needs args.
  va_list measure;
  va_copy(measure, args);
  const int32_t n = FormatV(nullptr, 0, format, measure);
  va_end(measure);
  // Leaving here keeps a negative count from being converted to a huge size for the block.
  if (n < 0) return "<error>";
  // The block is filled with '#', so the check for '\0' at position n passes because the engine
  // wrote the terminator and not because the string was zeroed.
  std::string text(static_cast<size_t>(n) + 1, '#');
  const int32_t written = FormatV(text.data(), text.size(), format, args);
  EXPECT_EQ(written, n) << "format " << format;
  EXPECT_EQ(text[static_cast<size_t>(n)], '\0') << "format " << format;
  // The terminator is cut off, so the result compares by its n characters, embedded zeros
  // included.
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string Ours(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = OursV(format, args);
  va_end(args);
  return text;
}

// glibc's text for the same format (the tests run in the "C" locale).
std::string Glibc(const char* format, ...) {
  // This follows the same two passes as OursV but has no branch for a negative count, so it must
  // be given formats that glibc accepts.
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(static_cast<size_t>(n) + 1, '#');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// The got text is computed while the table is being built, so every engine call of a table has run
// before its first comparison.
struct Case {
  const char* want;
  std::string got;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // A mismatch does not end the loop, so one run reports all wrong cases, each by its index in
    // the table.
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i << ": want \"" << cases[i].want << '"';
  }
}

// The expected texts are written out by hand, which pins the engine's output without relying on
// glibc.
TEST(TextFormat, FixedCases) {
  // These bits are the smallest normal float, about 1.18e-38, which must print as 0.00 rather than
  // in some special form.
  const float reset_price = std::bit_cast<float>(uint32_t{0x00800000});
  // In the row of short integers each value is cut to its type: 200 becomes 200 - 256 = -56, 300
  // becomes 44, 65535 becomes -1 and 70000 becomes 70000 - 65536 = 4464. In the row of zero
  // padding, a precision switches the '0' flag off, so %05.3d of 7 gives "  007", and a zero value
  // with precision 0 prints no digits, leaving just the sign if '+' asks for one.
  ExpectCases({
      {"plain text", Ours("plain text")},
      {"", Ours("")},
      {"60%[12/20]", Ours("%d%%[%d/%d]", 60, 12, 20)},
      {"B^98.30:", Ours("B^%.2f:", static_cast<double>(98.3f))},
      {"0.00", Ours("%.2f", static_cast<double>(reset_price))},
      {"-1.50", Ours("%.2f", -1.5)},
      {"99.80", Ours("%.2f", static_cast<double>(99.8f))},
      {"1.000000", Ours("%f", 1.0)},
      {"1.000000", Ours("%lf", 1.0)},
      // Ties (exactly representable halves) go to the even digit; anything else to the nearest.
      {"0.12 0.38 0.62 0.88", Ours("%.2f %.2f %.2f %.2f", 0.125, 0.375, 0.625, 0.875)},
      {"0 2 2 4 -2", Ours("%.0f %.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, 3.5, -2.5)},
      {"1.01 1.00", Ours("%.2f %.2f", 1.005000000000001, 1.005)},  // 1.005 is below the tie
      {"10.00 100 -1.0", Ours("%.2f %.0f %.1f", 9.999, 99.5, -0.96)},
      {"-0.00 0.00 -0", Ours("%.2f %.2f %.0f", -0.0, 0.0, -0.4)},
      {"nan -nan inf -inf", Ours("%f %f %f %f", NAN, -NAN, INFINITY, -INFINITY)},
      {"[  nan][+inf ][ inf]", Ours("[%05.2f][%-+5f][% f]", NAN, INFINITY, INFINITY)},
      {"[-001.500][+1.5    ][ 2][   -0.1]",
       Ours("[%08.3f][%-+8.1f][% .0f][%7.1f]", -1.5, 1.5, 2.0, -0.05)},
      {"0.10000000000000000555", Ours("%.20f", 0.1)},
      {"0.1000000000000000055511151231257827021181583404541015625000", Ours("%.58f", 0.1)},
      // Integers of every length.
      {"-2147483648 2147483647 4294967295", Ours("%d %i %u", INT_MIN, INT_MAX, UINT_MAX)},
      {"-9223372036854775808 18446744073709551615", Ours("%lld %llu", LLONG_MIN, ULLONG_MAX)},
      {"-56 44 -1 4464", Ours("%hhd %hhu %hd %hu", 200, 300, 65535, 70000)},
      {"ff FF 7fffffff 0", Ours("%x %X %x %x", 255u, 255u, 0x7FFFFFFFu, 0u)},
      {"ffffffffffffffff", Ours("%llx", ULLONG_MAX)},
      {"[+5][ 5][-5][+0]", Ours("[%+d][% d][% d][%+i]", 5, 5, -5, 0)},
      {"[5][a]", Ours("[%+u][% x]", 5u, 10u)},  // '+' and ' ' only sign signed conversions
      {"[-0042][  007][  007][][+][0042]",
       Ours("[%05d][%5.3d][%05.3d][%.0d][%+.0d][%.4d]", -42, 7, 7, 0, 0, 42)},
      {"[42   ][   42][42   ]", Ours("[%-5d][%5d][%-05d]", 42, 42, 42)},
      // '*' width and precision; a negative width left-justifies, a negative precision is none.
      {"[  7][7  ][3.14][1.250000]",
       Ours("[%*d][%*d][%.*f][%.*f]", 3, 7, -3, 7, 2, 3.14159, -2, 1.25)},
      {"[  ab][ab  ][a][   (null)][(nu]",
       Ours("[%4s][%-4s][%.1s][%9s][%.3s]", "ab", "ab", "abc", static_cast<const char*>(nullptr),
            static_cast<const char*>(nullptr))},
      {"[    a][a  ][   ab][Z]", Ours("[%05c][%-3c][%05s][%.0c]", 'a', 'a', "ab", 'Z')},
  });
  // z follows the width of size_t.
  EXPECT_EQ(Ours("%zu %zd", SIZE_MAX, static_cast<std::make_signed_t<size_t>>(-3)),
            std::to_string(SIZE_MAX) + " -3");
  // %c writes any byte, a zero included; the length counts it.
  char out[8];
  ASSERT_EQ(Call(out, sizeof out, "a%cb", 0), 3);
  // Four bytes are compared to cover the terminator too; a string comparison would stop at the
  // zero in the middle.
  EXPECT_EQ(std::memcmp(out, "a\0b\0", 4), 0);
}

TEST(TextFormat, StringPrecisionReadsNoFurther) {
  const char unterminated[3] = {'x', 'y', 'z'};  // the sanitizer catches a read past it
  // Precision 3 equals the array's length, so the engine may read all of it but must not go on to
  // look for a terminator.
  EXPECT_EQ(Ours("%.3s|%.2s|%.0s", unterminated, unterminated, unterminated), "xyz|xy|");
}

TEST(TextFormat, IntegersMatchGlibcForEveryFlagWidthAndPrecision) {
  // Several sets hold flags that compete: '-' overrides '0', and '+' overrides the space.
  const char* const flag_sets[] = {"",   "-",  "+",  " ",   "0",   "-+",  "- ",  "-0",
                                   "+ ", "+0", " 0", "-+ ", "-+0", "+ 0", "-+ 0"};
  // Width 23 exceeds the 20 characters of LLONG_MIN, so it pads even the longest value printed
  // without a precision.
  const char* const widths[] = {"", "1", "6", "23"};
  // A lone "." means precision 0, for which the value 0 has no digits. Precision 22 is longer than
  // any 64-bit number and forces leading zeros.
  const char* const precisions[] = {"", ".", ".0", ".1", ".4", ".22"};
  const char conversions[] = {'d', 'i', 'u', 'x', 'X'};
  // The "ll" in each format makes every conversion read a long long, so the values pass
  // unconverted; under u, x and X a negative one shows its 64-bit pattern.
  const long long values[] = {0,       1,       -1,        7,         42,     -42,
                              INT_MIN, INT_MAX, LLONG_MIN, LLONG_MAX, 0xBEEF, -1000000007};
  for (const char* flags : flag_sets) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (char conversion : conversions) {
          const std::string format =
              std::string("[%") + flags + width + precision + "ll" + conversion + "]";
          for (long long v : values) {
            // The loops make 21,600 combinations, so the first mismatch ends the test instead of
            // flooding the log.
            ASSERT_EQ(Ours(format.c_str(), v), Glibc(format.c_str(), v))
                << "format " << format << " value " << v;
          }
        }
      }
    }
  }
}

TEST(TextFormat, LengthModifiersMatchGlibc) {
  // The values sit on both sides of the 8-, 16- and 32-bit limits, such as 127 and 128 or 65535
  // and 65536, where cutting to the wrong width shows.
  const long long values[] = {0,       1,       -1,        127,       128,           255,
                              256,     -129,    32767,     32768,     65535,         65536,
                              INT_MIN, INT_MAX, LLONG_MIN, LLONG_MAX, 0x123456789ALL};
  for (long long v : values) {
    // Each argument has the type its modifier reads. For hh and h that is still int, since smaller
    // types are promoted when passed as variable arguments, so the engine itself must narrow: 128
    // under %hhd gives -128.
    const int i = static_cast<int>(v);
    const unsigned u = static_cast<unsigned>(v);
    const long l = static_cast<long>(v);
    const size_t z = static_cast<size_t>(v);
    const auto zs = static_cast<std::make_signed_t<size_t>>(v);
    EXPECT_EQ(Ours("%hhd %hhi %hhu %hhx", i, i, u, u), Glibc("%hhd %hhi %hhu %hhx", i, i, u, u))
        << v;
    EXPECT_EQ(Ours("%hd %hi %hu %hX", i, i, u, u), Glibc("%hd %hi %hu %hX", i, i, u, u)) << v;
    EXPECT_EQ(Ours("%d %i %u %x", i, i, u, u), Glibc("%d %i %u %x", i, i, u, u)) << v;
    EXPECT_EQ(
        Ours("%ld %li %lu %lx", l, l, static_cast<unsigned long>(l), static_cast<unsigned long>(l)),
        Glibc("%ld %li %lu %lx", l, l, static_cast<unsigned long>(l),
              static_cast<unsigned long>(l)))
        << v;
    EXPECT_EQ(Ours("%zd %zi %zu %zx", zs, zs, z, z), Glibc("%zd %zi %zu %zx", zs, zs, z, z)) << v;
  }
}

// Doubles of the kinds that make %f hard, from a fixed seed.
std::vector<double> SampleDoubles() {
  std::mt19937_64 rng(20240611);
  // The picked values include 1.005 and 2.675, which are stored slightly below the decimal ties
  // they look like, and 4503599627370495.5, just under 2^52, beyond which a double has no
  // fraction.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.5,
                                0.125,
                                0.005,
                                0.015,
                                0.025,
                                1.005,
                                2.675,
                                1e15 + 0.5,
                                4503599627370495.5,
                                9007199254740993.0,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                DBL_TRUE_MIN,
                                1e308,
                                1e-308,
                                123456789.125,
                                0.1,
                                0.7,
                                999999.9999995,
                                0.9999999999999999};
  const auto uniform_bits = [&] {
    double d;
    // Random bits make each exponent equally likely, so sizes spread over the whole range of
    // doubles. Patterns that are infinite or NaN are drawn again.
    do {
      d = std::bit_cast<double>(rng());
    } while (!std::isfinite(d));
    return d;
  };
  for (int i = 0; i < 1500; ++i) values.push_back(uniform_bits());
  // Near the boundaries of two-decimal rounding: (n + 0.5) / 100 and its neighbours.
  for (int i = 0; i < 800; ++i) {
    // With n = 12 this is 0.125, an exact tie, while n = 100 gives 1.005, which a double can only
    // approximate. Both sorts must round by the stored value.
    const double near = (static_cast<double>(rng() % 100000000) + 0.5) / 100.0;
    values.push_back(near);
    // One step towards zero lands just below the value, and the next line's step lands just above
    // it in size, with the sign flipped to cover negatives too.
    values.push_back(std::nextafter(near, 0.0));
    values.push_back(-std::nextafter(near, INFINITY));
  }
  // Exact ties at several precisions: odd multiples of 2^-k.
  for (int i = 0; i < 1000; ++i) {
    const int k = 1 + static_cast<int>(rng() % 30);
    // An odd number over 2^k has exactly k decimals and ends in 5, so it is a tie at precision k -
    // 1: 3/8 = 0.375 ties at two decimals.
    values.push_back(std::ldexp(static_cast<double>((rng() % 1000000) * 2 + 1), -k));
  }
  // Huge, tiny and subnormal values.
  for (int i = 0; i < 400; ++i) {
    // The mask keeps the 52 fraction bits of a double; the exponent is then put above them.
    const uint64_t mantissa = rng() & ((uint64_t{1} << 52) - 1);
    // The largest result is 2045, which stays clear of 2047, the exponent of infinity and NaN.
    const uint64_t huge_exponent = 1900 + rng() % 146;  // about 1e170 to DBL_MAX
    const uint64_t tiny_exponent = 1 + rng() % 100;
    values.push_back(std::bit_cast<double>((huge_exponent << 52) | mantissa));
    values.push_back(std::bit_cast<double>((tiny_exponent << 52) | mantissa));
    // With no exponent bits set the value is subnormal. The random shift clears leading bits, so
    // the count of significant bits varies as well.
    values.push_back(std::bit_cast<double>(mantissa >> (rng() % 52)));  // subnormal
  }
  return values;
}

TEST(TextFormat, FloatsMatchGlibcAtPrecisionsZeroToTwenty) {
  for (double v : SampleDoubles()) {
    for (int precision = 0; precision <= 20; ++precision) {
      // The failure message gives the bits because a printed decimal may not identify the double.
      ASSERT_EQ(Ours("%.*f", precision, v), Glibc("%.*f", precision, v))
          << "precision " << precision << " bits 0x" << std::hex << std::bit_cast<uint64_t>(v);
    }
  }
}

// Values on both sides of where the conversion can work in 64-bit integers: fractions of 63 and
// 64 bits and more, fractions times 10^precision just inside and beyond 64 bits, whole parts
// beyond 32 bits, and roundings that carry into the whole part.
TEST(TextFormat, FloatsAtTheEdgesOfTheShortConversionMatchGlibc) {
  // 0x1FFFFFFFFFFFFF is 53 one bits, so scaling by 2^-63 puts its last bit at the 63rd fraction
  // bit and 2^-64 at the 64th. Scaled by 2^-53 it is just under 1 and rounds up to 1 at all the
  // precisions tried. 4294967295.5 rounds at precision 0 to 4294967296, which no longer fits 32
  // bits.
  const double values[] = {std::ldexp(1.0, -11),
                           std::ldexp(3.0, -12),
                           std::ldexp(0x1FFFFFFFFFFFFFull, -63),
                           std::ldexp(0x1FFFFFFFFFFFFFull, -64),
                           std::ldexp(0x10000000000001ull, -62),
                           std::ldexp(1.0, -63),
                           std::ldexp(1.0, -64),
                           std::ldexp(0x1FFFFFFFFFFFFFull, -52),
                           std::ldexp(0x1FFFFFFFFFFFFFull, -53),
                           4294967295.5,
                           4294967296.25,
                           4294967297.125,
                           9007199254740991.0 / 2.0,
                           0.9999999995,
                           9.9999999995,
                           99.995,
                           0.125,
                           0.375,
                           2.5,
                           3.5};
  for (double v : values) {
    for (int precision = 0; precision <= 12; ++precision) {
      for (double signed_value : {v, -v}) {
        ASSERT_EQ(Ours("%.*f", precision, signed_value), Glibc("%.*f", precision, signed_value))
            << "precision " << precision << " bits 0x" << std::hex
            << std::bit_cast<uint64_t>(signed_value);
      }
    }
  }
}

TEST(TextFormat, FloatFlagsAndWidthsMatchGlibc) {
  // Besides competing flags, these formats cover zero padding of values that are not finite: under
  // %015.0f infinity and NaN are padded with spaces.
  const char* const formats[] = {"[%f]",       "[%+012.3f]", "[%-12.3f]", "[% .2f]",  "[%015.0f]",
                                 "[%-+ 9.1f]", "[%0-8.2f]",  "[%3.0f]",   "[%40.30f]"};
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.0, -0.0, 1.5,      -2.25,     1e10,   -1e-10,
                                NAN, -NAN, INFINITY, -INFINITY, DBL_MAX};
  // Nothing filters these bits, so NaN and infinity may turn up among them.
  for (int i = 0; i < 200; ++i) values.push_back(std::bit_cast<double>(rng()));
  for (const char* format : formats) {
    for (double v : values) {
      ASSERT_EQ(Ours(format, v), Glibc(format, v))
          << "format " << format << " bits 0x" << std::hex << std::bit_cast<uint64_t>(v);
    }
  }
}

TEST(TextFormat, FloatsPrintEveryDigitOfTheBinaryValue) {
  const double values[] = {DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN, 0.1,
                           1.0 / 3.0,    DBL_MAX,       1e308,   std::nextafter(1.0, 2.0)};
  for (double v : values) {
    // DBL_TRUE_MIN is 2^-1074, which has exactly 1074 decimals, the first nonzero one at place
    // 324. Precision 330 therefore rounds among its leading digits, 1074 prints it in full, and
    // 1100 and 3000 add zeros after it.
    for (int precision : {330, 1074, 1100, 3000}) {
      EXPECT_EQ(Ours("%.*f", precision, v), Glibc("%.*f", precision, v))
          << "precision " << precision << " value " << v;
    }
  }
  EXPECT_EQ(Ours("%.0f", 1e308).size(), 309u);
}

TEST(TextFormat, ResultDoesNotDependOnTheLocale) {
  // The name is copied because a later setlocale call may overwrite the string that was returned.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // Systems spell the charset differently, so both names are tried. A failed call leaves the
  // locale as it was, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  // This text proves that the decimal comma was in force; without it, a locale that had no effect
  // would let the engine's check pass for nothing.
  const std::string glibc_under_locale = Glibc("%.2f", 1.5);
  const std::string ours = Ours("%.2f %f %d %s", 1.5, -1234.5, 1234567, "x");
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(glibc_under_locale, "1,50") << "the locale did not take effect";
  EXPECT_EQ(ours, "1.50 -1234.500000 1234567 x");
}

TEST(TextFormat, TruncatesToTheCapacityAndReturnsTheFullLength) {
  const std::string full = "id=12345 p=-3.14 s=abcdef";
  // The text has 25 characters, so capacity 25 still loses the last one and 26 is the first to
  // hold it all. The loop goes one further, to 27.
  for (size_t capacity = 0; capacity <= full.size() + 2; ++capacity) {
    char block[64];
    std::memset(block, '#', sizeof block);
    const int32_t n = Call(block, capacity, "id=%d p=%.2f s=%s", 12345, -3.14159, "abcdef");
    ASSERT_EQ(n, static_cast<int32_t>(full.size())) << "capacity " << capacity;
    if (capacity == 0) {
      EXPECT_EQ(block[0], '#') << "nothing is written with no room";
      continue;
    }
    // The zero capacity has been dealt with above; here capacity - 1 would wrap round to a huge
    // number.
    const size_t kept = capacity - 1 < full.size() ? capacity - 1 : full.size();
    EXPECT_EQ(std::string(block, kept), full.substr(0, kept)) << "capacity " << capacity;
    EXPECT_EQ(block[kept], '\0') << "capacity " << capacity;
    // The '#' filling shows that nothing after the terminator is touched, even where the capacity
    // leaves room.
    for (size_t i = kept + 1; i < sizeof block; ++i) {
      ASSERT_EQ(block[i], '#') << "capacity " << capacity << " wrote byte " << i;
    }
  }
  EXPECT_EQ(Call(nullptr, 0, "%s", "measured"), 8);
}

TEST(TextFormat, LengthLimit) {
  char block[8];
  struct Limit {
    const char* label;
    int32_t want;
    int32_t got;
  };
  // The longest accepted result is 2147483646 characters, one below INT_MAX. "1." plus 2147483644
  // decimals reaches it exactly, and a width of 2147483640 followed by 7 characters goes one past
  // it. The calls share one small block because the table looks just at the returned lengths.
  const Limit cases[] = {
      {"width 2147483646", 2147483646, Call(block, sizeof block, "%2147483646d", 5)},
      {"width 2147483647", -1, Call(block, sizeof block, "%2147483647d", 5)},
      {"one more character", -1, Call(block, sizeof block, "x%2147483646d", 5)},
      {"width too large to read", -1, Call(block, sizeof block, "%99999999999999999999d", 5)},
      {"'*' width INT_MAX", -1, Call(block, sizeof block, "%*d", INT_MAX, 5)},
      {"'*' width -INT_MAX", -1, Call(block, sizeof block, "%*d", -INT_MAX, 5)},
      {"precision to the limit", 2147483646, Call(block, sizeof block, "%.2147483644f", 1.0)},
      {"precision past the limit", -1, Call(block, sizeof block, "%.2147483645f", 1.0)},
      {"integer precision past the limit", -1, Call(block, sizeof block, "%.2147483647d", 1)},
      {"string width past the limit", -1,
       Call(block, sizeof block, "%2147483640s%s", "", "1234567")},
  };
  for (const Limit& c : cases) EXPECT_EQ(c.got, c.want) << c.label;
  // The calls are repeated one at a time to see the text itself: 8 bytes hold 7 characters and the
  // terminator, here the first 7 padding spaces, with the digit far beyond the cut.
  ASSERT_EQ(Call(block, sizeof block, "%2147483646d", 5), 2147483646);
  EXPECT_STREQ(block, "       ");
  ASSERT_EQ(Call(block, sizeof block, "%.2147483644f", 1.0), 2147483646);
  EXPECT_STREQ(block, "1.00000");
}

TEST(TextFormat, FormatErrorsGiveMinusOneAndAnEmptyText) {
  // Some of these, such as %e, %g, %o and %p, are valid in standard C but refused by this engine,
  // so glibc cannot serve as the reference here.
  const char* const bad[] = {"%",    "abc%", "%-",  "%5",  "%.2", "%q",  "%#x",  "%e",
                             "%g",   "%p",   "%n",  "%o",  "%F",  "%Lf", "%hf",  "%hhf",
                             "%llf", "%zf",  "%lc", "%ls", "%hs", "%zc", "%5%",  "%-%",
                             "%.2%", "%1$d", "%'d", "%jd", "%td", "%qd", "%d%y", "ok %k"};
  for (const char* format : bad) {
    char block[16];
    std::memset(block, '#', sizeof block);
    // The arguments 1 and 2 are there for conversions that come before the error, such as the %d
    // in "%d%y".
    EXPECT_EQ(Call(block, sizeof block, format, 1, 2), -1) << "format \"" << format << '"';
    // Text already produced is withdrawn: "abc%" must not leave "abc" in the block.
    EXPECT_EQ(block[0], '\0') << "format \"" << format << '"';
    // Measuring reports the same error, which is what lets OursV stop after its first pass.
    EXPECT_EQ(Call(nullptr, 0, format, 1, 2), -1) << "format \"" << format << '"';
  }
  char block[4] = "##";
  // A null format is treated like a bad one: -1, and the "##" is replaced by an empty text.
  EXPECT_EQ(Call(block, sizeof block, nullptr), -1);
  EXPECT_EQ(block[0], '\0');
}

}  // namespace
}  // namespace corvane
