// certificate_check_test.cpp - a certificate and key that load give the certificate's expiry;
// one that does not names the file and the reason.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "front/certificate_check.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "support.h"

namespace corvane::zoned {
namespace {

TEST(ZonedCertificateCheck, AProblemNamesTheFileAndTheReason) {
  test::TempDir dir, other_dir;
  const test::TestCertificate certificate = test::MakeTestCertificate(dir);
  const test::TestCertificate other = test::MakeTestCertificate(other_dir);
  const CertificateCheck good = CheckCertificate(certificate.cert_file, certificate.key_file);
  EXPECT_TRUE(good.ok) << good.problem;
  EXPECT_GT(good.not_after, static_cast<std::int64_t>(std::time(nullptr)));
  EXPECT_LT(good.not_after, static_cast<std::int64_t>(std::time(nullptr)) + 20LL * 365 * 86400);

  const std::string garbage = dir.File("garbage.pem");
  std::ofstream(garbage) << "not a certificate\n";
  const struct {
    std::string cert, key, problem;
  } cases[] = {
      {dir.File("missing.pem"), certificate.key_file, dir.File("missing.pem") + ": cannot be read"},
      {garbage, certificate.key_file, garbage + ": not a PEM certificate"},
      {certificate.cert_file, garbage, garbage + ": not a PEM private key"},
      {certificate.cert_file, other.key_file,
       other.key_file + ": the key does not match the certificate in " + certificate.cert_file},
  };
  for (const auto& c : cases) {
    const CertificateCheck check = CheckCertificate(c.cert, c.key);
    EXPECT_FALSE(check.ok) << c.problem;
    EXPECT_EQ(check.problem.substr(0, c.problem.size()), c.problem);
  }
}

}  // namespace
}  // namespace corvane::zoned
