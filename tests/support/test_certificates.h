#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessaranth::test {

// A certificate and its private key, both PEM.
struct TestCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

// A throw-away certificate authority made in memory (P-256, SHA-256), for TLS tests that need a
// chain of their own: the authority's certificate is the trust anchor handed to the client, and
// `issue` signs server certificates for chosen names. Valid from an hour ago for a day.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string commonName = "Vembarlow Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificatePem() const { return certificatePem_; }

  // A server certificate whose subject alternative names are `names`: each an IP literal
  // ("127.0.0.1", "::1") or a DNS name ("localhost").
  TestCertificate issue(const std::vector<std::string>& names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificatePem_;
};

}  // namespace tessaranth::test
