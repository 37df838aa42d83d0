// certificate_check.h - what an operator needs to hear of a certificate and key before the
// server takes them: whether they load and match, and if not which file and why; and when the
// certificate expires (for the metrics and the alert on it).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_CERTIFICATE_CHECK_H
#define CORVANE_ZONED_CERTIFICATE_CHECK_H

#include <cstdint>
#include <string>

namespace corvane::zoned {

struct CertificateCheck {
  bool ok = false;
  // When not ok: "FILE: reason" (OpenSSL's reason, or that the key does not match).
  std::string problem;
  std::int64_t not_after = 0;  // the first certificate's notAfter, Unix seconds
};

// Reads the first certificate of the PEM chain in `cert_file` and the private key in `key_file`.
CertificateCheck CheckCertificate(const std::string& cert_file, const std::string& key_file);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_CERTIFICATE_CHECK_H
