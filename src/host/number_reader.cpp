// PLACEHOLDER - replaced by the locale-independent reader.
#include "host/number_reader.h"

#include <cstdlib>

namespace corvane {

double ReadDecimal(const char* field) { return std::strtod(field, nullptr); }
int32_t ReadWholeNumber(const char* field) { return static_cast<int32_t>(std::strtol(field, nullptr, 10)); }

}  // namespace corvane
