// study_library.h - loads the study the way the host does: from the built library file, through
// its three exports.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// The library stays loaded for the lifetime of the StudyLibrary object, which must therefore
// outlive every SimHost that runs its study routine.
#ifndef CORVANE_SIMHOST_STUDY_LIBRARY_H
#define CORVANE_SIMHOST_STUDY_LIBRARY_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/study_context.h"

namespace corvane::sim {

inline constexpr const char* kDllNameExport = "scdll_DLLName";
inline constexpr const char* kDllVersionExport = "scdll_DLLVersion";
inline constexpr const char* kStudyExport = "scsf_corvane_zones";

// A library file that cannot be loaded or lacks one of the three exports.
class StudyLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StudyLibrary {
 public:
  // Loads the file and looks up the three exports; throws StudyLibraryError naming the file and
  // the missing export, or the loader's own message when the file cannot be loaded.
  explicit StudyLibrary(std::string path);
  ~StudyLibrary();  // unloads the library
  StudyLibrary(const StudyLibrary&) = delete;
  StudyLibrary& operator=(const StudyLibrary&) = delete;

  const std::string& path() const { return path_; }
  // What scdll_DLLName gives; "" for null.
  std::string Name() const;
  // What scdll_DLLVersion gives.
  int32_t Version() const;
  // scsf_corvane_zones, the routine to hand to SimHost.
  StudyRoutine study() const { return study_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  DllNameRoutine name_ = nullptr;
  DllVersionRoutine version_ = nullptr;
  StudyRoutine study_ = nullptr;
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_STUDY_LIBRARY_H
