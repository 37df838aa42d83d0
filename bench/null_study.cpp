// null_study.cpp - a study library that does nothing: the three entry points a host looks for,
// and a study routine that returns at once. A session replayed with it costs only what the
// stand-in host and the session runner do themselves, the baseline of bench/long-session.sh.
//
// Part of the benchmarks; changed by whoever maintains the session runner.
#include "host/study_context.h"

extern "C" {

CZ_EXPORT const char* CZ_CALL scdll_DLLName(void) {
  return "Null study";
}

CZ_EXPORT int32_t CZ_CALL scdll_DLLVersion(void) {
  return CZ_INTERFACE_VERSION;
}

CZ_EXPORT void CZ_CALL scsf_corvane_zones(StudyContext* sc) {
  (void)sc;
}

}  // extern "C"
