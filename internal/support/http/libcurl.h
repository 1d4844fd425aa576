// libcurl, loaded when the first request is sent rather than when the
// program starts: most commands send none, and libcurl's chain of shared
// libraries (Kerberos, LDAP, SSH, IDN...) would cost every start-up
// milliseconds of loading and relocation.
//
// The program carries its own OpenSSL, linked from the static archives; the
// loaded libcurl brings the shared one. No OpenSSL object passes between the
// two: certificates for libcurl's TLS contexts go there as bytes, parsed by
// the functions of libcurl's own OpenSSL (CurlOpenSSL).
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include "internal/support/error.h"

namespace modpact::support::http::detail {

// The functions of the OpenSSL that libcurl loaded, found in that library
// itself, that put certificates into the store of one of its SSL_CTXs.
struct CurlOpenSSL {
  X509* (*d2i_X509)(X509**, const unsigned char**, long);
  void (*X509_free)(X509*);
  int (*X509_STORE_add_cert)(X509_STORE*, X509*);
  X509_STORE* (*SSL_CTX_get_cert_store)(const SSL_CTX*);
  void (*ERR_clear_error)();
};

struct Curl {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
  // Whether libcurl's TLS layer is OpenSSL and its functions above are
  // bound, so that its TLS contexts can take extra root certificates.
  bool hasOpenSSL = false;
  CurlOpenSSL ssl{};
};

// libcurl, loaded and initialised once; an error names the library or the
// function that is missing.
Result<const Curl*> LoadCurl();

}  // namespace modpact::support::http::detail
