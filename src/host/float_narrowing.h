// float_narrowing.h - rounds a double to single precision without undefined behaviour.
//
// A double beyond the largest single rounds to the largest single or to an infinity as IEEE
// rounding would; converting it directly is undefined in C++.
#ifndef CORVANE_HOST_FLOAT_NARROWING_H
#define CORVANE_HOST_FLOAT_NARROWING_H

#include <cmath>
#include <limits>

namespace corvane {

inline float ToSingle(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest single and the next power of two: from here on IEEE rounding
  // (ties to even; the largest single's last bit is odd) gives an infinity.
  constexpr double kOverflow = kMax + 0x1p103;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace corvane

#endif  // CORVANE_HOST_FLOAT_NARROWING_H
