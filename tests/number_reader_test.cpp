// Tests of the number reader: the prefixes it takes, correct rounding compared with glibc's strtod,
// extreme and very long inputs, the comma locale and the saturation of whole numbers.
#include "host/number_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace corvane {
namespace {

// Text is read by ReadDecimal and ReadWholeNumber and the results are held against three kinds of
// expectation: literals in tables, the C library through Strtod, and midpoints whose exact text is
// built by Exact. Most decimal checks go through Bits, so a result one unit off in its last place
// fails. The random loops use fixed seeds and therefore repeat the same inputs on each run with
// the same library. Strtod follows the process-wide locale, so the test that switches the locale
// has to put it back.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reinterprets the pattern without converting the value: 0.0 gives 0, while -0.0 gives only the
// top bit set, although the two compare equal as doubles.
uint64_t Bits(double d) {
  return std::bit_cast<uint64_t>(d);
}

// Compares bit for bit, so that -0.0 and 0.0 differ.
#define EXPECT_SAME_DOUBLE(got, want, label)                                            \
  EXPECT_EQ(Bits(got), Bits(want))                                                      \
      << (label) << ": got " << (got) << ", want " << (want) << std::hex << " (bits 0x" \
      << Bits(got) << " vs 0x" << Bits(want) << ")"

// The expectations are literals because strtod accepts more: it would read "0x10" as 16 and take
// "inf" and "nan", where this reader returns 0. An exponent counts only with a digit in it, so
// "1e+" is 1. A sign counts only with a number directly behind it: "-" and "- 5" give plain 0.0,
// but "-0" keeps its sign.
TEST(NumberReader, DecimalTakesTheLongestNumberPrefix) {
  struct Case {
    const char* field;
    double want;
  };
  const Case cases[] = {
      {"12abc", 12.0},
      {"  -1.5e3x", -1500.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1e-", 1.0},
      {"1E2", 100.0},
      {"2e-1", 0.2},
      {".5", 0.5},
      {"5.", 5.0},
      {"5.e1", 50.0},
      {".", 0.0},
      {".e1", 0.0},
      {"+", 0.0},
      {"-", 0.0},
      {"", 0.0},
      {"inf", 0.0},
      {"-infinity", 0.0},
      {"nan", 0.0},
      {"0x10", 0.0},
      {"-0", -0.0},
      {"-0.000e9", -0.0},
      {"+0", 0.0},
      {"- 5", 0.0},
      {"1.5.3", 1.5},
      {"+.5e1", 5.0},
      {"1e5e3", 1e5},
      {"1,5", 1.0},
      {"00012.50", 12.5},
      {"e5", 0.0},
      {"98.3", 98.3},
      {"1.10", 1.1},
      {"\t\n\v\f\r 2.5", 2.5},
      {"x1", 0.0},
      {"1 2", 1.0},
      {"12^20", 12.0},
      {"-7:", -7.0},
      {"1e0400x", kInf},
      {"0.1e-0", 0.1},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const Case& c : cases) {
    EXPECT_SAME_DOUBLE(ReadDecimal(c.field), c.want, std::string("field \"") + c.field + '"');
  }
  EXPECT_SAME_DOUBLE(ReadDecimal(nullptr), 0.0, "null field");
}

// glibc's strtod in the "C" locale: correctly rounded, the oracle for decimal input.
double Strtod(const std::string& text) {
  // The process must be in the "C" locale here, and the text must be plain decimal, since strtod
  // also takes hexadecimal, infinities and NaN.
  return std::strtod(text.c_str(), nullptr);
}

// Long runs of digits are paired with exponents that cancel them: a 1 with 5000 zeros and "e-5000"
// is exactly 1. A reader that judged the size by the digits or by the exponent alone would return
// infinity or 0 there.
TEST(NumberReader, DecimalExtremes) {
  const std::string zeros(5000, '0');
  const std::string nines(3000, '9');
  std::string long_digits;
  // The digits start 0, 7, 4, 1, 8. The term i / 13 shifts the pattern at every 13th digit, so it
  // repeats after 65 digits instead of 10. As the first digit is 0, the value with "e-11700" is
  // about 7.4e298, still finite.
  for (int i = 0; i < 12000; ++i) long_digits += static_cast<char>('0' + (i * 7 + i / 13) % 10);
  struct Case {
    std::string field;
    double want;
  };
  const Case cases[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1.7976931348623157e308", DBL_MAX},
      {"1.7976931348623158e308", DBL_MAX},
      {"1.7976931348623159e308", kInf},
      {"-1.7976931348623158079372897140531e308", -kInf},   // above the midpoint to 2^1024
      {"1.7976931348623158079372897140529e308", DBL_MAX},  // below it
      {"2.2250738585072014e-308", DBL_MIN},
      {"2.2250738585072011e-308", std::nextafter(DBL_MIN, 0.0)},
      {"2.2250738585072012e-308", DBL_MIN},
      {"4.9406564584124654e-324", DBL_TRUE_MIN},
      {"2.4703282292062328e-324", DBL_TRUE_MIN},  // just above half the smallest subnormal
      {"2.4703282292062327e-324", 0.0},           // just below it
      {"-2.4703282292062327e-324", -0.0},
      {"1e-99999999", 0.0},
      {"1e+99999999", kInf},
      {"-1e999999999999999999999999", -kInf},
      {"1e-999999999999999999999999", 0.0},
      {"0e99999999", 0.0},
      {"-0.0000e-99999999999", -0.0},
      {"1" + zeros + "e-5000", 1.0},
      {"0." + zeros + "1e5001", 1.0},
      {"0." + zeros + "25", 0.0},
      {"1" + zeros, kInf},
      {"0." + nines, 1.0},
      {nines + "e-3000", 1.0},
      {"1" + zeros + "e-99999999", 0.0},
      {"1." + long_digits, Strtod("1." + long_digits)},
      {long_digits + "e-11700", Strtod(long_digits + "e-11700")},
      {"0." + long_digits + "e-300", Strtod("0." + long_digits + "e-300")},
      {"4.9406564584124654" + zeros + "1e-324", DBL_TRUE_MIN},
  };
  for (const Case& c : cases) {
    // The label keeps 60 characters of the field, so that a failure does not print thousands of
    // digits.
    EXPECT_SAME_DOUBLE(ReadDecimal(c.field.c_str()), c.want,
                       "field \"" + c.field.substr(0, 60) + (c.field.size() > 60 ? "...\"" : "\""));
    // The second comparison also guards the table: a literal that is itself wrong would disagree
    // with strtod.
    EXPECT_SAME_DOUBLE(ReadDecimal(c.field.c_str()), Strtod(c.field),
                       "strtod on \"" + c.field.substr(0, 60) + '"');
  }
}

// Whole numbers up to 2^53 and powers of ten up to 10^19 are exact doubles, so one division of the
// two rounds only once: 123456.789 is 123456789 / 1000. The rows lie on both sides of the limits
// for the digits and the value, where a wrong choice of path would show as a last-bit difference.
TEST(NumberReader, ShortDecimalsAroundTheExactDivisionMatchStrtod) {
  // Up to 19 digits that make a whole number of at most 2^53 are read by one division; the
  // others, and any form with an exponent, by the general reader.
  const char* const fields[] = {
      "9007199254740992",        // 2^53
      "9007199254740993",        // 2^53 + 1: a tie, to even
      "9007199254740995",        // a tie, to even upward
      "900719925474099.3",       // 2^53 + 1 with a point
      "9007199254740.991",       // 2^53 - 1 with a point
      "1234567890123456789",     // 19 digits
      "12345678901234567890",    // 20 digits
      "0.0000000000000000001",   // 1 over 10^19
      "0.00000000000000000001",  // 20 digits after the point
      "1.0000000000000000001",   // 20 digits
      "0.1",
      "0.3",
      "123456.789",
      "4503599627370496.5",    // 2^52 + 0.5, 17 digits
      "99999999999999999.99",  // 19 digits above 2^53
      "1.5e1",
      "1.5E-1",
      "7.",
      "000000000000000000007.25",  // leading zeros count as digits
  };
  for (const char* field : fields) {
    EXPECT_SAME_DOUBLE(ReadDecimal(field), Strtod(field), std::string("field \"") + field + '"');
    // Prefixing a minus works because no field in the table carries a sign of its own.
    const std::string negative = std::string("-") + field;
    EXPECT_SAME_DOUBLE(ReadDecimal(negative.c_str()), Strtod(negative),
                       "field \"" + negative + '"');
  }
}

// The exact decimal text of a long double (glibc prints every digit).
std::string Exact(long double v) {
  // 1200 decimals are enough for the midpoints used here, which have fewer than 800 significant
  // digits. Sign, point and exponent add only a few characters, so the buffer is not exceeded.
  char text[1400];
  std::snprintf(text, sizeof text, "%.1200Le", v);
  std::string s = text;
  const size_t e = s.find('e');
  // Trims the zeros between the last significant digit and the 'e', so 1.5 becomes "1.5e+00". The
  // loop ends at the point at the latest, so 2 becomes "2.e+00".
  size_t end = e;
  while (s[end - 1] == '0') --end;
  return s.substr(0, end) + s.substr(e);
}

TEST(NumberReader, MidpointsRoundToEven) {
  // The sum of two neighbouring doubles can need 54 bits, one more than a double holds. In a
  // narrower long double the midpoint would itself be rounded and its text would no longer be a
  // tie.
  if (std::numeric_limits<long double>::digits < 55) GTEST_SKIP() << "long double too narrow";
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; ++i) {
    double a;
    if (i % 4 == 0) {
      // Masking to the 52 fraction bits leaves sign and exponent zero. Unforced, only about one
      // random pattern in 2048 would be subnormal.
      a = std::bit_cast<double>(rng() & ((uint64_t{1} << 52) - 1));  // subnormal
    } else {
      do {
        // The sign is dropped so that b lies further from zero than a. DBL_MAX is refused because
        // its upper neighbour is infinity, which leaves no finite midpoint.
        a = std::fabs(std::bit_cast<double>(rng()));
      } while (!std::isfinite(a) || a == DBL_MAX);
    }
    const double b = std::nextafter(a, kInf);
    // Neighbouring doubles have consecutive bit patterns, so exactly one ends in a 0 bit, and a
    // tie goes to that one.
    const double even = (Bits(a) & 1) == 0 ? a : b;
    const std::string mid = Exact((static_cast<long double>(a) + b) / 2);
    const size_t e = mid.find('e');
    // The extra digits go in before the exponent. Anything above the midpoint must give b, which
    // tells a reader that drops late digits apart only when a is the even one.
    const std::string above = mid.substr(0, e) + "000000000001" + mid.substr(e);
    // A non-zero digit far behind the midpoint's last digit still lifts it.
    const std::string far_above = mid.substr(0, e) + std::string(900, '0') + "1" + mid.substr(e);
    EXPECT_SAME_DOUBLE(ReadDecimal(mid.c_str()), even, "midpoint " + mid.substr(0, 40));
    EXPECT_SAME_DOUBLE(ReadDecimal(above.c_str()), b, "above midpoint " + mid.substr(0, 40));
    EXPECT_SAME_DOUBLE(ReadDecimal(far_above.c_str()), b,
                       "far above midpoint " + mid.substr(0, 40));
    EXPECT_SAME_DOUBLE(ReadDecimal(("-" + mid).c_str()), -even, "negative midpoint");
  }
}

TEST(NumberReader, RandomDecimalsMatchStrtod) {
  std::mt19937_64 rng(314159);
  char text[64];
  // Every finite double prints and reads back to itself with 17 digits; shorter forms match
  // strtod.
  for (int i = 0; i < 40000; ++i) {
    // Random bits spread the values over all exponents, which a uniform random number would not
    // do.
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    std::snprintf(text, sizeof text, "%.17g", v);
    ASSERT_EQ(Bits(ReadDecimal(text)), Bits(v)) << text;
    // The precision runs from 0 to 19, which is 1 to 20 significant digits.
    std::snprintf(text, sizeof text, "%.*e", static_cast<int>(rng() % 20), v);
    ASSERT_EQ(Bits(ReadDecimal(text)), Bits(Strtod(text))) << text;
  }
  // Random digit strings with a point somewhere and exponents around the whole range.
  for (int i = 0; i < 40000; ++i) {
    std::string field = (rng() % 3 == 0) ? "-" : "";
    const int digits = 1 + static_cast<int>(rng() % 30);
    // When point equals digits, the loop never reaches it and the field has no point.
    const int point = static_cast<int>(rng() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) field += '.';
      field += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 4 != 0) {
      field += (rng() % 2 == 0) ? "e" : "E-";
      // Exponents up to 359 in both directions go past the range of a double, so overflow to
      // infinity and underflow to zero occur too.
      field += std::to_string(rng() % 360);
    }
    ASSERT_EQ(Bits(ReadDecimal(field.c_str())), Bits(Strtod(field))) << field;
  }
  // Prices as the service writes them, with two decimals.
  for (int i = 0; i < 20000; ++i) {
    // The padding matters: 7 hundredths must be written "07", or 12.07 would turn into 12.7.
    std::snprintf(text, sizeof text, "%llu.%02llu",
                  static_cast<unsigned long long>(rng() % 10000000),
                  static_cast<unsigned long long>(rng() % 100));
    ASSERT_EQ(Bits(ReadDecimal(text)), Bits(Strtod(text))) << text;
  }
}

