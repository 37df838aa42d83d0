// config_file_test.cpp - the configuration file: keys taken from the command's own options, the
// command line winning over the file, and each problem named by line and key.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "tools/config_file.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace corvane::zoned {
namespace {

// A command with the kinds of option that `serve` has.
struct Command {
  // The bound types decide what Read accepts: a string or int takes one value, the vector takes a
  // list, the flag takes a boolean. --config is declared so that a "config" key matches a real
  // option and still has to be refused.
  Command() {
    app.add_option("--db", db);
    app.add_option("--line-ttl", ttl)->check(CLI::Range(1, 1000));
    app.add_option("--band-width", widths);
    app.add_flag("--verbose", verbose);
    app.add_option("--config", config);
  }
  // Parses the file's arguments followed by `command_line`.
  void Parse(const ConfigFile& file, std::vector<std::string> command_line) {
    std::vector<std::string> args = file.Arguments(command_line);
    args.insert(args.end(), command_line.begin(), command_line.end());
    // CLI11's parse overload for a vector takes the arguments last first, so {"--db=a",
    // "--config", "p"} must be passed as {"p", "--config", "--db=a"}.
    std::reverse(args.begin(), args.end());
    app.parse(args);
  }
  // The second argument is the app's name, which Read puts into its "not an option of serve"
  // message.
  CLI::App app{"test", "serve"};
  std::string db, config;
  // The default differs from the 120 and 60 used below, so a value that was never applied would
  // show.
  int ttl = 300;
  std::vector<std::string> widths;
  bool verbose = false;
};

class ZonedConfigFile : public testing::Test {
 protected:
  // Each call overwrites the same file, so a test must Read one text before writing the next. The
  // temporary stream closes at the end of its statement, which puts the text on disk before the
  // path is returned.
  std::string Write(const std::string& text) {
    const std::string path = dir_.File("zoned.toml");
    std::ofstream(path) << text;
    return path;
  }
  test::TempDir dir_;
};

TEST_F(ZonedConfigFile, KeysAreTheOptionsAndTheCommandLineWins) {
  const std::string path = Write(
      "# the service\n"
      "db = \"postgresql://zoned@db/zones\"\n"
      "line-ttl = 120\n"
      "band-width = [\"ES=1.00\", 0.25]\n"
      "verbose = true\n");
  Command command;
  const ConfigFile file = ConfigFile::Read(path, command.app);
  command.Parse(file, {"--config", path});
  EXPECT_EQ(command.db, "postgresql://zoned@db/zones");
  EXPECT_EQ(command.ttl, 120);
  // The unquoted 0.25 is a TOML float, so this also covers its conversion back to text.
  EXPECT_EQ(command.widths, (std::vector<std::string>{"ES=1.00", "0.25"}));
  EXPECT_TRUE(command.verbose);

  Command again;
  again.Parse(ConfigFile::Read(path, again.app), {"--line-ttl=60", "--band-width", "0.50"});
  EXPECT_EQ(again.ttl, 60);
  // One typed width displaces both widths of the file, while db, which was not typed, still comes
  // from it.
  EXPECT_EQ(again.widths, (std::vector<std::string>{"0.50"}));
  EXPECT_EQ(again.db, "postgresql://zoned@db/zones");

  const std::string off = Write("verbose = false\n");
  Command flag_off;
  flag_off.Parse(ConfigFile::Read(off, flag_off.app), {});
  EXPECT_FALSE(flag_off.verbose);
}

TEST_F(ZonedConfigFile, ABadFileIsNamedByLineAndKey) {
  struct Case {
    const char* text;
    const char* message;  // what the error says, after the file's name
  };
  // The first text is a TOML syntax error, which has a line but no key, so its expected message
  // stops after the line. The others parse as TOML and fail in Read's own checks, so they name the
  // key too.
  const Case cases[] = {
      {"db = \"a\"\nline-ttl = \n", " line 2: "},
      {"db = \"a\"\n\nthreads-max = 4\n", " line 3, key threads-max: not an option of serve"},
      {"db = \"a\"\nline_ttl = 4\n",
       " line 2, key line_ttl: not an option of serve, did you mean \"line-ttl\"?"},
      {"config = \"other.toml\"\n", " line 1, key config: not an option"},
      {"[db]\npath = \"a\"\n", " line 1, key db: takes a text or a number, not a table"},
      {"db = [\"a\", \"b\"]\n", " line 1, key db: takes one value, not a list"},
      {"band-width = [[\"a\"]]\n", " line 1, key band-width: takes a list of texts or numbers"},
      {"verbose = \"yes\"\n", " line 1, key verbose: takes true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = Write(c.text);
    Command command;
    try {
      ConfigFile::Read(path, command.app);
      ADD_FAILURE() << "read";
    } catch (const ConfigFileError& error) {
      // Position 0 means the message starts with the file's path and the expected text; what
      // follows, such as the parser's own wording, is left open.
      EXPECT_EQ(std::string(error.what()).find(path + c.message), 0u) << error.what();
    }
  }
  Command command;
  // A file that cannot be opened fails before parsing and has no line to name, so just the
  // exception type is checked.
  EXPECT_THROW(ConfigFile::Read(dir_.File("missing.toml"), command.app), ConfigFileError);
}

// Read accepts 0 because it checks the kind of value and not its range. The refusal comes from the
// Range(1, 1000) check during Parse, and Explain then adds the place in the file.
TEST_F(ZonedConfigFile, AValueTheOptionRefusesIsNamedByLineAndKey) {
  const std::string path = Write("db = \"a\"\nline-ttl = 0\n");
  Command command;
  const ConfigFile file = ConfigFile::Read(path, command.app);
  try {
    command.Parse(file, {});
    ADD_FAILURE() << "parsed";
  } catch (const CLI::ParseError& error) {
    EXPECT_EQ(file.Explain(error.what(), {}).find(path + " line 2, key line-ttl: --line-ttl"), 0u)
        << file.Explain(error.what(), {});
  }
  // A message about an option the command line gave is left as it is.
  EXPECT_EQ(file.Explain("--line-ttl: bad", {"--line-ttl", "0"}), "--line-ttl: bad");
  // "--line-ttl" is found at position 0, but the character after its 10 is '-', so the message is
  // about a longer name and stays unchanged.
  EXPECT_EQ(file.Explain("--line-ttl-max: bad", {}), "--line-ttl-max: bad");
}

TEST_F(ZonedConfigFile, ThePathIsFoundInEitherForm) {
  EXPECT_EQ(ConfigFile::PathIn({"--db", "x", "--config", "a.toml"}), "a.toml");
  EXPECT_EQ(ConfigFile::PathIn({"--config=b.toml"}), "b.toml");
  EXPECT_EQ(ConfigFile::PathIn({"--db", "x"}), "");
  // A "--" ends the options, so the --config after it is an ordinary argument.
  EXPECT_EQ(ConfigFile::PathIn({"--", "--config", "c.toml"}), "");
}

}  // namespace
}  // namespace corvane::zoned
