// default_library.cpp - where corvane-host finds the built study library when --library is not
// given (beside the program, in an installed tree, in the build tree), and the README and the
// examples of an installed tree.
//
// Part of the session runner; changed by whoever maintains it.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "runner/cli/commands.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::runner {

namespace fs = std::filesystem;

namespace {

fs::path ExecutableFolder() {
#ifdef _WIN32
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return fs::path(std::string(buffer, length)).parent_path();
#else
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
#endif
  return fs::path();
}

}  // namespace

std::string DefaultLibrary() {
  std::vector<fs::path> candidates;
  const fs::path folder = ExecutableFolder();
  if (!folder.empty()) {
    candidates.push_back(folder / CZ_LIBRARY_FILE_NAME);
    candidates.push_back(folder.parent_path() / "lib" / CZ_LIBRARY_FILE_NAME);
    candidates.push_back(folder.parent_path() / "src" / CZ_LIBRARY_FILE_NAME);
  }
  candidates.push_back(fs::path(CZ_BUILT_LIBRARY_PATH));
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return candidates.back().string();
}

std::string InstalledDocs() {
  const fs::path folder = ExecutableFolder();
  if (folder.empty()) return "";
  const fs::path docs = folder.parent_path() / "share" / "doc" / "corvane-host";
  std::error_code error;
  if (!fs::is_regular_file(docs / "README.md", error)) return "";
  return docs.lexically_normal().generic_string();
}

}  // namespace corvane::runner
