// command_describe.cpp - corvane-host describe: loads the study library, makes a defaults call
// and prints what the host learns of the study: its name, version and settings.
//
// Part of the session runner; changed by whoever maintains it. The command is documented in
// runner/README.md; keep the two in step.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "runner/cli/commands.h"
#include "runner/scenario/scenario.h"
#include "runner/transcript/transcript.h"
#include "runner/transcript/transcript_values.h"
#include "simhost/sim_host.h"
#include "simhost/study_library.h"

namespace corvane::runner {

namespace {

// Prints what the host learns of a study, in plain text on standard output. Describe loads the
// library, lets a SimHost make a defaults call, and then reads the names, types, defaults and
// limits back from the host, one block for each setting. The input type decides which part of a
// setting's value is read and how it is worded. ColorText serves the colour settings: it gives the
// scenario's spelling from ColorJson, or "none" where that yields no string, followed by the
// host's number in six hex digits.
std::string ColorText(uint32_t color) {
  const Json rgb = ColorJson(color);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string host = "0x";
  for (int shift = 20; shift >= 0; shift -= 4) host += kHex[(color >> shift) & 0xF];
  return (rgb.is_string() ? rgb.get<std::string>() : std::string("none")) + " (" + host + ")";
}

}  // namespace

int Describe(const std::string& library_path) {
  // Declared outside the try so that it lives as long as the function. The host below is built on
  // the library's study and, being declared later, is destroyed first.
  std::unique_ptr<sim::StudyLibrary> library;
  try {
    library = std::make_unique<sim::StudyLibrary>(library_path);
  } catch (const sim::StudyLibraryError& error) {
    std::cerr << "corvane-host: " << error.what() << "\n";
    return kExitLibrary;
  }
  sim::SimHost host(library->study());
  // The study's name, description and settings printed below are read from the host after this
  // call.
  host.DefaultsCall();
  std::cout << "Library     " << library->Name() << ", version " << library->Version() << "\n";
  std::cout << "Study       " << host.StudyName() << "\n";
  std::cout << "Description " << host.StudyDescription() << "\n\n";
  std::cout << host.setting_count() << " settings (index, name, type, default, limits; the key a "
            << "scenario's [settings] uses):\n";
  for (int32_t i = 0; i < host.setting_count(); ++i) {
    const StudyInput& input = host.Setting(i);
    std::string type;
    std::string value;
    switch (input.InputType) {
      case InputTypeYesNo:
        type = "yes/no";
        value = input.InputValue.Integer != 0 ? "yes" : "no";
        break;
      case InputTypeInteger:
        type = "whole number";
        value = std::to_string(input.InputValue.Integer);
        break;
      case InputTypeColor:
        type = "colour";
        value = ColorText(input.InputValue.Color);
        break;
      case InputTypeText: {
        type = "text";
        const std::optional<std::string> text = host.SettingText(i);
        value = text.has_value() ? "\"" + *text + "\"" : "(no text)";
        // A password default that is not empty is replaced by the mask, so its text never reaches
        // the output. An empty one still shows as "".
        if (i == FindSettingKey("password")->index && text.has_value() && !text->empty()) {
          value = kPasswordMask;
        }
        break;
      }
      default:
        type = "type " + std::to_string(input.InputType);
        value = std::to_string(input.InputValue.Integer);
        break;
    }
    const int32_t minimum = input.InputMinimum.Integer;
    const int32_t maximum = input.InputMaximum.Integer;
    // Limits of 0 and 0 count as no limits and print "-". One bound other than 0 is enough to
    // print both, as in "0 to 100".
    const std::string limits = minimum != 0 || maximum != 0
                                   ? std::to_string(minimum) + " to " + std::to_string(maximum)
                                   : "-";
    const SettingKey* key = FindSettingKey(i);
    std::cout << "\n"
              << (i < 10 ? " " : "") << i << "  " << host.SettingName(i) << "\n"
              << "    type " << type << ", default " << value << ", limits " << limits << "\n"
              << "    scenario key: " << (key != nullptr ? key->key : "(none: the study's own)")
              << "\n"
              << "    " << host.SettingDescription(i).value_or("") << "\n";
  }
  return 0;
}

}  // namespace corvane::runner
