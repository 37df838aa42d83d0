// user_directory.h - the active users by the hash of their token, held in memory so that a
// request's password is checked without the database. The writer thread renews it from the
// store when the store's users change (commit_writer.h).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_USER_DIRECTORY_H
#define CORVANE_ZONED_USER_DIRECTORY_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "stores/store.h"

namespace corvane::zoned {

class UserDirectory {
 public:
  // The active user whose token has this hash.
  std::optional<UserRef> Find(const TokenHash& token_hash) const;

  // Holds `users` from now on; gives the ids of the users held before and not any more.
  std::vector<std::int64_t> Replace(const std::vector<ActiveUser>& users);

 private:
  struct HashOfHash {
    // The token hash is SHA-256: any eight of its bytes are as good as a hash.
    std::size_t operator()(const TokenHash& hash) const {
      std::size_t value = 0;
      std::memcpy(&value, hash.data(), sizeof value);
      return value;
    }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<TokenHash, UserRef, HashOfHash> by_hash_;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_USER_DIRECTORY_H
