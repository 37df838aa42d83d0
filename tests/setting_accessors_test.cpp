// Tests of the setting accessors: how each of the 256 type tags reads as a whole number, a colour
// and yes/no, the rounding of float and double settings, and values that do not fit 32 bits.
#include "state/setting_accessors.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

namespace corvane {
namespace {

constexpr int32_t kMin = INT32_MIN;
constexpr float kNaNSingle = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

StudyInput WithInteger(uint8_t tag, int32_t value) {
  StudyInput input{};
  input.InputType = tag;
  input.InputValue.Integer = value;
  return input;
}

StudyInput WithSingle(uint8_t tag, float value) {
  StudyInput input{};
  input.InputType = tag;
  input.InputValue.Single = value;
  return input;
}

StudyInput WithDouble(uint8_t tag, double value) {
  StudyInput input{};
  input.InputType = tag;
  input.InputValue.Double = value;
  return input;
}

// How the tag table groups the tags; everything not listed reads as 0, 0 and no.
enum class Group { kWhole, kYesNo, kSingle, kDouble, kDateTime, kTimeOfDay, kDoubleFlag, kNone };

Group GroupOf(int tag) {
  switch (tag) {
    case 1:
    case 3:
    case 4:
    case 6:
    case 11:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 19:
    case 22:
    case 24:
      return Group::kWhole;
    case 5:
      return Group::kYesNo;
    case 2:
      return Group::kSingle;
    case 23:
      return Group::kDouble;
    case 8:
      return Group::kDateTime;
    case 25:
      return Group::kTimeOfDay;
    case 9:
    case 10:
      return Group::kDoubleFlag;
    default:
      return Group::kNone;
  }
}

// Every tag with a value area of all one bits: whole number -1, colour 0xFFFFFFFF, a float and a
// double that are not numbers. Every reading differs from 0, so a tag read by the wrong rule shows.
TEST(SettingAccessors, EveryTagReadsAllOneBitsByItsRule) {
  struct Reading {
    int32_t integer;
    uint32_t color;
    bool yes;
  };
  for (int tag = 0; tag <= 255; ++tag) {
    StudyInput input{};
    input.InputType = static_cast<uint8_t>(tag);
    std::memset(input.InputValue.Bytes, 0xFF, sizeof input.InputValue.Bytes);
    Reading want{};
    switch (GroupOf(tag)) {
      case Group::kWhole:
        want = {-1, 0xFFFFFFFFu, true};
        break;
      case Group::kYesNo:
        want = {1, 0xFFFFFFu, true};
        break;
      case Group::kSingle:
      case Group::kDouble:
      case Group::kDateTime:
      case Group::kTimeOfDay:
        want = {kMin, 0, true};
        break;
      case Group::kDoubleFlag:
        want = {0, 0, true};
        break;
      case Group::kNone:
        want = {0, 0, false};
        break;
    }
    EXPECT_EQ(AsInteger(input), want.integer) << "tag " << tag;
    EXPECT_EQ(AsColor(input), want.color) << "tag " << tag;
    EXPECT_EQ(AsYesNo(input), want.yes) << "tag " << tag;

    // A zero value area is 0, 0 and no under every tag.
    std::memset(input.InputValue.Bytes, 0, sizeof input.InputValue.Bytes);
    EXPECT_EQ(AsInteger(input), 0) << "tag " << tag << ", zero";
    EXPECT_EQ(AsColor(input), 0u) << "tag " << tag << ", zero";
    EXPECT_FALSE(AsYesNo(input)) << "tag " << tag << ", zero";
  }
}

struct AccessorCase {
  const char* name;
  StudyInput input;
  int32_t integer;
  uint32_t color;
  bool yes;
};

TEST(SettingAccessors, ValuesReadByTheirTags) {
  StudyInput text{};
  text.InputType = InputTypeText;
  text.InputValue.Text.Owned = 0;
  text.InputValue.Text.Chars = "password";

  const AccessorCase cases[] = {
      // Whole numbers and colours.
      {"whole number 60", WithInteger(InputTypeInteger, 60), 60, 60u, true},
      {"whole number -1 is yes", WithInteger(InputTypeInteger, -1), -1, 0xFFFFFFFFu, true},
      {"colour 0x64C800", WithInteger(InputTypeColor, 0x64C800), 0x64C800, 0x64C800u, true},
      {"whole number 0 under tag 1", WithInteger(1, 0), 0, 0u, false},
      {"whole number under tag 24", WithInteger(24, kMin), kMin, 0x80000000u, true},
      // Yes/no.
      {"yes/no holding yes", WithInteger(InputTypeYesNo, 1), 1, 0xFFFFFFu, true},
      {"yes/no holding another non-zero value", WithInteger(InputTypeYesNo, -7), 1, 0xFFFFFFu,
       true},
      {"yes/no holding no", WithInteger(InputTypeYesNo, 0), 0, 0u, false},
      // Single-precision float: moved 0.5 away from zero in single precision, then truncated.
      {"float 2.5 rounds up", WithSingle(2, 2.5f), 3, 0u, true},
      {"float -2.5 rounds down", WithSingle(2, -2.5f), -3, 0u, true},
      {"float 2.49", WithSingle(2, 2.49f), 2, 0u, true},
      {"float -2.49", WithSingle(2, -2.49f), -2, 0u, true},
      {"float just below 0.5 rounds in single precision", WithSingle(2, 0.49999997f), 1, 0u, true},
      {"float negative zero is no", WithSingle(2, -0.0f), 0, 0u, false},
      {"float largest below 2^31", WithSingle(2, 2147483520.0f), 2147483520, 0u, true},
      {"float 2^31 does not fit", WithSingle(2, 2147483648.0f), kMin, 0u, true},
      {"float 3e9 does not fit", WithSingle(2, 3e9f), kMin, 0u, true},
      {"float largest single", WithSingle(2, FLT_MAX), kMin, 0u, true},
      {"float -inf", WithSingle(2, -std::numeric_limits<float>::infinity()), kMin, 0u, true},
      {"float NaN is yes", WithSingle(2, kNaNSingle), kMin, 0u, true},
      // Double.
      {"double 2.5 rounds up", WithDouble(23, 2.5), 3, 0u, true},
      {"double -2.5 rounds down", WithDouble(23, -2.5), -3, 0u, true},
      {"double 2.49", WithDouble(23, 2.49), 2, 0u, true},
      {"double just below 0.5 rounds in double precision", WithDouble(23, 0.49999999999999994), 1,
       0u, true},
      {"double 2147483647.4 fits", WithDouble(23, 2147483647.4), 2147483647, 0u, true},
      {"double 2147483647.5 does not fit", WithDouble(23, 2147483647.5), kMin, 0u, true},
      {"double -2147483648.4 fits", WithDouble(23, -2147483648.4), -2147483647 - 1, 0u, true},
      {"double 1e300", WithDouble(23, 1e300), kMin, 0u, true},
      {"double -1e300", WithDouble(23, -1e300), kMin, 0u, true},
      {"double largest", WithDouble(23, DBL_MAX), kMin, 0u, true},
      {"double NaN is yes", WithDouble(23, kNaN), kMin, 0u, true},
      {"double zero is no", WithDouble(23, 0.0), 0, 0u, false},
      // Date-time and time of day: the nearest second.
      {"date-time reads its day number", WithDouble(8, 36526.999999), 36527, 0u, true},
      {"date-time before the origin", WithDouble(8, -1.25), -1, 0u, true},
      {"date-time 1e300", WithDouble(8, 1e300), kMin, 0u, true},
      {"time of day reads its seconds", WithDouble(25, 36526.5), 43200, 0u, true},
      {"time of day 18:00", WithDouble(25, 0.75), 64800, 0u, true},
      {"time of day NaN", WithDouble(25, kNaN), kMin, 0u, true},
      // Doubles that only say yes or no; the low 32 bits of 1.5 are zero.
      {"tag 9 holding 1.5", WithDouble(9, 1.5), 0, 0u, true},
      {"tag 10 holding 1.5", WithDouble(10, 1.5), 0, 0u, true},
      {"tag 10 holding -0.0", WithDouble(10, -0.0), 0, 0u, false},
      {"tag 9 holding NaN", WithDouble(9, kNaN), 0, 0u, true},
      // Tags that read as nothing.
      {"text setting", text, 0, 0u, false},
      {"tag 40", WithInteger(40, 60), 0, 0u, false},
      {"tag 7", WithInteger(7, 60), 0, 0u, false},
      {"tag 0", WithInteger(0, 60), 0, 0u, false},
  };
  for (const AccessorCase& c : cases) {
    EXPECT_EQ(AsInteger(c.input), c.integer) << c.name;
    EXPECT_EQ(AsColor(c.input), c.color) << c.name;
    EXPECT_EQ(AsYesNo(c.input), c.yes) << c.name;
  }
}

}  // namespace
}  // namespace corvane
