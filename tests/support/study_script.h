// study_script.h - a study routine for tests of the stand-in host, whose body the test gives as
// any callable (a lambda with captures included).
//
// Test support; changed by whoever maintains the stand-in host's tests. SimHost takes a plain
// StudyRoutine; StudyScript::Routine() is one that runs the body installed by the StudyScript
// alive at the time of the call (one at a time), and does nothing without one.
#ifndef CORVANE_TESTS_SUPPORT_STUDY_SCRIPT_H
#define CORVANE_TESTS_SUPPORT_STUDY_SCRIPT_H

#include <functional>
#include <utility>

#include "host/study_context.h"

namespace corvane::testing {

class StudyScript {
 public:
  using Body = std::function<void(StudyContext&)>;

  explicit StudyScript(Body body = {}) { Current() = std::move(body); }
  ~StudyScript() { Current() = nullptr; }
  StudyScript(const StudyScript&) = delete;
  StudyScript& operator=(const StudyScript&) = delete;

  // Replaces what the next calls of the routine do.
  void Set(Body body) { Current() = std::move(body); }

  static StudyRoutine Routine() { return &Run; }

 private:
  static Body& Current() {
    static Body body;
    return body;
  }
  static void CZ_CALL Run(StudyContext* sc) {
    if (sc != nullptr && Current()) Current()(*sc);
  }
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_STUDY_SCRIPT_H
