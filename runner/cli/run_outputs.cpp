// run_outputs.cpp - the output folder of a run: checked, written beside --out, moved in place.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/cli/run_outputs.h"

#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace corvane::runner {

namespace fs = std::filesystem;

namespace {

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

fs::path Normal(const fs::path& path) {
  std::error_code error;
  fs::path normal = fs::absolute(path, error).lexically_normal();
  if (error) normal = path.lexically_normal();
  if (normal.filename().empty() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

// `inner` is `outer` or lies inside it.
bool Within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// `base` with `suffix` and the process id, and a count after it when that name is taken: a name
// no file or folder has.
fs::path FreeName(const fs::path& base, const std::string& suffix) {
  const std::string stem = base.string() + suffix + std::to_string(ProcessId());
  fs::path name = stem;
  std::error_code error;
  for (int count = 2; fs::exists(fs::symlink_status(name, error)); ++count) {
    name = stem + "-" + std::to_string(count);
  }
  return name;
}

}  // namespace

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool IsRunOutputName(const std::string& name) {
  if (name == "transcript.jsonl" || name == "session.html") return true;
  // chart-N.svg or NAME-chart-N.svg
  const std::string suffix = ".svg";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t chart = stem.rfind("chart-");
  if (chart == std::string::npos || (chart != 0 && stem[chart - 1] != '-')) return false;
  const std::string number = stem.substr(chart + 6);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

RunOutputs::RunOutputs(fs::path out) : out_(std::move(out)), target_(Normal(out_)) {}

std::string RunOutputs::Check() const {
  if (out_.empty())
    return "names no folder: give the folder of the outputs, such as corvane-session";
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target_, error);
  if (!fs::exists(status)) return "";
  if (!fs::is_directory(status)) {
    return fs::is_symlink(status) ? "is a symbolic link, not a folder" : "is a file, not a folder";
  }
  if (Within(Normal(fs::current_path(error)), target_)) {
    return "is the current folder or holds it: name a folder of its own for the outputs";
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(target_, error)) {
    const std::string name = entry.path().filename().string();
    if (!IsRunOutputName(name) || !entry.is_regular_file(error) || entry.is_symlink(error)) {
      return "holds " + name +
             ", which a run does not write: give a new or empty folder, or one that holds an "
             "earlier run's outputs (they are replaced)";
    }
  }
  if (error) return "cannot be read: " + error.message();
  return "";
}

bool RunOutputs::Begin(std::string& problem) {
  std::error_code error;
  fs::create_directories(target_.parent_path(), error);
  staging_ = FreeName(target_, ".partial-");
  if (!error) fs::create_directory(staging_, error);
  if (error) {
    problem = "cannot make the folder " + staging_.string() + ": " + error.message();
    return false;
  }
  return true;
}

bool RunOutputs::Finish(std::string& problem) {
  if (finished_) return true;
  std::error_code error;
  const std::string check = Check();
  if (!check.empty()) {
    problem = out_.string() + " " + check + "; the outputs are in " + staging_.string();
    return false;
  }
  fs::path replaced;
  if (fs::exists(fs::symlink_status(target_, error))) {
    replaced = FreeName(target_, ".replaced-");
    fs::rename(target_, replaced, error);
    if (error) {
      problem = "cannot move the earlier outputs " + out_.string() + " away: " + error.message() +
                "; this run's outputs are in " + staging_.string();
      return false;
    }
  }
  fs::rename(staging_, target_, error);
  if (error) {
    problem = "cannot move " + staging_.string() + " to " + out_.string() + ": " + error.message() +
              "; the outputs are in " + staging_.string();
    std::error_code ignored;
    if (!replaced.empty()) fs::rename(replaced, target_, ignored);
    return false;
  }
  finished_ = true;
  if (!replaced.empty()) fs::remove_all(replaced, error);
  return true;
}

}  // namespace corvane::runner
