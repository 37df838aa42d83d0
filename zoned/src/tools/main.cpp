// main.cpp - the command line of corvane-zoned: serve the zone service, add, list, revoke,
// reissue and delete its users and set their rates, back up its database. The exit statuses are
// those of exit_status.h (and of the README).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "settings/serve_defaults.h"
#include "tools/config_file.h"
#include "tools/database_commands.h"
#include "tools/exit_status.h"
#include "tools/serve_command.h"
#include "tools/usage_messages.h"

namespace corvane::zoned {
namespace {

#ifndef CZ_VERSION
// Turns the command line into one call: Main registers the commands with CLI11, checks the command
// word, puts a configuration file's values among the arguments, parses, and then calls the
// function of the one command found, whose result is the exit status. The options write straight
// into two structs that live in Main, so both must stay in place until the command has run. The
// order matters: the file's values have to be in the argument list before the parse, and a value
// that serve lacks can be noticed only after it. What a command throws is printed and ends in
// kExitFailure.
#define CZ_VERSION "unknown"
#endif

// The options of serve, each bound to its value in `args` (whose first values are the defaults
// --help shows).
void AddServeOptions(CLI::App& serve, ServeArgs& args) {
  // Not marked required() as it is for the other commands: CheckedServe looks for missing values
  // after the parse, and its message can then name the configuration file as a place to give them.
  serve.add_option("--db", args.db,
                   "SQLite database file (made when missing) or postgresql:// URI; required, here "
                   "or in --config");
  // ExistingFile is checked during the parse, for a path from the configuration file as well,
  // because those values are parsed as arguments too. It looks only at whether the file is there,
  // not at what it holds.
  serve
      .add_option("--cert", args.cert,
                  "PEM certificate (chain) file; required, here or in --config")
      ->check(CLI::ExistingFile);
  serve.add_option("--key", args.key, "PEM private key file; required, here or in --config")
      ->check(CLI::ExistingFile);
  // The parse takes any text here, even "localhost" without a port; the form HOST:PORT is not
  // checked by CLI11.
  serve.add_option("--listen", args.listen, "HOST:PORT to listen on; port 0 takes a free one")
      ->capture_default_str();
  // Both bounds are included: 1 and 30 * 86400 = 2592000 pass, 0 is refused. CLI::Range deduces
  // one type from its two arguments, so both are spelled as std::int64_t.
  serve
      .add_option("--line-ttl", args.line_ttl,
                  "seconds after which lines not reported again are forgotten")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{30} * 86400));
  serve
      .add_option("--snapshot-interval", args.snapshot_interval,
                  "seconds between two snapshots of every instrument's zones")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{86400}));
  // The upper bound is 3650 * 86400 = 315360000 seconds. The "30 days" in the help is fixed text,
  // while capture_default_str shows the value in `args`, so a new default needs both looked at.
  serve
      .add_option("--snapshot-keep", args.snapshot_keep,
                  "seconds a zone snapshot is kept (2592000: 30 days)")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{3650} * 86400));
  // allow_extra_args(false) gives each --band-width exactly one word; a list option would
  // otherwise go on taking the words after it. Two widths need the option twice, as in
  // --band-width 0.25 --band-width ES=0.50.
  serve
      .add_option("--band-width", args.band_widths,
                  "band width WIDTH for every instrument, or INSTRUMENT=WIDTH for one; "
                  "repeatable (default: " +
                      std::string(serve_defaults::kAutomaticWidth) + ")")
      ->allow_extra_args(false);
  // No range is attached; the rule for this value (above 0, at most 100, two decimals) is in
  // ParseAutoPercent.
  serve
      .add_option("--band-auto-percent", args.band_auto_percent,
                  "the automatic band width aims at this percentage of the median line price")
      ->capture_default_str();
  serve.add_option("--rate-limit", args.rate_limit, "requests a minute per user; 0: none")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{1000000}));
  serve.add_option("--rate-burst", args.rate_burst, "requests a user may send at once")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}));
  serve
      .add_option("--max-target-bytes", args.max_target_bytes,
                  "longest request target (path and query) taken")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{256}, std::size_t{8192}));
  serve
      .add_option("--protocol-version", args.protocol_version,
                  "the V record a zone data request must carry; studies that send another are "
                  "answered NS")
      ->capture_default_str();
  serve
      .add_option("--io-threads,--threads", args.io_threads,
                  "I/O threads; 0: one per core the service may run on (--threads: the old name)")
      ->capture_default_str()
      ->check(CLI::Range(0, 256));
  // The bounds are doubles, so 0.5 is a valid timeout. 0 is refused, which means that it cannot be
  // used to switch the timeout off.
  serve
      .add_option("--head-timeout", args.head_timeout,
                  "seconds for the TLS handshake and the whole request head; a slower client is "
                  "dropped")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
  serve
      .add_option("--keep-alive-timeout", args.keep_alive_timeout,
                  "seconds a kept connection may wait for its next request")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  serve
      .add_option("--max-header-bytes", args.max_header_bytes,
                  "longest request head (request line and header fields) taken")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1048576}));
  serve
      .add_option("--max-connections", args.max_connections,
                  "connections open at once; one more is refused with a TCP reset")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
  serve
      .add_option("--max-connections-per-address", args.max_connections_per_address,
                  "connections open at once from one client address; one more is refused the "
                  "same way")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
  // The default in the help is a phrase from serve_defaults and not the field's value, so
  // capture_default_str is left out.
  serve.add_option("--access-log", args.access_log,
                   "append the access log to this file, made mode 0600 (default: " +
                       std::string(serve_defaults::kAccessLogToStderr) + ")");
  serve.add_option("--port-file", args.port_file,
                   "write the port listened on to this file once listening; removed on stop");
  serve.add_option(
      "--admin-listen", args.admin_listen,
      "HOST:PORT of the liveness (GET /healthz), readiness (GET /readyz) and metrics "
      "(GET /metrics) listener, plain HTTP: keep it off the traders' network (default: " +
          std::string(serve_defaults::kNone) + ")");
  // By the time CLI11 sees this option, PutConfigFileInFront has already read the file.
  // Registering it makes the word valid for the parse, lists it in the help and keeps the path in
  // `args`.
  serve.add_option("--config", args.config,
                   "TOML file of these options, keys without the dashes (db = \"zones.db\"); "
                   "the command line wins");
  // The load test's comparison: the same server answering a fixed text, without the service.
  serve.add_flag("--static-answer", args.static_answer)->group("");
}

