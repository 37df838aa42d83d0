// zone_answers.h - running a stand-in session up to the handling of its zone data answers, for
// the tests of what an answer draws.
//
// Test support; changed by whoever maintains the study's tests.
#ifndef CORVANE_TESTS_SUPPORT_ZONE_ANSWERS_H
#define CORVANE_TESTS_SUPPORT_ZONE_ANSWERS_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "support/study_fixture.h"

namespace corvane::testing {

inline uint32_t Bits(float value) {
  return std::bit_cast<uint32_t>(value);
}

// How many zone data answers the study has handled so far.
inline size_t ZoneAnswersHandled(StudyFixture& study) {
  size_t handled = 0;
  for (const std::string& text : study.host().LogTexts()) {
    if (text.rfind("ZONE DATA RESPONSE:", 0) == 0) ++handled;
  }
  return handled;
}

// The first run and the ticks up to the handling of the first zone data answer.
inline void RunToFirstAnswer(StudyFixture& study) {
  study.host().UpdateCall();
  study.Ticks(7);
  ASSERT_EQ(ZoneAnswersHandled(study), 1u);
}

// The ticks up to the handling of the next zone data answer: a request goes out every 16 s.
inline void RunToNextAnswer(StudyFixture& study, int ticks_since_answer = 0) {
  const size_t handled = ZoneAnswersHandled(study);
  study.Ticks(16 - ticks_since_answer);
  ASSERT_EQ(ZoneAnswersHandled(study), handled + 1);
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_ZONE_ANSWERS_H
