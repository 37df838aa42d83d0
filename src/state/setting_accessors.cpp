// setting_accessors.cpp - reads a setting's value as a whole number, a colour or yes/no by its
// type tag.
#include "state/setting_accessors.h"

#include "host/date_time.h"

namespace corvane {
namespace {

// How a type tag's value area is read.
enum class ValueKind {
  kWhole,       // a 32-bit whole number or colour
  kYesNo,       // a 32-bit whole number, 0 for no
  kSingle,      // a single-precision float
  kDouble,      // a double
  kDateTime,    // a double date-time
  kTimeOfDay,   // a double time of day
  kDoubleFlag,  // a double that only says yes or no
  kNone,        // reads as 0, 0 and no
};

ValueKind KindOf(uint8_t tag) {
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
      return ValueKind::kWhole;
    case 5:
      return ValueKind::kYesNo;
    case 2:
      return ValueKind::kSingle;
    case 23:
      return ValueKind::kDouble;
    case 8:
      return ValueKind::kDateTime;
    case 25:
      return ValueKind::kTimeOfDay;
    case 9:
    case 10:
      return ValueKind::kDoubleFlag;
    default:  // 0, 7, 12, 18, 20, 21, the texts 26 to 28 and every tag above 28
      return ValueKind::kNone;
  }
}

// Moves the value 0.5 away from zero in single precision and truncates it.
int32_t RoundSingle(float value) {
  const float moved = value < 0.0f ? value - 0.5f : value + 0.5f;
  return TruncateToInt32(static_cast<double>(moved));
}

int32_t RoundDouble(double value) {
  const double moved = value < 0.0 ? value - 0.5 : value + 0.5;
  return TruncateToInt32(moved);
}

}  // namespace

int32_t AsInteger(const StudyInput& input) {
  const InputValueArea& value = input.InputValue;
  switch (KindOf(input.InputType)) {
    case ValueKind::kWhole:
      return value.Integer;
    case ValueKind::kYesNo:
      return value.Integer != 0 ? 1 : 0;
    case ValueKind::kSingle:
      return RoundSingle(value.Single);
    case ValueKind::kDouble:
      return RoundDouble(value.Double);
    case ValueKind::kDateTime:
      return DayNumber(value.Double);
    case ValueKind::kTimeOfDay:
      return SecondsOfDay(value.Double);
    case ValueKind::kDoubleFlag:
    case ValueKind::kNone:
      return 0;
  }
  return 0;
}

uint32_t AsColor(const StudyInput& input) {
  const InputValueArea& value = input.InputValue;
  switch (KindOf(input.InputType)) {
    case ValueKind::kWhole:
      return value.Color;
    case ValueKind::kYesNo:
      return value.Integer != 0 ? 0xFFFFFFu : 0u;
    case ValueKind::kSingle:
    case ValueKind::kDouble:
    case ValueKind::kDateTime:
    case ValueKind::kTimeOfDay:
    case ValueKind::kDoubleFlag:
    case ValueKind::kNone:
      return 0;
  }
  return 0;
}

bool AsYesNo(const StudyInput& input) {
  const InputValueArea& value = input.InputValue;
  // A float or double that is not a number compares unequal to zero: it counts as yes.
  switch (KindOf(input.InputType)) {
    case ValueKind::kWhole:
    case ValueKind::kYesNo:
      return value.Integer != 0;
    case ValueKind::kSingle:
      return value.Single != 0.0f;
    case ValueKind::kDouble:
    case ValueKind::kDateTime:
    case ValueKind::kTimeOfDay:
    case ValueKind::kDoubleFlag:
      return value.Double != 0.0;
    case ValueKind::kNone:
      return false;
  }
  return false;
}

}  // namespace corvane
