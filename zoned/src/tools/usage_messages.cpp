// usage_messages.cpp - the messages of a command line corvane-zoned cannot use: nearest command
// words, number values of the wrong kind, missing values of serve, databases named by file.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/usage_messages.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "stores/pg_store.h"
#include "tools/serve_command.h"

namespace corvane::zoned {
namespace {

// Edits (a letter left out, added or changed, two neighbours swapped) from `a` to `b`.
std::size_t Distance(std::string_view a, std::string_view b) {
  // Cell d[i][j] holds the edits from the first i characters of `a` to the first j of `b`, so the
  // answer is the last cell. For "usr" and "user", d[2][3] is 1 (the added "e"), and the matching
  // "r" carries that 1 to d[3][4].
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Against an empty prefix every character counts as one edit; these borders are what the first
  // row and column of the main loop build on.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two neighbours swapped cost one edit where two changes would cost 2: "sevre" is 1 from
      // "serve". The bounds on i and j come first because the test reads two characters back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The empty filter asks CLI11 for every command added to `app`; the call without an argument
  // would give only those already parsed.
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

std::string List(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The problem of the command word at `at` of `args` under `app` (named `path`, "" for the
// program); empty when it names one of app's commands, or app takes none.
std::optional<std::string> WordProblem(const CLI::App& app, const std::string& path,
                                       const std::vector<std::string>& args, std::size_t at) {
  const std::vector<std::string> names = CommandNames(app);
  // This ends the recursion: words after a command without commands of its own are its arguments,
  // not command words.
  if (names.empty()) return std::nullopt;
  const std::string kind = path.empty() ? "command" : path + " command";
  const std::string known = " (the " + kind + "s: " + List(names) + "; corvane-zoned " +
                            (path.empty() ? "" : path + " ") + "--help tells more)";
  // This must come before `args[at]` is read. It is reached with no arguments at all, or when the
  // words stop at a command that needs another, such as `user` alone.
  if (at >= args.size()) return "give a " + kind + known;
  // An option first: CLI11 says what it makes of it.
  if (!args[at].empty() && args[at][0] == '-') return std::nullopt;
  const std::string& word = args[at];
  // The word is looked for here first because get_subcommand throws on a name it does not know.
  if (std::find(names.begin(), names.end(), word) == names.end()) {
    return "unknown " + kind + " \"" + word + "\"" + DidYouMean(word, names) + known;
  }
  const CLI::App* command = app.get_subcommand(word);
  // The next word is judged among this command's own commands, with the path grown for the
  // messages: for `user ad` the second call has path "user" and `at` 1, and complains of an
  // unknown user command "ad".
  return WordProblem(*command, path.empty() ? word : path + " " + word, args, at + 1);
}

// The whole text has to be the number: from_chars stops at the first character it cannot use, so
// "12x" leaves `ptr` short of `end`, and a value too large for the type sets `ec`. A leading "+"
// or space is refused too. A type other than INT and UINT is read as a floating point number.
bool IsNumberOf(const std::string& type, const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (text.empty()) return false;
  if (type == "INT") {
    std::int64_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
  }
  if (type == "UINT") {
    std::uint64_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    return text[0] != '-' && result.ec == std::errc() && result.ptr == end;
  }
  double value = 0;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// "from 0 to 1000000" out of CLI11's range description "INT in [0 - 1000000]"; "" without one.
std::string RangeText(const std::string& description) {
  const std::size_t open = description.find('[');
  // A search started at npos finds nothing, so a missing "[" carries through to the one test
  // below. The spaces around the dash keep it apart from the minus sign of a negative bound.
  const std::size_t dash = description.find(" - ", open);
  const std::size_t close = description.find(']', dash);
  if (open == std::string::npos || dash == std::string::npos || close == std::string::npos) {
    return "";
  }
  return " from " + description.substr(open + 1, dash - open - 1) + " to " +
         description.substr(dash + 3, close - dash - 3);
}

}  // namespace

std::string DidYouMean(std::string_view word, const std::vector<std::string>& known) {
  const std::string* nearest = nullptr;
  // Starting at 3 with a strict comparison lets through distances of 1 and 2 only, and of equally
  // near names the first in `known` wins.
  std::size_t best = 3;
  for (const std::string& name : known) {
    const std::size_t distance = Distance(word, name);
    // The distance must also be below the name's length, or a two-letter name would be offered for
    // any two other letters, at distance 2.
    if (distance < best && distance < name.size()) {
      best = distance;
      nearest = &name;
    }
  }
  return nearest == nullptr ? "" : ", did you mean \"" + *nearest + "\"?";
}

std::optional<std::string> CommandWordProblem(const CLI::App& app,
                                              const std::vector<std::string>& args) {
  return WordProblem(app, "", args, 0);
}

void ExplainNumberValues(CLI::App& command) {
  for (CLI::Option* option : command.get_options()) {
    const std::string full_type = option->get_type_name();  // "INT:INT in [0 - 10]"
    // What follows the colon describes the validators; without a colon, find gives npos and the
    // whole name is kept.
    const std::string type = full_type.substr(0, full_type.find(':'));
    if (type != "INT" && type != "UINT" && type != "FLOAT") continue;
    const std::string kind = type == "FLOAT" ? "a number" : "a whole number";
    CLI::Validator* range = option->get_validator(0);
    const std::string range_text = range == nullptr ? "" : RangeText(range->get_description());
    const std::string what = "takes " + kind + range_text + ", not \"";
    if (range == nullptr) {
      option->check(CLI::Validator(
          [type, what](std::string& text) {
            return IsNumberOf(type, text) ? std::string() : what + text + "\"";
          },
          ""));
      continue;
    }
    // A value of the wrong kind, or out of the range: the same words.
    CLI::Validator in_range = *range;
    // `in_range` is a copy taken before the validator's operation is replaced; calling `range`
    // itself from the new one would never end. The captures are by value because the check runs at
    // parsing, after this function has returned. With a range of 0 to 10, both "x" and "11" are
    // told that the option takes a whole number from 0 to 10.
    range->operation([type, what, in_range](std::string& text) mutable {
      const bool fits = IsNumberOf(type, text) && in_range(text).empty();
      return fits ? std::string() : what + text + "\"";
    });
  }
}

std::optional<std::string> MissingServeValue(const CLI::App& serve, const ServeArgs& args) {
  // The order decides which value is reported first when several are missing. The pointers lead
  // into `args`, so the database is recognised below by its address.
  const std::pair<const char*, const std::string*> values[] = {
      {"db", &args.db}, {"cert", &args.cert}, {"key", &args.key}};
  const std::string& config_path = args.config;
  for (const auto& [name, value] : values) {
    // A static answer excuses only the database; the certificate and key are still required.
    if (!value->empty() || (args.static_answer && value == &args.db)) continue;
    // The value is known to be empty here, so a count above 0 means the option was given with
    // nothing in it, which is a different message from one left out. get_option throws if `serve`
    // has no option of that name.
    if (serve.get_option(std::string("--") + name)->count() > 0) {
      if (value == &args.db) return EmptyDatabase(args.db);
      return "--" + std::string(name) + " is empty: give the PEM file";
    }
    // With a configuration file already in use, the message names that file as the place to add
    // the value instead of suggesting --config.
    const std::string where =
        config_path.empty() ? " (or as " + std::string(name) + " = \"...\" in a --config file)"
                            : " or in " + config_path + " (" + name + " = \"...\")";
    return "--" + std::string(name) + " is required: give it on the command line" + where;
  }
  return std::nullopt;
}

void AddExitStatusFooters(CLI::App& app) {
  app.footer(
      "\nExit status: 0 done (serve: stopped by SIGTERM or SIGINT); 1 the service could not start "
      "or failed;\n2 a user command or backup that could not be carried out (no such user, a "
      "name taken, a database\nthat cannot be opened); 3 serve cannot listen on its address; 64 "
      "the command line or the\nconfiguration file cannot be used. zoned/README.md tells more.");
  // Each command sets the footer on its own commands in turn, so nested ones get it as well; the
  // recursion ends at a command that has none.
  for (CLI::App* command : app.get_subcommands({})) AddExitStatusFooters(*command);
}

std::optional<std::string> EmptyDatabase(const std::string& db) {
  if (!db.empty()) return std::nullopt;
  return "--db is empty: give the SQLite database file or a postgresql:// URI";
}

std::string DatabaseProblem(const std::string& db, const std::string& what) {
  if (IsPostgresUri(db)) return "the PostgreSQL database: " + what;
  // For example, "zones.db" and "disk full" give "the database zones.db: disk full".
  return "the database " + db + ": " + what;
}

}  // namespace corvane::zoned
