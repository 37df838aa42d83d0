// number_corpus.cpp - writes what the study's formatting engine and number reader make of a large,
// fixed corpus of values, one line per case, so that the Windows build's output (under wine) can
// be compared byte for byte with the Linux build's (check_number_corpus.sh). Built by both.
//
// The cases are the conversions the study writes (%.2f, %d, %04d, %02d) for doubles at their
// edges (signed zeros, values that round at the third decimal, binary ties, powers of ten and
// their neighbours, subnormals, the largest values, infinities, NaN, singles widened to double)
// and for random bit patterns; and the study's reading of decimal and whole numbers from fields:
// what the engine wrote, and generated fields with white space, signs, points, exponents, stray
// characters and digits past every limit. Nothing here goes through the C runtime's own
// formatting or reading: the output is the same bytes wherever the study's code computes the
// same results.
//
// Usage: number_corpus OUT_FILE
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "host/number_reader.h"
#include "host/text_format.h"

namespace {

// splitmix64: the same sequence on every platform.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

std::string Hex(uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) text[static_cast<size_t>(i)] = kHex[v & 0xF];
  return text;
}

// The field as it stands, with white space and other control characters made visible.
std::string Visible(const std::string& field) {
  std::string text;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '\\') {
      text += "\\x" + Hex(byte, 2);
    } else {
      text += c;
    }
  }
  return text;
}

std::string Formatted(const char* format, double value) {
  std::vector<char> out(1024);
  const int32_t n = corvane::Format(out.data(), out.size(), format, value);
  return n < 0 ? std::string("<error>") : std::string(out.data());
}

std::string FormattedInt(const char* format, int32_t value) {
  char out[64];
  const int32_t n = corvane::Format(out, sizeof out, format, value);
  return n < 0 ? std::string("<error>") : std::string(out);
}

// The neighbours of a finite value, from its bits (the C runtime's math is no part of the
// corpus: its inputs must be the same bits on every platform).
double Up(double value) {
  if (value == 0.0) return std::numeric_limits<double>::denorm_min();
  const auto bits = std::bit_cast<uint64_t>(value);
  return std::bit_cast<double>(value > 0.0 ? bits + 1 : bits - 1);
}
double Down(double value) {
  return -Up(-value);
}
double PowerOfTwo(int exponent) {  // normal exponents only
  return std::bit_cast<double>(static_cast<uint64_t>(1023 + exponent) << 52);
}

// The double of a bit pattern, a NaN with its quiet bit set.
double QuietIfNaN(uint64_t bits) {
  constexpr uint64_t kExponent = 0x7FF0000000000000u;
  constexpr uint64_t kQuiet = 0x0008000000000000u;
  if ((bits & kExponent) == kExponent && (bits & 0x000FFFFFFFFFFFFFu) != 0) bits |= kQuiet;
  return std::bit_cast<double>(bits);
}

class Corpus {
 public:
  explicit Corpus(std::FILE* out) : out_(out) {}

  void Line(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
  }

  // %.2f of the value, then the value read back from what was written.
  void Double(double value) {
    const std::string text = Formatted("%.2f", value);
    const double back = corvane::ReadDecimal(text.c_str());
    Line("f " + Hex(std::bit_cast<uint64_t>(value), 16) + " " + text + " -> " +
         Hex(std::bit_cast<uint64_t>(back), 16));
  }

  void Int(int32_t value) {
    Line("d " + Hex(static_cast<uint32_t>(value), 8) + " " + FormattedInt("%d", value) + " " +
         FormattedInt("%04d", value) + " " + FormattedInt("%02d", value));
  }

  void Field(const std::string& field) {
    const double decimal = corvane::ReadDecimal(field.c_str());
    const int32_t whole = corvane::ReadWholeNumber(field.c_str());
    Line("r [" + Visible(field) + "] " + Hex(std::bit_cast<uint64_t>(decimal), 16) + " " +
         Hex(static_cast<uint32_t>(whole), 8));
  }

 private:
  std::FILE* out_;
};

