// tokens.cpp - issuing and hashing the users' tokens.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "stores/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace corvane::zoned {

std::string GenerateToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("the random generator gave no bytes");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "cz_";
  for (unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return token;
}

namespace {

// SHA-256 fetched from the provider once, and a digest context per thread, made once: every
// request hashes its password, and an implicit fetch and a context made and freed each time cost
// more than the digest itself.
const EVP_MD* Sha256() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched;
}

struct DigestContext {
  EVP_MD_CTX* const context = EVP_MD_CTX_new();
  DigestContext() = default;
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

TokenHash HashToken(std::string_view token) {
  thread_local DigestContext digest;
  TokenHash hash{};
  unsigned int size = 0;
  const EVP_MD* const sha256 = Sha256();
  if (sha256 == nullptr || digest.context == nullptr ||
      EVP_DigestInit_ex(digest.context, sha256, nullptr) != 1 ||
      EVP_DigestUpdate(digest.context, token.data(), token.size()) != 1 ||
      EVP_DigestFinal_ex(digest.context, hash.data(), &size) != 1 || size != hash.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hash;
}

bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '@';
  });
}

}  // namespace corvane::zoned