// The commands on the database alone and the values they take.
struct DatabaseCommands {
  // The App owns the subcommands; these are plain pointers into it, null until AddDatabaseCommands
  // fills them and good for as long as the App lives. Main asks each one whether it was parsed.
  CLI::App* add = nullptr;
  CLI::App* list = nullptr;
  CLI::App* revoke = nullptr;
  CLI::App* reissue = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* rate = nullptr;
  CLI::App* backup = nullptr;
  // Shared by all the commands: several options write to the same `db` and `name`, which works
  // because one run accepts only one command.
  std::string db, name, rate_value, backup_to;
  bool confirmed = false;
};

// CLI11 keeps references to the fields of `commands`, so the caller's struct must neither move nor
// go away before the parse is over.
void AddDatabaseCommands(CLI::App& app, DatabaseCommands& commands) {
  CLI::App* user = app.add_subcommand("user", "Manage the users");
  // Exactly one subcommand must follow, so a bare `user` is a usage error.
  user->require_subcommand(1);
  commands.add = user->add_subcommand("add", "Add a user and print its password token once");
  commands.add->add_option("NAME", commands.name, "user name")->required();
  commands.add
      ->add_option("--db", commands.db,
                   "SQLite database file (made when missing) or postgresql:// URI")
      ->required();
  commands.list = user->add_subcommand("list", "List the users (never their tokens)");
  commands.list
      ->add_option("--db", commands.db,
                   "SQLite database file (it must be there) or postgresql:// URI")
      ->required();
  commands.revoke = user->add_subcommand("revoke", "Revoke a user's token and forget its lines");
  commands.revoke->add_option("NAME", commands.name, "user name")->required();
  commands.revoke
      ->add_option("--db", commands.db,
                   "SQLite database file (it must be there) or postgresql:// URI")
      ->required();

  commands.reissue = user->add_subcommand("reissue",
                                          "Give an active user a new token (printed once); the old "
                                          "one stops working at once");
  commands.reissue->add_option("NAME", commands.name, "user name")->required();
  commands.reissue
      ->add_option("--db", commands.db,
                   "SQLite database file (it must be there) or postgresql:// URI")
      ->required();
  commands.remove = user->add_subcommand(
      "delete", "Delete a user with his trade records and lines (with --yes); the name is free");
  commands.remove->add_option("NAME", commands.name, "user name")->required();
  // Leaving --yes out is no parse error: `confirmed` stays false and is passed on to DeleteUser.
  commands.remove->add_flag("--yes", commands.confirmed, "delete: without it nothing is deleted");
  commands.remove
      ->add_option("--db", commands.db,
                   "SQLite database file (it must be there) or postgresql:// URI")
      ->required();
  commands.rate = user->add_subcommand("rate", "Set a user's own rate limit");
  commands.rate->add_option("NAME", commands.name, "user name")->required();
  // Kept as text, because the word "default" is allowed beside a number. The parse therefore
  // accepts anything here and SetUserRate gets it unread.
  commands.rate
      ->add_option("RATE", commands.rate_value,
                   "requests a minute (0: no limit), or default for serve's --rate-limit")
      ->required();
  commands.rate
      ->add_option("--db", commands.db,
                   "SQLite database file (it must be there) or postgresql:// URI")
      ->required();

  commands.backup = app.add_subcommand(
      "backup", "Copy the SQLite database to a new file, consistent while serve runs");
  commands.backup->add_option("--db", commands.db, "SQLite database file")->required();
  // The parse does not look at whether the file exists. Backup refuses one that does, so that case
  // exits with 2 and not with the usage status 64.
  commands.backup->add_option("--to", commands.backup_to, "the copy, a file that is not there yet")
      ->required();
}