void Doubles(Corpus& corpus) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double specials[] = {0.0,
                             -0.0,
                             kInf,
                             -kInf,
                             std::numeric_limits<double>::quiet_NaN(),
                             DBL_MIN,
                             -DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             DBL_MAX,
                             -DBL_MAX,
                             FLT_MAX,
                             FLT_MIN,
                             0.005,
                             -0.005,
                             0.015,
                             1.005,
                             2.675,
                             1.115,
                             4.35,
                             0.125,
                             0.375,
                             -0.125,
                             1e15,
                             123456789.125,
                             9007199254740993.0,
                             4294967296.005,
                             2147483647.5,
                             1e22,
                             1e23,
                             1e300,
                             5e-324};
  for (const double value : specials) corpus.Double(value);

  // Every thousandth from -50 to 50 and its two neighbours: where the third decimal rounds.
  for (int32_t k = -50000; k <= 50000; ++k) {
    const double value = static_cast<double>(k) / 1000.0;
    corpus.Double(Down(value));
    corpus.Double(value);
    corpus.Double(Up(value));
  }
  // Binary ties of the second decimal (x.125, x.375, ...) at growing magnitudes.
  for (int shift = 0; shift <= 52; ++shift) {
    for (const double eighth : {0.125, 0.375, 0.625, 0.875}) {
      const double value = PowerOfTwo(shift) + eighth;
      corpus.Double(value);
      corpus.Double(-value);
    }
  }
  // Powers of ten and their neighbours, over the whole range (as the study reads "1eN").
  for (int e = -324; e <= 308; ++e) {
    const double value = corvane::ReadDecimal(("1e" + std::to_string(e)).c_str());
    corpus.Double(Down(value));
    corpus.Double(value);
    corpus.Double(Up(value));
    corpus.Double(-value);
  }
  Generator random(20240308);
  // Random bit patterns: every exponent, subnormals, infinities and NaNs among them.
  // A NaN is given quiet: a 32-bit x87 build quiets a signalling NaN whenever a double passes
  // through the floating-point stack, so the bit pattern of a signalling one is not the same on
  // both builds even before the study sees it.
  for (int i = 0; i < 40000; ++i) corpus.Double(QuietIfNaN(random.Next()));
  // Random values of prices' size, and singles widened as the study widens its prices.
  for (int i = 0; i < 20000; ++i) {
    const double price = static_cast<double>(random.Next() % 100000000000ull) / 1000.0;
    corpus.Double(price);
    corpus.Double(static_cast<double>(static_cast<float>(price)));
    corpus.Double(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(random.Next()))));
  }
}

void Ints(Corpus& corpus) {
  for (const int32_t value :
       {0, 1, -1, 9, 10, 99, 100, 999, 1000, 9999, 10000, std::numeric_limits<int32_t>::max(),
        std::numeric_limits<int32_t>::min()}) {
    corpus.Int(value);
  }
  Generator random(7);
  for (int i = 0; i < 10000; ++i) corpus.Int(static_cast<int32_t>(random.Next()));
}

// Numbers as a service might write them, well or badly formed.
std::string MakeField(Generator& random) {
  static const char* kSpaces[] = {"", "", "", " ", "  ", "\t", "\n", "\v\f\r "};
  static const char* kSigns[] = {"", "", "-", "+", "--", "+-", "- "};
  std::string field = kSpaces[random.Below(8)];
  field += kSigns[random.Below(7)];
  const auto digits = [&](uint32_t most) {
    std::string run;
    const uint32_t n = random.Below(most + 1);
    for (uint32_t i = 0; i < n; ++i) run += static_cast<char>('0' + random.Below(10));
    return run;
  };
  field += digits(random.Below(4) == 0 ? 40 : 12);
  if (random.Below(2) == 0) field += "." + digits(random.Below(4) == 0 ? 40 : 6);
  if (random.Below(3) == 0) {
    field += random.Below(2) == 0 ? "e" : "E";
    static const char* kExponentSigns[] = {"", "+", "-", "+-"};
    field += kExponentSigns[random.Below(4)];
    field += digits(random.Below(5) == 0 ? 6 : 3);
  }
  static const char* kTails[] = {"", "", "", "abc", " 1", ".", "e", "x1", "^", ":", "\xE2\x82\xAC"};
  field += kTails[random.Below(11)];
  return field;
}

void Fields(Corpus& corpus) {
  const char* fixed[] = {"",
                         " ",
                         ".",
                         "-",
                         "+",
                         "e5",
                         ".5",
                         "5.",
                         "-.5e1",
                         "1e",
                         "1e+",
                         "1e-",
                         "0x10",
                         "inf",
                         "-inf",
                         "nan",
                         "infinity",
                         "1,5",
                         "   7.5",
                         "\t8.25",
                         "-0",
                         "-0.00",
                         "2147483647",
                         "2147483648",
                         "-2147483648",
                         "-2147483649",
                         "4294967296",
                         "99999999999999999999999999999",
                         "1e309",
                         "-1e309",
                         "1e-400",
                         "-1e-400",
                         "2.2250738585072011e-308",
                         "2.2250738585072012e-308",
                         "4.9406564584124654e-324",
                         "2.4703282292062327e-324",
                         "2.4703282292062328e-324",
                         "1.7976931348623157e308",
                         "1.7976931348623158e308",
                         "1.7976931348623159e308",
                         "9007199254740993",
                         "9007199254740992.5",
                         "0.1000000000000000055511151231257827021181583404541015625",
                         "123456789012345678901234567890e-20",
                         "1e00000000000000000000000000001",
                         "0.0000000000000000000000000000000000000000001e43"};
  for (const char* field : fixed) corpus.Field(field);
  Generator random(11);
  for (int i = 0; i < 60000; ++i) corpus.Field(MakeField(random));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: number_corpus OUT_FILE\n", stderr);
    return 2;
  }
  // Binary: the same line ends on Windows.
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fputs("number_corpus: cannot write the file\n", stderr);
    return 1;
  }
  Corpus corpus(out);
  Doubles(corpus);
  Ints(corpus);
  Fields(corpus);
  return std::fclose(out) == 0 ? 0 : 1;
}
