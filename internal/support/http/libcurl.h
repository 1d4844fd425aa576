// libcurl, loaded when the first request is sent rather than when the
// program starts: most commands send none, and libcurl's chain of shared
// libraries (TLS, Kerberos, LDAP, IDN...) would cost every start-up
// milliseconds of loading and relocation.
//
// Its TLS contexts belong to the OpenSSL that libcurl itself loaded, which
// is not the copy linked into this program for hashing; the few OpenSSL
// functions that touch such a context (adding extra root certificates) are
// therefore taken from libcurl's copy too.
#pragma once

#include <curl/curl.h>

#include "internal/support/error.h"

typedef struct bio_st BIO;
typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;
typedef struct ssl_ctx_st SSL_CTX;

namespace modpact::support::http::detail {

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
};

// The OpenSSL of libcurl's TLS layer, as far as root certificates need it.
struct TLS {
  BIO* (*BIO_new_mem_buf)(const void* buf, int len);
  int (*BIO_free)(BIO* b);
  long (*BIO_ctrl)(BIO* b, int cmd, long larg, void* parg);
  int (*PEM_read_bio)(BIO* bp, char** name, char** header, unsigned char** data, long* len);
  X509* (*d2i_X509)(X509** a, const unsigned char** in, long len);
  void (*X509_free)(X509* a);
  void (*CRYPTO_free)(void* p, const char* file, int line);
  void (*ERR_clear_error)();
  X509_STORE* (*SSL_CTX_get_cert_store)(const SSL_CTX* ctx);
  int (*X509_STORE_add_cert)(X509_STORE* store, X509* x);
};

// libcurl, loaded and initialised once; an error names the library or the
// function that is missing.
Result<const Curl*> LoadCurl();
// The OpenSSL that the loaded libcurl uses; an error when libcurl cannot be
// loaded or was built over another TLS library.
Result<const TLS*> LoadTLS();

}  // namespace modpact::support::http::detail
