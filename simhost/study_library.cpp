// study_library.cpp - dlopen / dlsym loading of the study library file.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/study_library.h"

#include <dlfcn.h>

#include <utility>

namespace corvane::sim {

namespace {

template <typename Routine>
Routine LookUp(void* handle, const std::string& path, const char* name) {
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    dlclose(handle);
    throw StudyLibraryError("study library '" + path + "' lacks the export '" + name + "'");
  }
  return reinterpret_cast<Routine>(address);
}

}  // namespace

StudyLibrary::StudyLibrary(std::string path) : path_(std::move(path)) {
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw StudyLibraryError("cannot load study library '" + path_ +
                            "': " + (reason != nullptr ? reason : "unknown reason"));
  }
  name_ = LookUp<DllNameRoutine>(handle_, path_, kDllNameExport);
  version_ = LookUp<DllVersionRoutine>(handle_, path_, kDllVersionExport);
  study_ = LookUp<StudyRoutine>(handle_, path_, kStudyExport);
}

StudyLibrary::~StudyLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string StudyLibrary::Name() const {
  const char* name = name_();
  return name != nullptr ? std::string(name) : std::string();
}

int32_t StudyLibrary::Version() const {
  return version_();
}

}  // namespace corvane::sim
