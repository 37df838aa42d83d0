// database_commands.h - the commands of corvane-zoned that work on the database alone: user add,
// user list, user revoke, user reissue, user delete, user rate and backup. Each gives its exit
// status (exit_status.h) and throws StoreError when the database cannot be opened.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_DATABASE_COMMANDS_H
#define CORVANE_ZONED_DATABASE_COMMANDS_H

#include <string>

namespace corvane::zoned {

// Adds the user and prints its token, alone, on standard output (the only time it is shown).
int AddUser(const std::string& db, const std::string& name);
// Prints every user: name, active or revoked, created and revoked (UTC).
int ListUsers(const std::string& db);
int RevokeUser(const std::string& db, const std::string& name);
// Gives an active user a new token, printed as by AddUser; the old one stops working.
int ReissueUser(const std::string& db, const std::string& name);
// Deletes a user with his lines and trade records; without `confirmed` only says what would go.
int DeleteUser(const std::string& db, const std::string& name, bool confirmed);
// Sets a user's own rate limit: requests a minute (0: none), or "default" for the service's.
int SetUserRate(const std::string& db, const std::string& name, const std::string& rate);
// The online copy of an SQLite database; refused for a PostgreSQL one.
int Backup(const std::string& db, const std::string& to);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_DATABASE_COMMANDS_H
