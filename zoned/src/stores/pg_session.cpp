// pg_session.cpp - the settings of every PostgreSQL session of the service.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/pg_session.h"

#include <unistd.h>

namespace corvane::zoned::pg {
namespace {

std::string Millis(std::chrono::milliseconds value) {
  return std::to_string(value.count()) + "ms";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SessionKeywords(std::string_view role) {
  return {
      {"connect_timeout", std::to_string(kConnectTimeoutSeconds)},
      {"application_name", "corvane-zoned " + std::to_string(getpid()) + " " + std::string(role)},
      {"options", "-c idle_in_transaction_session_timeout=" + Millis(kIdleInTransactionTimeout) +
                      " -c lock_timeout=" + Millis(kLockTimeout) +
                      " -c statement_timeout=" + Millis(kStatementTimeout)},
      // A peer gone silent over TCP: unacknowledged data gives up after the answer limit, an idle
      // connection (the listening one) after about 8 s of unanswered keepalives.
      // A URI of several hosts (the nodes of a cluster): the one that writes, the primary.
      {"target_session_attrs", "read-write"},
      {"tcp_user_timeout", std::to_string(kAnswerLimit.count())},
      {"keepalives", "1"},
      {"keepalives_idle", "5"},
      {"keepalives_interval", "1"},
      {"keepalives_count", "3"},
  };
}

}  // namespace corvane::zoned::pg
