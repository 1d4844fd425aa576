#include "internal/support/http/libcurl.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace modpact::support::http::detail {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";
constexpr const char* kSSLLibrary = "libssl.so.3";
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// Binds each function by name; the first one missing ends the binding.
class Binder {
 public:
  Binder(void* lib, const char* libName) : lib_(lib), libName_(libName) {}
  template <typename F>
  void operator()(F& slot, const char* name) {
    if (!error_.empty()) return;
    void* sym = dlsym(lib_, name);
    if (sym == nullptr) {
      error_ = fmt::format("{} has no function {}", libName_, name);
      return;
    }
    slot = reinterpret_cast<F>(sym);
  }
  const std::string& error() const { return error_; }

 private:
  void* lib_;
  const char* libName_;
  std::string error_;
};

std::string LoadError(const char* name) {
  const char* why = dlerror();
  return fmt::format("cannot load {}: {}", name, why ? why : "unknown error");
}

// A table of functions, bound once on first use, or why it could not be.
template <typename T>
struct Table {
  T functions{};
  std::string error;
};

template <typename T>
Result<const T*> Of(const Table<T>& t) {
  if (!t.error.empty()) return Fail(t.error);
  return &t.functions;
}

const Table<Curl>& CurlTable() {
  static Table<Curl> loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // The library stays loaded until the program ends.
    void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      loaded.error = LoadError(kCurlLibrary);
      return;
    }
    Curl& c = loaded.functions;
    Binder bind(lib, kCurlLibrary);
    bind(c.easy_init, "curl_easy_init");
    bind(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.easy_setopt, "curl_easy_setopt");
    bind(c.easy_getinfo, "curl_easy_getinfo");
    bind(c.easy_strerror, "curl_easy_strerror");
    bind(c.slist_append, "curl_slist_append");
    bind(c.slist_free_all, "curl_slist_free_all");
    bind(c.multi_init, "curl_multi_init");
    bind(c.multi_cleanup, "curl_multi_cleanup");
    bind(c.multi_add_handle, "curl_multi_add_handle");
    bind(c.multi_remove_handle, "curl_multi_remove_handle");
    bind(c.multi_perform, "curl_multi_perform");
    bind(c.multi_poll, "curl_multi_poll");
    bind(c.multi_info_read, "curl_multi_info_read");
    bind(c.multi_strerror, "curl_multi_strerror");
    bind(c.url, "curl_url");
    bind(c.url_cleanup, "curl_url_cleanup");
    bind(c.url_set, "curl_url_set");
    bind(c.url_get, "curl_url_get");
    bind(c.url_strerror, "curl_url_strerror");
    bind(c.free, "curl_free");
    decltype(&::curl_global_init) globalInit = nullptr;
    bind(globalInit, "curl_global_init");
    if (!bind.error().empty()) {
      loaded.error = bind.error();
      return;
    }
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) loaded.error = "cannot initialise libcurl";
  });
  return loaded;
}

const Table<TLS>& TLSTable() {
  static Table<TLS> loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto curl = Of(CurlTable()); !curl) {
      loaded.error = curl.error().Text();
      return;
    }
    // Only the copies that libcurl brought in count: RTLD_NOLOAD finds a
    // library already loaded and loads nothing new.
    void* ssl = dlopen(kSSLLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    void* crypto = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (ssl == nullptr || crypto == nullptr) {
      loaded.error = "extra root certificates need libcurl built with OpenSSL";
      return;
    }
    TLS& t = loaded.functions;
    Binder bindCrypto(crypto, kCryptoLibrary);
    bindCrypto(t.BIO_new_mem_buf, "BIO_new_mem_buf");
    bindCrypto(t.BIO_free, "BIO_free");
    bindCrypto(t.BIO_ctrl, "BIO_ctrl");
    bindCrypto(t.PEM_read_bio, "PEM_read_bio");
    bindCrypto(t.d2i_X509, "d2i_X509");
    bindCrypto(t.X509_free, "X509_free");
    bindCrypto(t.CRYPTO_free, "CRYPTO_free");
    bindCrypto(t.ERR_clear_error, "ERR_clear_error");
    bindCrypto(t.X509_STORE_add_cert, "X509_STORE_add_cert");
    Binder bindSSL(ssl, kSSLLibrary);
    bindSSL(t.SSL_CTX_get_cert_store, "SSL_CTX_get_cert_store");
    if (!bindCrypto.error().empty()) loaded.error = bindCrypto.error();
    if (!bindSSL.error().empty()) loaded.error = bindSSL.error();
  });
  return loaded;
}

}  // namespace

Result<const Curl*> LoadCurl() { return Of(CurlTable()); }

Result<const TLS*> LoadTLS() { return Of(TLSTable()); }

}  // namespace modpact::support::http::detail
