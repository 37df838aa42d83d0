// process_metrics.cpp - the process's metrics read from /proc/self.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/process_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace corvane::zoned {
namespace {

void Add(std::string& out, const char* name, const char* type, const char* help, double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.10g", value);
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
         name + " " + number + "\n";
}

// The fields of /proc/self/stat after the command's name (which may hold spaces): field 3 of
// proc(5) is the first.
std::vector<std::string> StatFields() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Seconds since the epoch at which the system started (btime of /proc/stat).
double BootTime() {
  std::ifstream file("/proc/stat");
  for (std::string key; file >> key;) {
    if (key == "btime") {
      double value = 0;
      file >> value;
      return value;
    }
    file.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace

std::string ProcessMetricsText() {
  std::string out;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  const std::vector<std::string> stat = StatFields();
  // utime 14, stime 15, starttime 22, vsize 23, rss 24 (proc(5)), here from field 3.
  if (stat.size() > 21 && ticks > 0) {
    Add(out, "process_cpu_seconds_total", "counter", "User and system processor time, seconds.",
        (std::stod(stat[11]) + std::stod(stat[12])) / ticks);
    Add(out, "process_start_time_seconds", "gauge", "Start time of the process, Unix seconds.",
        BootTime() + std::stod(stat[19]) / ticks);
    Add(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size, bytes.",
        std::stod(stat[20]));
    Add(out, "process_resident_memory_bytes", "gauge", "Resident memory size, bytes.",
        std::stod(stat[21]) * page);
  }
  std::error_code error;
  std::size_t open = 0;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++open;
  }
  if (!error) {
    Add(out, "process_open_fds", "gauge", "Open file descriptors.", static_cast<double>(open));
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    Add(out, "process_max_fds", "gauge", "The open file descriptor limit (soft).",
        static_cast<double>(limit.rlim_cur));
  }
  return out;
}

}  // namespace corvane::zoned
