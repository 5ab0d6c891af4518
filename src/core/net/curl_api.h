#pragma once

// libcurl, loaded when the first request is made rather than with the
// program: it brings a long chain of libraries (TLS, Kerberos, LDAP, SSH)
// whose start-up work and memory a program showing only the demo, or not yet
// talking to its server, does without.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <functional>

namespace nidora::net {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// libcurl, loaded and initialised once, on the first call (thread-safe);
// nullptr when it cannot be loaded (what went wrong is in CurlLoadError).
const CurlApi* Curl();
const char* CurlLoadError();

// Runs `load` (the libraries' load) with GnuTLS told not to set itself up
// when its library is loaded: libcurl's chain brings it through librtmp,
// though every TLS connection here is OpenSSL's, and its constructor would
// read the system's priorities and PKCS#11 modules for nothing (~0.85 MB).
// The environment is as before afterwards, so programs started from this
// one (a browser opening a link) set GnuTLS up as usual; a value the user
// set stays.
void WithoutImplicitGnutlsInit(const std::function<void()>& load);

}  // namespace nidora::net
