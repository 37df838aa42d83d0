// config_file.cpp - the configuration file of `serve`, read with toml++ and checked against the
// command's CLI11 options.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/config_file.h"

#include <toml++/toml.h>
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "tools/usage_messages.h"

namespace corvane::zoned {
namespace {

// Turns a TOML file into "--key=value" arguments, so that CLI11 converts and range-checks the
// file's values just as it does typed ones. Read matches each top-level key to an option of the
// command, checks the shape of the value and keeps it as text in an Entry with its line number.
// Arguments later writes those entries out, skipping options already typed, and Explain uses the
// stored line to place a parse failure in the file. PathIn needs nothing but the raw arguments, so
// the path can be found before any parsing.
std::string Where(const std::string& path, std::int64_t line, const std::string& key) {
  return path + " line " + std::to_string(line) + ", key " + key + ": ";
}

// A scalar as the command line would give it; empty when the node is not a scalar.
std::optional<std::string> ScalarText(const toml::node& node) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return std::to_string(integer->get());
  if (const auto* number = node.as_floating_point()) {
    char buffer[64];
    // std::to_chars gives the shortest text that reads back as the same double and ignores the
    // locale, so 0.25 becomes "0.25"; that form of a double fits well within 64 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number->get());
    return std::string(buffer, result.ptr);
  }
  if (const auto* boolean = node.as_boolean()) return boolean->get() ? "true" : "false";
  return std::nullopt;
}

// The keys a file may give: the long names of the command's options but --config and --help.
std::vector<std::string> OptionKeys(const CLI::App& command) {
  std::vector<std::string> keys;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      // An option with an empty group is hidden from CLI11's help, so it is not suggested either;
      // Read does its own matching and still accepts such a key.
      if (name != "config" && name != "help" && !option->get_group().empty()) keys.push_back(name);
    }
  }
  return keys;
}

// Why the file cannot be read as a configuration ("is a folder", "No such file or directory"),
// or nothing.
std::optional<std::string> UnreadableFile(const std::string& path) {
  std::error_code error;
  // On POSIX systems fopen can succeed on a folder, so folders are caught first. A missing path
  // just yields false here, and fopen then supplies the reason through errno.
  if (std::filesystem::is_directory(path, error)) return "is a folder, not a configuration file";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot be read: " + std::generic_category().message(errno);
  std::fclose(file);
  return std::nullopt;
}

}  // namespace

ConfigFile ConfigFile::Read(const std::string& path, const CLI::App& command) {
  ConfigFile file;
  file.path_ = path;
  if (const std::optional<std::string> problem = UnreadableFile(path)) {
    throw ConfigFileError(path + ": " + *problem);
  }
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    // toml++ counts lines from 1, so 0 means the error has no position to report.
    if (begin.line == 0) throw ConfigFileError(path + ": " + std::string(error.description()));
    throw ConfigFileError(path + " line " + std::to_string(begin.line) + ": " +
                          std::string(error.description()));
  }
  // A toml++ table is sorted by key, so entries_ follows key order rather than file order, and of
  // several bad keys the first in that order is reported.
  for (const auto& [key_node, node] : table) {
    const std::string key(key_node.str());
    const std::int64_t line = static_cast<std::int64_t>(key_node.source().begin.line);
    const std::string where = Where(path, line, key);
    const CLI::Option* option = nullptr;
    for (const CLI::Option* candidate : command.get_options()) {
      for (const std::string& name : candidate->get_lnames()) {
        if (name == key) option = candidate;
      }
    }
    // CLI11 gives an app --help by default and the command may declare --config, so both can match
    // above and have to be refused by name.
    if (option == nullptr || key == "config" || key == "help") {
      throw ConfigFileError(where + "not an option of " + command.get_name() +
                            DidYouMean(key, OptionKeys(command)));
    }
    Entry entry{key, line, {}, false};
    // CLI11 expects 0 values for a plain flag and a huge maximum for an option bound to a vector.
    // An option capped at, say, 2 values counts as not repeatable.
    const bool is_flag = option->get_expected_max() == 0;
    const bool repeatable = option->get_expected_max() >= CLI::detail::expected_max_vector_size;
    if (is_flag) {
      const auto* boolean = node.as_boolean();
      if (boolean == nullptr) throw ConfigFileError(where + "takes true or false");
      // Either boolean leaves values empty, so flag_off tells them apart: true becomes a bare
      // "--verbose", false becomes no argument.
      entry.flag_off = !boolean->get();
    } else if (const auto* array = node.as_array()) {
      if (!repeatable) throw ConfigFileError(where + "takes one value, not a list");
      for (const toml::node& element : *array) {
        const std::optional<std::string> text = ScalarText(element);
        if (!text) throw ConfigFileError(where + "takes a list of texts or numbers");
        entry.values.push_back(*text);
      }
    } else if (const std::optional<std::string> text = ScalarText(node)) {
      entry.values.push_back(*text);
    } else {
      throw ConfigFileError(where + "takes a text or a number, not a table");
    }
    file.entries_.push_back(std::move(entry));
  }
  return file;
}

bool ConfigFile::OnCommandLine(const std::string& key,
                               const std::vector<std::string>& command_line) {
  const std::string option = "--" + key;
  for (const std::string& arg : command_line) {
    if (arg == "--") break;
    // The "=" is part of the comparison so that "--line-ttl-max=5" does not count as --line-ttl.
    if (arg == option || arg.starts_with(option + "=")) return true;
  }
  return false;
}

// A typed option replaces the file's whole list instead of adding to it. The result belongs in
// front of the typed arguments, since after a "--" among them it would be read as positionals.
std::vector<std::string> ConfigFile::Arguments(const std::vector<std::string>& command_line) const {
  std::vector<std::string> args;
  for (const Entry& entry : entries_) {
    if (entry.flag_off || OnCommandLine(entry.key, command_line)) continue;
    if (entry.values.empty()) args.push_back("--" + entry.key);
    // "--key=value", so that a value that starts with '-' stays a value.
    for (const std::string& value : entry.values) args.push_back("--" + entry.key + "=" + value);
  }
  return args;
}

std::string ConfigFile::Explain(const std::string& message,
                                const std::vector<std::string>& command_line) const {
  for (const Entry& entry : entries_) {
    const std::string option = "--" + entry.key;
    const std::size_t at = message.find(option);
    if (at == std::string::npos) continue;
    // The whole name: --band-width must not match inside --band-width-x.
    const std::size_t end = at + option.size();
    if (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) ||
                                 message[end] == '-' || message[end] == '_')) {
      continue;
    }
    // The typed value displaced the file's, so pointing at the file's line would mislead.
    if (OnCommandLine(entry.key, command_line)) continue;
    return Where(path_, entry.line, entry.key) + message;
  }
  return message;
}

std::string ConfigFile::PathIn(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--config" && i + 1 < args.size()) return args[i + 1];
    // "--config=" is 9 characters long, so the rest is the path. A last "--config" with nothing
    // after it falls through and gives "".
    if (args[i].starts_with("--config=")) return args[i].substr(9);
  }
  return {};
}

}  // namespace corvane::zoned
