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

// GnuTLS comes with libcurl's libraries (through librtmp), though every TLS
// connection here is OpenSSL's, and its library's constructor would set it
// up for nothing (the system's priorities and PKCS#11 modules, ~0.85 MB).
// It is told not to by its variable GNUTLS_NO_IMPLICIT_INIT, which this
// program holds from the start with the value "0" (GnuTLS sets itself up as
// usual, here and in programs started from here: a browser opening a link)
// and turns to "1" only while libcurl loads. The variable's text is the
// program's own (putenv): changing its value never moves the environment
// under another thread reading it, as setenv and unsetenv would.
//
// ReserveGnutlsSwitch puts the variable in place; it must run before any
// other thread is started (first thing in main). A value the user set is
// left alone, and without the reservation the load runs as it is.
void ReserveGnutlsSwitch();
// Runs `load` (the libraries' load) with the variable at "1".
void WithoutImplicitGnutlsInit(const std::function<void()>& load);

}  // namespace nidora::net
