// partial_study_library.cpp - a library file with two of the study's three exports, so that the
// stand-in host's loader can be seen to name the missing one.
//
// Test support; changed by whoever maintains the stand-in host's tests.
#include "host/study_context.h"

extern "C" {

CZ_EXPORT const char* CZ_CALL scdll_DLLName(void) {
  return "Partial";
}

CZ_EXPORT int32_t CZ_CALL scdll_DLLVersion(void) {
  return CZ_INTERFACE_VERSION;
}

}  // extern "C"
