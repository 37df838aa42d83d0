// database_commands.cpp - user add, list, revoke, reissue, delete and rate, and backup.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "tools/database_commands.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "base/clock.h"
#include "stores/open_store.h"
#include "stores/pg_store.h"
#include "stores/tokens.h"
#include "tools/backup.h"
#include "tools/exit_status.h"
#include "tools/usage_messages.h"

namespace corvane::zoned {
namespace {

// Turns seconds since the Unix epoch into UTC text in ISO 8601 form: 100 gives
// "1970-01-01T00:01:40Z". A four-digit year makes 20 characters and the terminating null, which
// fits the 32-byte buffer.
std::string UtcText(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The user commands other than `user add` work on a database that is there: a name mistyped
// must not make an empty one.
bool DatabaseIsThere(const std::string& db) {
  if (IsPostgresUri(db)) return true;  // the server says whether it is there
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a path that cannot be examined
  // ends in the same message as a missing one; so does a directory, which is not a regular file.
  if (std::filesystem::is_regular_file(db, error)) return true;
  Say("there is no database " + db + " (only `user add` and `serve` make one)");
  return false;
}

// The store of `db`; null, the problem said with the database named, when it cannot be opened.
std::unique_ptr<Store> OpenOrSay(const std::string& db) {
  if (const std::optional<std::string> empty = EmptyDatabase(db)) {
    Say(*empty);
    return nullptr;
  }
  // A standard exception from opening becomes a message and a null store, which the callers turn
  // into kExitRefused. Exceptions from later calls on the store are outside this try and go on to
  // the command's caller.
  try {
    return OpenStore(db);
  } catch (const std::exception& error) {
    Say(DatabaseProblem(db, error.what()));
    return nullptr;
  }
}

}  // namespace

int AddUser(const std::string& db, const std::string& name) {
  // Checked before the store is opened, so a refused name never causes a database to be made.
  if (!IsValidUserName(name)) {
    Say("a user name has 1 to 64 characters out of letters, digits, '.', '_', '-' and '@'");
    return kExitRefused;
  }
  // Without the DatabaseIsThere check of the other user commands, since this one may make the
  // database.
  const std::unique_ptr<Store> store = OpenOrSay(db);
  if (store == nullptr) return kExitRefused;
  const std::string token = GenerateToken();
  // The store is handed only the token's hash, so the plain token exists just in this function and
  // cannot be printed again later.
  if (!store->AddUser(name, HashToken(token), SystemClock().UnixSeconds())) {
    Say("there is a user named " + name + " already");
    return kExitRefused;
  }
  // Printed only once the store has taken the user, so a refused add leaves standard output empty.
  // The messages go to standard error, so a script can capture the token alone.
  std::cout << token << std::endl;
  Say("user " + name +
      " added; its password is the token printed on standard output, shown only this once");
  return 0;
}

int ListUsers(const std::string& db) {
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenOrSay(db);
  if (store == nullptr) return kExitRefused;
  std::cout << "NAME\tSTATUS\tCREATED\tREVOKED\tLAST_SEEN\tRATE\n";
  for (const UserInfo& user : store->ListUsers()) {
    // An absent time prints as "-", which keeps six tab-separated columns in each row. The rate is
    // tested for presence, not value: a stored 0 (no limit) prints "0", an unset one "default".
    std::cout << user.name << '\t' << (user.revoked_at ? "revoked" : "active") << '\t'
              << UtcText(user.created_at) << '\t'
              << (user.revoked_at ? UtcText(*user.revoked_at) : "-") << '\t'
              << (user.last_seen_at ? UtcText(*user.last_seen_at) : "-") << '\t'
              << (user.rate_per_minute ? std::to_string(*user.rate_per_minute) : "default") << '\n';
  }
  return 0;
}

int RevokeUser(const std::string& db, const std::string& name) {
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenOrSay(db);
  if (store == nullptr) return kExitRefused;
  if (!store->RevokeUser(name, SystemClock().UnixSeconds())) {
    Say("there is no active user named " + name);
    return kExitRefused;
  }
  Say("user " + name + " revoked");
  return 0;
}

int ReissueUser(const std::string& db, const std::string& name) {
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenOrSay(db);
  if (store == nullptr) return kExitRefused;
  const std::string token = GenerateToken();
  // The new token is printed only after this succeeds; on a refusal it is dropped and standard
  // output stays empty.
  if (!store->ReissueUser(name, HashToken(token))) {
    Say("there is no active user named " + name);
    return kExitRefused;
  }
  std::cout << token << std::endl;
  Say("user " + name +
      " has a new token, printed on standard output, shown only this once; the old one "
      "no longer works");
  return 0;
}

int DeleteUser(const std::string& db, const std::string& name, bool confirmed) {
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenOrSay(db);
  if (store == nullptr) return kExitRefused;
  // The dry run ends in kExitRefused even for a known user, so a script cannot take it for a
  // deletion.
  if (!confirmed) {
    // Looked up first, so that a mistyped name is told apart from a user with 0 trade records.
    const bool known = std::ranges::any_of(store->ListUsers(),
                                           [&](const UserInfo& user) { return user.name == name; });
    if (!known) {
      Say("there is no user named " + name);
    } else {
      Say("user " + name + " has " + std::to_string(store->TradeRecordsOf(name).size()) +
          " trade records kept; `user delete " + name +
          " --yes` deletes him with them and his lines; nothing deleted");
    }
    return kExitRefused;
  }
  const std::optional<std::int64_t> records = store->DeleteUser(name);
  // Empty means no such user; a count of 0 is a successful deletion of a user without trade
  // records.
  if (!records) {
    Say("there is no user named " + name);
    return kExitRefused;
  }
  Say("user " + name + " deleted with " + std::to_string(*records) +
      " trade records and his lines; the name may be added again");
  return 0;
}

int SetUserRate(const std::string& db, const std::string& name, const std::string& rate) {
  // Stays empty for "default", which keeps the service's limit distinct from 0, no limit at all.
  std::optional<std::int64_t> per_minute;
  if (rate != "default") {
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(rate.data(), rate.data() + rate.size(), value);
    // The whole text must be one number: "60x" parses as 60 but stops before the end, and an empty
    // text or one too large for 64 bits sets the error. "-5" and "1000001" parse and fail the
    // range.
    if (error != std::errc() || end != rate.data() + rate.size() || value < 0 || value > 1000000) {
      Say("a rate is requests a minute, 0 to 1000000 (0: no limit), or default");
      // A malformed rate is a command line error (64), found before the database is touched; an
      // unknown user further down gives 2.
      return kExitUsage;
    }
    per_minute = value;
  }
  if (!DatabaseIsThere(db)) return kExitRefused;
  const std::unique_ptr<Store> store = OpenOrSay(db);
  if (store == nullptr) return kExitRefused;
  if (!store->SetUserRate(name, per_minute)) {
    Say("there is no user named " + name);
    return kExitRefused;
  }
  Say("user " + name + ": " +
      (per_minute ? std::to_string(*per_minute) + " requests a minute"
                  : std::string("the service's rate limit")));
  return 0;
}

int Backup(const std::string& db, const std::string& to) {
  // Tested before DatabaseIsThere, which would accept any PostgreSQL URI and let it through to the
  // SQLite copy.
  if (IsPostgresUri(db)) {
    Say("backup copies an SQLite database; a PostgreSQL database is copied with pg_dump "
        "(pg_dump --format=custom --file=FILE URI)");
    return kExitUsage;
  }
  if (!DatabaseIsThere(db)) return kExitRefused;
  try {
    BackupSqlite(db, to);
  } catch (const StoreError& error) {
    Say(error.what());
    return kExitRefused;
  }
  Say("copied " + db + " to " + to);
  return 0;
}

}  // namespace corvane::zoned
