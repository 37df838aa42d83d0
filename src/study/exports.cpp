// exports.cpp - the library's three exported entry points; a thin layer over RunStudy.
#include "host/study_context.h"
#include "state/settings.h"
#include "study/study_entry.h"

extern "C" {

CZ_EXPORT const char* CZ_CALL scdll_DLLName(void) {
  return corvane::kStudyName;
}

CZ_EXPORT int32_t CZ_CALL scdll_DLLVersion(void) {
  return CZ_INTERFACE_VERSION;
}

CZ_EXPORT void CZ_CALL scsf_corvane_zones(StudyContext* sc) {
  if (sc != nullptr) corvane::RunStudy(*sc);
}

}  // extern "C"
