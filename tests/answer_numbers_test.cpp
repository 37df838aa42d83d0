// answer_numbers_test.cpp - the session runner's reading of a zone answer's numbers (its page's
// tables, runner/picture/answer_numbers.h) against the study's own number reader: every field
// text of a table, and many made at random, reads the same, bit for bit.
#include "runner/picture/answer_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/number_reader.h"

namespace corvane {
namespace {

// Both readers on one field: the decimal bit for bit (so that -0.0 and 0.0 differ), the whole
// number as it is.
void ExpectReadAsTheStudyReads(const std::string& field) {
  const std::string shown = "field \"" + field.substr(0, 60) + (field.size() > 60 ? "...\"" : "\"");
  EXPECT_EQ(std::bit_cast<uint64_t>(runner::ReadDecimalField(field)),
            std::bit_cast<uint64_t>(ReadDecimal(field.c_str())))
      << shown << ": runner " << runner::ReadDecimalField(field) << ", study "
      << ReadDecimal(field.c_str());
  EXPECT_EQ(runner::ReadWholeNumberField(field), ReadWholeNumber(field.c_str())) << shown;
}

TEST(RunnerAnswerNumbers, ReadEveryFieldAsTheStudyReadsIt) {
  const std::string zeros(5000, '0');
  const std::string nines(400, '9');
  const std::vector<std::string> fields = {
      // no number, and the leading part of a field
      "", " ", "x1", "e5", ".", ".e1", "+", "-", "+-5", "- 5", "inf", "-infinity", "nan", "0x10",
      "12abc", "1.5.3", "1,5", "1 2", "1e5e3", "\t\n\v\f\r 2.5", "98.3", "00012.50", "7.", ".5",
      "+.5e1", "-0", "-0.000e9", "+0",
      // the exponent: with digits only
      "1e", "1e+", "1e-", "1E2", "2e-1", "5.e1", "0.1e-0",
      // beyond a double: an infinity or a zero of the sign
      "1e400", "-1e400", "1e-400", "-1e-400", "1e0400x", "1e+99999999", "1e-99999999",
      "-1e999999999999999999999999", "1e-999999999999999999999999", "0e99999999",
      "-0.0000e-99999999999", "1.7976931348623158e308", "1.7976931348623159e308",
      "-1.7976931348623158079372897140531e308", "1.7976931348623158079372897140529e308",
      "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
      "-2.4703282292062327e-324", "2.2250738585072011e-308", "1" + zeros, "-" + nines,
      "0." + zeros + "25", "1" + zeros + "e-5000", "0." + zeros + "1e5001",
      "1" + zeros + "e-99999999", nines + "e-400", "0." + nines,
      // many digits, and the usual prices around the exact division
      "123456789012345678901234567890", "9007199254740993", "900719925474099.3",
      "99999999999999999.99", "0.00000000000000000001", "4503599627370496.5",
      // whole numbers at and beyond the 32-bit bounds
      "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
      "-4294967296", "42949672950", "99999999999999999999", "-99999999999999999999",
      "000000000000000000000000042", "12.7", "-12.7", "1e3", " +75 ", "+2147483647x"};
  for (const std::string& field : fields) ExpectReadAsTheStudyReads(field);
}

TEST(RunnerAnswerNumbers, ReadFieldsMadeAtRandomAsTheStudyReadsThem) {
  // Digits most often, then what a number may hold, then what ends one.
  constexpr std::string_view kAlphabet = "0123456789012345678901234567890.e+-E. \t0x";
  std::mt19937 random(19);
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 20000; ++i) {
    std::string field;
    for (int n = length(random); n > 0; --n) field += kAlphabet[pick(random)];
    ExpectReadAsTheStudyReads(field);
  }
  // Decimals near the ends of a double's range: digits, a point and an exponent.
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-360, 340);
  for (int i = 0; i < 20000; ++i) {
    std::string field = i % 2 == 0 ? "" : "-";
    for (int n = length(random) % 25; n >= 0; --n) field += static_cast<char>('0' + digit(random));
    field.insert(field.size() - static_cast<size_t>(digit(random)) % field.size(), ".");
    ExpectReadAsTheStudyReads(field + "e" + std::to_string(exponent(random)));
  }
}

}  // namespace
}  // namespace corvane
