// usage_messages.h - what corvane-zoned says of a command line it cannot use, beyond CLI11's own
// words: a mistyped command named with the nearest one, a value of the wrong kind named with the
// kind the option takes, the values serve needs that neither the command line nor the
// configuration file gives, and a database that cannot be opened named by its file.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_USAGE_MESSAGES_H
#define CORVANE_ZONED_USAGE_MESSAGES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace corvane::zoned {

struct ServeArgs;

// `, did you mean "NEAREST"?` when one of `known` is one or two slips of the keyboard away from
// `word` (a letter left out, added, changed, or two swapped), else "".
std::string DidYouMean(std::string_view word, const std::vector<std::string>& known);

// The message for a command word of `args` (the arguments after the program's name) that names
// no command of `app` or of its command (`usr add`, `user ad`), or for a command left out
// (nothing, `user` alone); empty when the words name commands. The commands are those `app` has,
// so a command added to it is known here too.
std::optional<std::string> CommandWordProblem(const CLI::App& app,
                                              const std::vector<std::string>& args);

// Every option of `command` that takes a number says, for a value that is not one, what it
// takes ("--rate-limit: takes a whole number from 0 to 1000000, not \"lots\"") before its range
// is checked. Call after the options are added.
void ExplainNumberValues(CLI::App& command);

// The first value `serve` (as parsed into `args`) cannot run without that is missing or empty
// (--db, --cert, --key), said with where it may be given; empty when all are there.
std::optional<std::string> MissingServeValue(const CLI::App& serve, const ServeArgs& args);

// The exit statuses under the --help of `app` and of every command it has (call once the commands
// are added).
void AddExitStatusFooters(CLI::App& app);

// "--db is empty: ..." for an empty --db, else empty.
std::optional<std::string> EmptyDatabase(const std::string& db);

// A failure to open or use the database `db`, with the database named: the SQLite file, or
// "the PostgreSQL database" (a URI is not repeated: it may hold what the log should not).
std::string DatabaseProblem(const std::string& db, const std::string& what);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_USAGE_MESSAGES_H
