// tokens.h - the users' passwords: random tokens issued by the service, kept only as SHA-256
// hashes and looked up by them, the way API tokens are kept.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TOKENS_H
#define CORVANE_ZONED_TOKENS_H

#include <string>
#include <string_view>

#include "stores/store.h"

namespace corvane::zoned {

// "cz_" followed by 64 lowercase hex digits of 32 random bytes from OpenSSL's generator. It holds
// no character that a study percent-encodes. Throws std::runtime_error when no randomness is to
// be had.
std::string GenerateToken();

// SHA-256 of the password text as sent.
TokenHash HashToken(std::string_view token);

// A user name: 1 to 64 characters out of letters, digits, '.', '_', '-' and '@'.
bool IsValidUserName(std::string_view name);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_TOKENS_H
