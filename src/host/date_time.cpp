// PLACEHOLDER - replaced by the date-time operations.
#include "host/date_time.h"

namespace corvane {

int32_t TruncateToInt32(double) { return 0; }
int32_t DayNumber(double) { return 0; }
int32_t SecondsOfDay(double) { return 0; }
int32_t SecondOfMinute(double) { return 0; }
void SplitDateTime(double, SplitFields& fields, int32_t&) { fields = SplitFields{}; }

}  // namespace corvane
