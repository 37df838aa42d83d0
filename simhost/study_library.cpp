// study_library.cpp - loading the study library file: LoadLibrary / GetProcAddress on Windows,
// dlopen / dlsym elsewhere.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/study_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <utility>

namespace corvane::sim {

namespace {

#if defined(_WIN32)

// The system's text for the error code, without its line end, and the code itself.
std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of &text and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as
  // there are no arguments for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  // Cuts the final full stop too, so that the code can follow: "Access is denied." with code 5
  // becomes "Access is denied (error 5)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return message.empty() ? number : message + " (" + number + ")";
}

void* OpenLibrary(const std::string& path) {
  // No message box of the system when the file or a DLL it needs is missing.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(path.c_str());
  // Read at once, because later system calls may overwrite the thread's error code.
  const DWORD error = GetLastError();
  // The error mode belongs to the whole process, so it is put back before either way out.
  SetErrorMode(previous);
  if (module == nullptr) {
    throw StudyLibraryError("cannot load study library '" + path + "': " + SystemErrorText(error));
  }
  return reinterpret_cast<void*>(module);
}

void CloseLibrary(void* handle) {
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

void* FindExport(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

#else

void* OpenLibrary(const std::string& path) {
  // RTLD_NOW resolves all undefined symbols here, so a missing function fails the load and not a
  // later study call. RTLD_LOCAL keeps the library's symbols from libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = dlerror();
    throw StudyLibraryError("cannot load study library '" + path +
                            "': " + (reason != nullptr ? reason : "unknown reason"));
  }
  return handle;
}

void CloseLibrary(void* handle) {
  dlclose(handle);
}

void* FindExport(void* handle, const char* name) {
  dlerror();
  return dlsym(handle, name);
}

#endif

// Closes the library itself before throwing: the caller is the StudyLibrary constructor, and the
// destructor does not run for an object whose constructor throws. The cast is unchecked, so
// Routine must match the export's real signature.
template <typename Routine>
Routine LookUp(void* handle, const std::string& path, const char* name) {
  void* address = FindExport(handle, name);
  if (address == nullptr) {
    CloseLibrary(handle);
    throw StudyLibraryError("study library '" + path + "' lacks the export '" + name + "'");
  }
  return reinterpret_cast<Routine>(address);
}

}  // namespace

StudyLibrary::StudyLibrary(std::string path) : path_(std::move(path)) {
  // Uses path_, because the parameter has already been moved from.
  handle_ = OpenLibrary(path_);
  name_ = LookUp<DllNameRoutine>(handle_, path_, kDllNameExport);
  version_ = LookUp<DllVersionRoutine>(handle_, path_, kDllVersionExport);
  study_ = LookUp<StudyRoutine>(handle_, path_, kStudyExport);
}

StudyLibrary::~StudyLibrary() {
  if (handle_ != nullptr) CloseLibrary(handle_);
}

std::string StudyLibrary::Name() const {
  const char* name = name_();
  return name != nullptr ? std::string(name) : std::string();
}

int32_t StudyLibrary::Version() const {
  return version_();
}

}  // namespace corvane::sim