// `serve --config FILE`: the file's values put in `args` in front of the command line's, which
// win, and the messages about options explained with the file's line and key. False, the
// problem said, when the file cannot be used.
bool PutConfigFileInFront(std::vector<std::string>& args, const CLI::App& serve,
                          std::optional<ConfigFile>& config_file,
                          std::vector<std::string>& serve_command_line, ServeArgs& serve_args) {
  // True means "go on", also when there is no file to read; whether one was read shows in
  // `config_file`. Only a first word "serve" counts, so this must run while `args` is still in the
  // order typed.
  if (args.empty() || args[0] != "serve") return true;
  // Copied before the file's values go in, so it stays what the user typed. Arguments and Explain
  // need that to tell the two sources apart.
  serve_command_line.assign(args.begin() + 1, args.end());
  const std::string config_path = ConfigFile::PathIn(serve_command_line);
  if (config_path.empty()) return true;
  try {
    // `serve` is passed so that the keys can be compared with its registered options; its options
    // must have been added before this call.
    config_file = ConfigFile::Read(config_path, serve);
  } catch (const ConfigFileError& error) {
    Say(error.what());
    return false;
  }
  // Arguments is given the typed words as well, since order alone would not let them win: by
  // default CLI11 refuses a single-value option that comes twice.
  const std::vector<std::string> from_file = config_file->Arguments(serve_command_line);
  // Inserted after the command word: {serve, --config, F} with two words a, b from the file
  // becomes {serve, a, b, --config, F}.
  args.insert(args.begin() + 1, from_file.begin(), from_file.end());
  // The lambda holds references, not copies. Both objects are locals of Main, which keeps them
  // valid while Serve runs; as locals of this function they would dangle.
  serve_args.explain = [&config_file, &serve_command_line](const std::string& message) {
    return config_file->Explain(message, serve_command_line);
  };
  return true;
}

