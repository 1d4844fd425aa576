#include "internal/support/http/roots.h"

#include <cstring>

namespace modpact::support::http::detail {
namespace {

// OpenSSL's BIO_pending, a macro over BIO_ctrl.
constexpr int kBioCtrlPending = 10;

}  // namespace

Result<std::shared_ptr<const RootSet>> RootSet::FromPEM(std::string_view pem) {
  auto loaded = LoadTLS();
  if (!loaded) return Fail(loaded.error());
  const TLS& t = **loaded;
  auto set = std::make_shared<RootSet>(&t);
  if (pem.empty()) return set;
  BIO* bio = t.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return set;
  auto pending = [&] { return static_cast<size_t>(t.BIO_ctrl(bio, kBioCtrlPending, 0, nullptr)); };
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const size_t before = pending();
    const int ok = t.PEM_read_bio(bio, &name, &header, &data, &len);
    if (ok == 1) {
      // Encrypted or otherwise annotated blocks carry headers and are no
      // plain certificates.
      if (std::strcmp(name, "CERTIFICATE") == 0 && header != nullptr && header[0] == '\0') {
        const unsigned char* p = data;
        X509* cert = t.d2i_X509(nullptr, &p, len);
        if (cert != nullptr && p == data + len) {
          set->certs_.push_back(cert);
        } else if (cert != nullptr) {
          t.X509_free(cert);  // trailing bytes after the certificate
        }
      }
    }
    t.CRYPTO_free(name, __FILE__, __LINE__);
    t.CRYPTO_free(header, __FILE__, __LINE__);
    t.CRYPTO_free(data, __FILE__, __LINE__);
    t.ERR_clear_error();
    // A broken block is skipped like a foreign one; stop at the end of the
    // text or when nothing more was consumed.
    const size_t after = pending();
    if (after == 0 || (ok != 1 && after == before)) break;
  }
  t.BIO_free(bio);
  return set;
}

RootSet::~RootSet() {
  for (X509* c : certs_) tls_->X509_free(c);
}

void RootSet::AddTo(void* sslCtx) const {
  X509_STORE* store = tls_->SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (store == nullptr) return;
  for (X509* c : certs_) tls_->X509_STORE_add_cert(store, c);
  // A certificate that the store already holds is not a failure.
  tls_->ERR_clear_error();
}

Result<const RootSet*> LazyRoots::Get() const {
  std::call_once(once_, [this] { set_ = RootSet::FromPEM(pem_); });
  if (!set_) return Fail(set_.error());
  return (*set_)->Size() > 0 ? set_->get() : nullptr;
}

bool HasCertificateBlock(std::string_view pem) {
  return pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos;
}

}  // namespace modpact::support::http::detail
