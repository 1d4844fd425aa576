// libcurl, loaded when the first request is sent rather than when the
// program starts: most commands send none, and libcurl's chain of shared
// libraries (Kerberos, LDAP, SSH, IDN...) would cost every start-up
// milliseconds of loading and relocation.
//
// The program links the shared OpenSSL that libcurl links, so the loaded
// libcurl finds it already in the process and both use the one copy.
#pragma once

#include <curl/curl.h>

#include "internal/support/error.h"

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
  // Whether libcurl's TLS layer is the OpenSSL that this program links, so
  // that its TLS contexts can take certificates the program parsed.
  bool sharesOpenSSL = false;
};

// libcurl, loaded and initialised once; an error names the library or the
// function that is missing.
Result<const Curl*> LoadCurl();

}  // namespace modpact::support::http::detail
