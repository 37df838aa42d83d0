// certificate_check.cpp - a certificate and key read with OpenSSL, and the reason when they
// cannot be used.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/certificate_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace corvane::zoned {
namespace {

// Free is a template argument, so the deleter holds no state. It must return void, which is why
// the BIO alias takes BIO_free_all and not BIO_free, which returns int.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// OpenSSL's last reason on this thread (the queue emptied), or `otherwise`.
std::string Reason(const char* otherwise) {
  // ERR_get_error hands out the oldest entry first, so the value left after the loop is the
  // newest.
  unsigned long last = 0;
  while (const unsigned long code = ERR_get_error()) last = code;
  if (last == 0) return otherwise;
  const char* reason = ERR_reason_error_string(last);
  // OpenSSL gives null for a code it has no text for.
  return reason != nullptr ? reason : otherwise;
}

}  // namespace

// Stops at the first problem, certificate before key. not_after is set as soon as the certificate
// parses, so it can be filled in even when ok stays false because of the key.
CertificateCheck CheckCertificate(const std::string& cert_file, const std::string& key_file) {
  CertificateCheck check;
  // Errors left on this thread by earlier OpenSSL calls would otherwise be given as this file's
  // reason.
  ERR_clear_error();
  const Bio cert_bio(BIO_new_file(cert_file.c_str(), "r"));
  if (!cert_bio) {
    check.problem = cert_file + ": cannot be read: " + Reason("no such file");
    return check;
  }
  const Certificate certificate(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    check.problem = cert_file + ": not a PEM certificate: " + Reason("no certificate");
    return check;
  }
  std::tm after{};
  // The notAfter pointer still belongs to the certificate and is not freed here. The broken-down
  // time is in UTC, hence timegm, as mktime would shift it by the local zone. A time that does not
  // convert leaves not_after at 0.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &after) == 1) {
    check.not_after = static_cast<std::int64_t>(timegm(&after));
  }
  const Bio key_bio(BIO_new_file(key_file.c_str(), "r"));
  if (!key_bio) {
    check.problem = key_file + ": cannot be read: " + Reason("no such file");
    return check;
  }
  const Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    check.problem = key_file + ": not a PEM private key: " + Reason("no key");
    return check;
  }
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    // The message is written here, so the mismatch OpenSSL queued is dropped and not left for a
    // later call on this thread.
    ERR_clear_error();
    check.problem = key_file + ": the key does not match the certificate in " + cert_file;
    return check;
  }
  check.ok = true;
  return check;
}

}  // namespace corvane::zoned