// serve, once the values it cannot run without are there.
int CheckedServe(const CLI::App& serve, const ServeArgs& args) {
  // Runs only after a successful parse, when the values of the file and of the command line have
  // both arrived in `args`.
  if (const std::optional<std::string> problem = MissingServeValue(serve, args)) {
    Say(*problem);
    return kExitUsage;
  }
  return Serve(args);
}

int Main(int argc, char** argv) {
  CLI::App app{"corvane-zoned: the zone service of Corvane Zones", "corvane-zoned"};
  // Exactly one command is required, though --help and --version end the parse before this rule is
  // applied.
  app.require_subcommand(1);
  // The two literals are joined at compile time, so CZ_VERSION has to be defined as a quoted
  // string.
  app.set_version_flag("--version", "corvane-zoned " CZ_VERSION);
  ServeArgs serve_args;
  CLI::App* serve = app.add_subcommand("serve", "Answer the studies over HTTPS (GET /s.php)");
  AddServeOptions(*serve, serve_args);
  DatabaseCommands commands;
  AddDatabaseCommands(app, commands);

  // These two work on what is registered already, so an option or command added below them would
  // be passed over.
  ExplainNumberValues(*serve);
  AddExitStatusFooters(app);

  std::vector<std::string> args(argv + 1, argv + argc);
  // Comes before the configuration file, so a wrong command word is reported without opening any
  // file.
  if (const std::optional<std::string> problem = CommandWordProblem(app, args)) {
    Say(*problem);
    return kExitUsage;
  }
  // Declared here because serve_args.explain refers to both for the rest of the run.
  std::optional<ConfigFile> config_file;
  std::vector<std::string> serve_command_line;
  if (!PutConfigFileInFront(args, *serve, config_file, serve_command_line, serve_args)) {
    return kExitUsage;
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::Success& done) {
    // CLI::Success derives from CLI::ParseError, so it has to be caught first; otherwise --help
    // would end with the usage status.
    return app.exit(done);  // --help, --version: printed, status 0
  } catch (const CLI::ParseError& error) {
    // With a file read, the message may be about one of its values, and explain can add the line
    // and key. Without one, explain has not been set up by PutConfigFileInFront and must not be
    // called.
    if (config_file) {
      Say(serve_args.explain(error.what()));
    } else {
      // The status that CLI11 returns is dropped; each parse error exits with kExitUsage.
      app.exit(error);  // says what is wrong
    }
    return kExitUsage;
  }
  // A try of its own, so that a command's failure does not get the usage status of a parse error.
  try {
    if (serve->parsed()) return CheckedServe(*serve, serve_args);
    if (commands.add->parsed()) return AddUser(commands.db, commands.name);
    if (commands.list->parsed()) return ListUsers(commands.db);
    if (commands.revoke->parsed()) return RevokeUser(commands.db, commands.name);
    if (commands.reissue->parsed()) return ReissueUser(commands.db, commands.name);
    if (commands.remove->parsed()) {
      return DeleteUser(commands.db, commands.name, commands.confirmed);
    }
    if (commands.rate->parsed()) {
      return SetUserRate(commands.db, commands.name, commands.rate_value);
    }
    if (commands.backup->parsed()) return Backup(commands.db, commands.backup_to);
  } catch (const std::exception& error) {
    Say(error.what());
    return kExitFailure;
  }
  // Not reached while each command has its line above, as the parse insists on one. A command
  // added without such a line would end here as a failure.
  return kExitFailure;
}

}  // namespace
}  // namespace corvane::zoned

int main(int argc, char** argv) {
  return corvane::zoned::Main(argc, argv);
}
