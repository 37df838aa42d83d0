// run_finish.cpp - ends a run's outputs: transcript, pictures, page, the folder in place.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/cli/run_finish.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "runner/cli/commands.h"

namespace corvane::runner {

namespace fs = std::filesystem;

int FinishRun(RunOutputs& outputs, std::ofstream& transcript, const Scenario& scenario,
              const SessionResult* result, int status, PictureInputs* pictures) {
  // What was written, as a label and a file name, printed once the folder is in place.
  std::vector<std::pair<std::string, std::string>> written;
  bool failed = false;
  auto fail = [&](const std::string& name) {
    std::cerr << "corvane-host: cannot write " << (outputs.folder() / name).string() << "\n";
    failed = true;
  };
  if (transcript.is_open()) transcript.close();
  if (!transcript) {
    fail("transcript.jsonl");
  } else {
    written.emplace_back("transcript", "transcript.jsonl");
  }
  if (result != nullptr && !failed) {
    try {
      for (const PictureFile& file :
           WriteSessionPictures(scenario, *result, pictures, outputs.folder())) {
        written.emplace_back(file.label, file.name);
      }
    } catch (const PictureWriteError& error) {
      fail(error.what());
    }
  }
  std::string problem;
  if (!outputs.Finish(problem)) {
    std::cerr << "corvane-host: " << problem << "\n";
    return kExitOutput;
  }
  for (auto& [label, name] : written) {
    label.resize(std::max<size_t>(label.size() + 1, 12), ' ');
    // With forward slashes on every system: out/windows/chart-1.svg, never
    // out/windows\\chart-1.svg.
    std::cout << label << (outputs.out() / name).generic_string() << "\n";
  }
  return failed ? kExitOutput : status;
}

}  // namespace corvane::runner
