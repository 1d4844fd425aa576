/*
 * Loads libcurl.so.4 at run time on first use, binds the curl functions the program calls into a
 * Curl table and runs curl's global initialisation. When libcurl's TLS layer is OpenSSL, it also
 * binds a few certificate functions from the OpenSSL libraries that libcurl has already loaded.
 * CurlTable does all of this once under std::call_once and keeps either the functions or the first
 * error in a static Table. LoadCurl hands out a pointer to that table or its error.
 */
#include "internal/support/http/libcurl.h"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include <string>

#include <fmt/format.h>

namespace modpact::support::http::detail {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// Binds each function by name; the first one missing ends the binding.
class Binder {
 public:
  Binder(void* lib, const char* libName) : lib_(lib), libName_(libName) {}
  template <typename F>
  void operator()(F& slot, const char* name) {
    // After the first missing symbol, later calls leave their slots untouched, so the error names
    // only that first function.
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
  // dlerror may return null when no message is pending, hence the fallback text.
  return fmt::format("cannot load {}: {}", name, why ? why : "unknown error");
}

// Binds the functions of the OpenSSL that libcurl loaded when its TLS layer
// is OpenSSL ("OpenSSL/3.0.15"): the libraries of its version's file names
// (major version from 3 on, major.minor before), already in the process, are
// asked for the functions themselves, never the program's own copy.
bool BindCurlOpenSSL(const curl_version_info_data* info, CurlOpenSSL& ssl) {
  constexpr std::string_view prefix = "OpenSSL/";
  if (info == nullptr || info->ssl_version == nullptr) return false;
  std::string_view version(info->ssl_version);
  if (!version.starts_with(prefix)) return false;
  version.remove_prefix(prefix.size());
  const size_t dot = version.find('.');
  // A dot at 0 means no major digits, and npos means no dot at all; both are refused.
  if (dot == 0 || dot == std::string_view::npos) return false;
  const std::string_view major = version.substr(0, dot);
  const size_t minorEnd = version.find_first_not_of("0123456789", dot + 1);
  // Example: "3.0.15" gives major "3", so the name is libcrypto.so.3. "1.1.1w" gives minorEnd 3
  // and "1.1". The size test keeps a major such as "10", which compares below "3" as text.
  const std::string_view number = major.size() > 1 || major >= "3" ? major : version.substr(0, minorEnd);
  const std::string crypto = fmt::format("libcrypto.so.{}", number);
  const std::string libssl = fmt::format("libssl.so.{}", number);
  // RTLD_NOLOAD only finds a library that is already loaded and never loads another copy.
  void* cryptoLib = dlopen(crypto.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* sslLib = dlopen(libssl.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (cryptoLib == nullptr || sslLib == nullptr) return false;
  Binder bindCrypto(cryptoLib, crypto.c_str());
  bindCrypto(ssl.d2i_X509, "d2i_X509");
  bindCrypto(ssl.X509_free, "X509_free");
  bindCrypto(ssl.X509_STORE_add_cert, "X509_STORE_add_cert");
  bindCrypto(ssl.ERR_clear_error, "ERR_clear_error");
  Binder bindSSL(sslLib, libssl.c_str());
  bindSSL(ssl.SSL_CTX_get_cert_store, "SSL_CTX_get_cert_store");
  // Both libraries must bind fully for hasOpenSSL to become true.
  return bindCrypto.error().empty() && bindSSL.error().empty();
}

// The functions, bound once on first use, or why they could not be.
struct Table {
  Curl functions{};
  std::string error;
};

const Table& CurlTable() {
  // A failure is stored once and never retried; every later call returns the same error.
  static Table loaded;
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
    // These two are needed only here, so they go into locals rather than the table, but a missing
    // one still fails the load.
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_version_info) versionInfo = nullptr;
    bind(globalInit, "curl_global_init");
    bind(versionInfo, "curl_version_info");
    if (!bind.error().empty()) {
      loaded.error = bind.error();
      return;
    }
    // Runs inside call_once, so the global initialisation happens once, before any handle is made.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      loaded.error = "cannot initialise libcurl";
      return;
    }
    // A failed OpenSSL binding is not a load error; it only leaves hasOpenSSL false.
    c.hasOpenSSL = BindCurlOpenSSL(versionInfo(CURLVERSION_NOW), c.ssl);
  });
  return loaded;
}

}  // namespace

// The pointer stays valid for the whole program, since the table is a function-local static.
Result<const Curl*> LoadCurl() {
  const Table& t = CurlTable();
  if (!t.error.empty()) return Fail(t.error);
  return &t.functions;
}

}  // namespace modpact::support::http::detail
