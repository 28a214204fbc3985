/*
 * Builds X.509 certificates in memory with OpenSSL for TLS tests. The authority's constructor
 * makes a key and a certificate that it signs with that same key; issue() makes a fresh key and
 * certificate for a server, names the authority as issuer and signs with the authority's key. Both
 * go through newCertificate() for the common fields and addExtension() for the rest. Signing comes
 * last, since the signature covers all the fields set before it. Steps passed to check() throw
 * std::runtime_error when they fail.
 */
#include "support/test_certificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessaranth::test {
namespace {

// Deleters that let unique_ptr own OpenSSL objects, so they are freed even when check() throws
// halfway through.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Pkey newKey() {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

std::string pemOf(const X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
  // The BIO keeps ownership of these bytes and they have no terminating null, so they are copied
  // by length while the BIO is alive.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase write the key unencrypted, so a reader needs no password.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // The context supplies what some values are computed from: "hash" uses the subject's public key
  // and "keyid" the issuer's key identifier. The public key must therefore be set on the
  // certificate before its extensions are added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  // X509_add_ext() stores a copy, at the end because of -1, so the extension made here is still
  // ours to free.
  check(X509_add_ext(certificate, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

// An unsigned certificate with the common validity, serial and subject.
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // Extensions are allowed in version 3 certificates only.
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Seconds from now: -3600 is an hour ago, and 24 * 3600 = 86400 is a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  // This name belongs to the certificate and is edited in place, so it is not freed here.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

bool isIpLiteral(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two. The bytes are not used; what counts
  // is whether the text parses, as "::1" does and "localhost" does not.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

// Keeps the OpenSSL types out of the header. lastSerial starts at 1, the authority's own serial,
// so the first issued certificate gets 2.
struct TestCertificateAuthority::Keys {
  Pkey key;
  Certificate certificate;
  long lastSerial = 1;
};

TestCertificateAuthority::TestCertificateAuthority(std::string commonName)
    : keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  keys_->certificate = newCertificate(keys_->key.get(), commonName, 1);
  X509* certificate = keys_->certificate.get();
  // Issuer equal to subject is what makes this a self-issued root.
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() depends on this identifier: its "keyid:always" copies it and fails when the issuer has
  // none.
  addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate, keys_->key.get(), EVP_sha256()) > 0, "sign authority");
  certificatePem_ = pemOf(certificate);
}

// Defined here because unique_ptr needs the complete Keys type to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

// Although const, this advances lastSerial behind the pointer, so two threads must not issue from
// one authority at once.
TestCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
  Pkey key = newKey();
  Certificate certificate =
      newCertificate(key.get(), names.empty() ? "server" : names.front(), ++keys_->lastSerial);
  X509* issuer = keys_->certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer));
  addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  std::string alternatives;
  for (const auto& name : names) {
    if (!alternatives.empty()) alternatives += ",";
    alternatives += (isIpLiteral(name) ? "IP:" : "DNS:") + name;
  }
  // With no names the extension is left out altogether, and the common name is "server".
  if (!alternatives.empty()) {
    addExtension(certificate.get(), issuer, NID_subject_alt_name, alternatives);
  }
  // X509_sign() returns the signature's length, so success is any value above 0.
  check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "sign server");
  return TestCertificate{pemOf(certificate.get()), pemOf(key.get())};
}

}  // namespace tessaranth::test
