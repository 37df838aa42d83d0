// terminal.cpp - the message log and the progress bar of a run on the terminal.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/cli/terminal.h"

#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace corvane::runner {

// Prints log lines on standard output and a progress bar on standard error, testing each stream
// for a terminal on its own. Log wipes the bar before it writes, so that the two never share a
// screen line. bar_shown_ carries that state to the next Progress call, which draws the bar again.
bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool UseColour(bool terminal, const char* no_color) {
  return terminal && (no_color == nullptr || *no_color == '\0');
}

Terminal::Terminal(bool quiet, bool progress)
    : quiet_(quiet),
      colour_(UseColour(IsTerminal(stdout), std::getenv("NO_COLOR"))),
      progress_(progress && IsTerminal(stderr)),
      began_(std::chrono::steady_clock::now()) {}

void Terminal::Log(int64_t t_ms, const std::string& text, bool show_log) {
  if (quiet_) return;
  ClearBar();
  char time[32];
  std::snprintf(time, sizeof time, "%9.3f", static_cast<double>(t_ms) / 1000.0);
  if (show_log) {
    std::cout << (colour_ ? "\033[1;31m" : "") << "[" << time << "] !! " << text
              << (colour_ ? "\033[0m" : "") << "\n";
  } else {
    std::cout << "[" << time << "]    " << text << "\n";
  }
  std::cout.flush();
}

void Terminal::Progress(int64_t done, int64_t total) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - began_ < std::chrono::milliseconds(500)) return;
  // After Log has wiped the bar it is redrawn at once, whatever drawn_ says; the last step skips
  // the 100 ms limit so that the bar ends full.
  if (bar_shown_ && now - drawn_ < std::chrono::milliseconds(100) && done != total) return;
  drawn_ = now;
  constexpr int kWidth = 40;
  // 5 of 8 calls fill 5 * 40 / 8 = 25 places. `done` must stay within 0 and `total`: a negative
  // count below would become a huge size_t.
  const int filled = static_cast<int>(done * kWidth / (total > 0 ? total : 1));
  std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#')
            << std::string(static_cast<size_t>(kWidth - filled), '.') << "] " << done << "/"
            << total << " calls";
  std::cerr.flush();
  bar_shown_ = true;
}

void Terminal::ClearBar() {
  if (!bar_shown_) return;
  std::cerr << "\r\033[K";
  std::cerr.flush();
  bar_shown_ = false;
}

}  // namespace corvane::runner
