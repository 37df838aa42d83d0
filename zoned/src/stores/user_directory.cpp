// user_directory.cpp - the active users by the hash of their token.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/user_directory.h"

#include <mutex>
#include <set>

namespace corvane::zoned {

std::optional<UserRef> UserDirectory::Find(const TokenHash& token_hash) const {
  std::shared_lock lock(mutex_);
  const auto found = by_hash_.find(token_hash);
  if (found == by_hash_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::int64_t> UserDirectory::Replace(const std::vector<ActiveUser>& users) {
  std::unordered_map<TokenHash, UserRef, HashOfHash> by_hash;
  std::set<std::int64_t> ids;
  for (const ActiveUser& user : users) {
    by_hash.emplace(user.token_hash, user.user);
    ids.insert(user.user.id);
  }
  std::unique_lock lock(mutex_);
  by_hash_.swap(by_hash);
  lock.unlock();
  std::vector<std::int64_t> gone;
  for (const auto& [hash, user] : by_hash) {
    if (!ids.contains(user.id)) gone.push_back(user.id);
  }
  return gone;
}

}  // namespace corvane::zoned
