// Root certificates parsed from PEM text, added to a TLS context's store on
// top of the roots it already trusts. The certificates are objects of the
// OpenSSL that libcurl loaded (see libcurl.h), since they go into its
// contexts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/http/libcurl.h"

namespace modpact::support::http::detail {

class RootSet {
 public:
  // Every "CERTIFICATE" block of the text that parses; other blocks and
  // broken ones are skipped, so a bundle with one bad entry still counts.
  // An error when libcurl's OpenSSL cannot be loaded.
  static Result<std::shared_ptr<const RootSet>> FromPEM(std::string_view pem);

  explicit RootSet(const TLS* tls) : tls_(tls) {}
  RootSet(const RootSet&) = delete;
  RootSet& operator=(const RootSet&) = delete;
  ~RootSet();

  size_t Size() const { return certs_.size(); }
  // Adds the certificates to the store of an OpenSSL SSL_CTX, keeping the
  // ones it holds.
  void AddTo(void* sslCtx) const;

 private:
  const TLS* tls_;
  std::vector<X509*> certs_;
};

// The roots of a client, parsed on first use: a command that sends no
// request never pays for parsing a whole certificate bundle.
class LazyRoots {
 public:
  explicit LazyRoots(std::string pem) : pem_(std::move(pem)) {}
  // The parsed set, nullptr when the text holds no certificate, or the
  // error of loading OpenSSL.
  Result<const RootSet*> Get() const;

 private:
  std::string pem_;
  mutable std::once_flag once_;
  mutable Result<std::shared_ptr<const RootSet>> set_;
};

// Whether the text has a certificate block at all, without parsing it.
bool HasCertificateBlock(std::string_view pem);

}  // namespace modpact::support::http::detail
