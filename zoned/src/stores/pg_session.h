// pg_session.h - what every PostgreSQL session of the service sets for itself: the server-side
// timeouts that keep a frozen or cut-off peer from holding the other instances' writes, the
// client-side bounds on connecting and on waiting for an answer, TCP keepalives, and a name in
// pg_stat_activity that tells which instance and which of its connections a session is.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PG_SESSION_H
#define CORVANE_ZONED_PG_SESSION_H

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::zoned::pg {

// The server ends a session that has sat this long inside a transaction: an instance stopped
// (SIGSTOP, a paused VM) or cut off while its writer held written rows gives their locks back
// after this, instead of when TCP gives up on it (hours). The service's own transactions never
// wait between their statements.
inline constexpr std::chrono::milliseconds kIdleInTransactionTimeout{2000};
// A statement that waits this long for a lock fails: longer than the wait above, so that a
// frozen peer's session is ended before the waiters give up.
inline constexpr std::chrono::milliseconds kLockTimeout{3000};
// A statement that runs this long is cancelled by the server.
inline constexpr std::chrono::milliseconds kStatementTimeout{5000};
// The service stops waiting for an answer after this and closes the connection: a server that
// hangs (its process stopped) cannot cancel its own statements.
inline constexpr std::chrono::milliseconds kAnswerLimit{6000};
// Connecting gives up after this many seconds (per host of the URI).
inline constexpr int kConnectTimeoutSeconds = 3;

// The libpq connection keywords and values the service sets, before those of the URI, which
// override them (an operator's `options=` replaces the server-side timeouts as a whole).
// `role` names the connection: application_name is "corvane-zoned PID ROLE".
std::vector<std::pair<std::string, std::string>> SessionKeywords(std::string_view role);

}  // namespace corvane::zoned::pg

#endif  // CORVANE_ZONED_PG_SESSION_H
