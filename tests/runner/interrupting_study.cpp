// interrupting_study.cpp - the study library, with one thing added for the tests of an
// interrupted session: at the call of the study that CZ_INTERRUPT_AT_CALL names (counted from 1
// over every call of the process, defaults calls included) it raises the signal CZ_INTERRUPT_SIGNAL names ("INT" or "TERM")
// in its own process, right after the study has done its work, as a user's Ctrl-C or an
// operator's kill would come in the middle of a session.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/study_context.h"
#include "state/settings.h"
#include "study/study_entry.h"

namespace {

long g_calls = 0;

}  // namespace

extern "C" {

CZ_EXPORT const char* CZ_CALL scdll_DLLName(void) {
  return corvane::kStudyName;
}

CZ_EXPORT int32_t CZ_CALL scdll_DLLVersion(void) {
  return CZ_INTERFACE_VERSION;
}

CZ_EXPORT void CZ_CALL scsf_corvane_zones(StudyContext* sc) {
  if (sc != nullptr) corvane::RunStudy(*sc);
  const char* at = std::getenv("CZ_INTERRUPT_AT_CALL");
  if (at == nullptr || ++g_calls != std::atol(at)) return;
  const char* name = std::getenv("CZ_INTERRUPT_SIGNAL");
  std::raise(name != nullptr && std::strcmp(name, "TERM") == 0 ? SIGTERM : SIGINT);
}

}  // extern "C"
