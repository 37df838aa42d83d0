// PLACEHOLDER - replaced by the exact formatting engine.
#include "host/text_format.h"

#include <cstdio>

namespace corvane {

int32_t FormatV(char* out, size_t capacity, const char* format, va_list args) {
  return std::vsnprintf(out, capacity, format, args);
}

int32_t Format(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace corvane