TEST(NumberReader, ResultDoesNotDependOnTheLocale) {
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  // Under a German locale strtod stops at the point and returns 1. This shows that the switch
  // worked; without it the two checks of the reader would prove nothing.
  const double strtod_under_locale = std::strtod("1.5", nullptr);
  const double point = ReadDecimal("1.5");
  const double comma = ReadDecimal("1,5");
  // Restored before the first expectation, so that later tests and their strtod calls run in the
  // earlier locale.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(strtod_under_locale, 1.0) << "the locale did not take effect";
  EXPECT_EQ(point, 1.5);
  EXPECT_EQ(comma, 1.0);
}

// Reading stops at the first character that is not a digit, so "12.9" is 12 and "1e3" is 1. The
// row 4294967296 is 2^32, which would become 0 if the value wrapped.
TEST(NumberReader, WholeNumbersSaturate) {
  struct Case {
    const char* field;
    int32_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"42", 42},
      {"  42", 42},
      {"\t\n\v\f\r 9", 9},
      {"+7x", 7},
      {"-0", 0},
      {"12.9", 12},
      {"1e3", 1},
      {"- 5", 0},
      {"-", 0},
      {"+", 0},
      {"0x10", 0},
      {"x5", 0},
      {"00000000000000000000012", 12},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"4294967296", INT32_MAX},
      {"99999999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999999", INT32_MIN},
      {"-2147483647", -2147483647},
      {"60^", 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadWholeNumber(c.field), c.want) << "field \"" << c.field << '"';
  }
  EXPECT_EQ(ReadWholeNumber(nullptr), 0);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // The values run from -10^10 to 10^10 - 1. Roughly a fifth fit in 32 bits, so the plain result
    // and both limits are hit often.
    const long long v = static_cast<long long>(rng() % 20000000000ULL) - 10000000000LL;
    const long long want = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
    ASSERT_EQ(ReadWholeNumber(std::to_string(v).c_str()), want) << v;
  }
}

}  // namespace
}  // namespace corvane
