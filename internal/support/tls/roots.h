// Root certificates parsed from PEM text, added to a TLS context's store on
// top of the roots it already trusts. The program's own contexts take the
// parsed certificates; libcurl's, made by the shared OpenSSL that libcurl
// loads, take their DER bytes, parsed there again (see support/http/libcurl.h).
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modpact::support::tls {

class RootSet {
 public:
  // Every "CERTIFICATE" block of the text that parses; other blocks and
  // broken ones are skipped, so a bundle with one bad entry still counts.
  static std::shared_ptr<const RootSet> FromPEM(std::string_view pem);

  RootSet() = default;
  RootSet(const RootSet&) = delete;
  RootSet& operator=(const RootSet&) = delete;
  ~RootSet();

  size_t Size() const { return certs_.size(); }
  // Adds the certificates to the store of an SSL_CTX of the program's own
  // OpenSSL, keeping the ones it holds.
  void AddTo(SSL_CTX* ctx) const;
  // The DER encoding of each certificate, in the same order.
  const std::vector<std::string>& DER() const { return der_; }

 private:
  std::vector<X509*> certs_;
  std::vector<std::string> der_;
};

// The roots of a client: certificates given as text and those of a file,
// read and parsed on first use, once: a command that sends no request never
// pays for reading or parsing a whole certificate bundle.
class LazyRoots {
 public:
  LazyRoots(std::string pem, std::optional<std::string> file) : pem_(std::move(pem)), file_(std::move(file)) {}
  // The parsed set, or nullptr when neither the text nor the file holds a
  // certificate (a file that cannot be read holds none).
  const RootSet* Get() const;

 private:
  std::string pem_;
  std::optional<std::string> file_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const RootSet> set_;
};

// Whether the text has a certificate block at all, without parsing it.
bool HasCertificateBlock(std::string_view pem);

// Whether the folder holds a certificate under its subject's hash (8
// hexadecimal digits, a dot and a number), as OpenSSL looks issuers up: a
// store of that folder reads only the issuers that a chain asks for, where
// a bundle file is parsed whole, which takes long.
bool HasHashedNames(const char* dir);

// The file that SSL_CERT_FILE names, when it is set and not empty.
std::optional<std::string> EnvironmentRootsFile();

// The text of a file of certificates, when it reads and has a certificate
// block.
std::optional<std::string> ReadRootsPEM(const std::string& path);

// The text of the file that SSL_CERT_FILE names, when it is set, reads and
// has a certificate block: the roots that every client of a run adds to the
// system's.
std::optional<std::string> EnvironmentRootsPEM();

}  // namespace modpact::support::tls
