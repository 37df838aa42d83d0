// config_file.h - the configuration file of `serve`: TOML whose keys are the long options of the
// command line without their dashes (db = "zones.db", band-width = ["ES=1.00", "0.25"]), so every
// option has its key and none is forgotten. A value given on the command line wins over the
// file's. A problem is reported with the file's name, the line and the key.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_CONFIG_FILE_H
#define CORVANE_ZONED_CONFIG_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace corvane::zoned {

class ConfigFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigFile {
 public:
  // Reads the file for the options of `command`; throws ConfigFileError for a file that cannot be
  // read or parsed, a key that is no option of the command, a table, or a value of another kind
  // than the option takes.
  static ConfigFile Read(const std::string& path, const CLI::App& command);

  // The file's values as command-line arguments, leaving out every option that `command_line`
  // (the arguments after the command's name) gives itself.
  std::vector<std::string> Arguments(const std::vector<std::string>& command_line) const;

  // `message` with the file, line and key in front when it names an option that came from the
  // file (such as CLI11's "--line-ttl: Value 0 not in range"); else `message` as it is.
  std::string Explain(const std::string& message,
                      const std::vector<std::string>& command_line) const;

  // The value of --config in `args` (as "--config PATH" or "--config=PATH"), or "".
  static std::string PathIn(const std::vector<std::string>& args);

 private:
  struct Entry {
    std::string key;  // the option's long name without "--"
    std::int64_t line = 0;
    std::vector<std::string> values;  // a flag set to true has none
    bool flag_off = false;            // a flag set to false: no argument at all
  };
  static bool OnCommandLine(const std::string& key, const std::vector<std::string>& command_line);

  std::string path_;
  std::vector<Entry> entries_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_CONFIG_FILE_H
