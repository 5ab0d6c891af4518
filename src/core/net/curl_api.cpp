/*
 * Opens libcurl at run time and fills the table of function pointers that callers get from Curl.
 * The first call of Curl or CurlLoadError runs the load, and its outcome, good or bad, is kept for
 * the rest of the process. GnuTLS's variable is turned to "1" around that load only if
 * ReserveGnutlsSwitch has put it in place before.
 */
#include "net/curl_api.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/shared_library.h"

namespace nidora::net {

namespace {

struct Loaded {
  CurlApi api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  // The soname of libcurl 7 and 8 alike.
  std::optional<base::SharedLibrary> opened;
  WithoutImplicitGnutlsInit([&] { opened.emplace("libcurl.so.4", "libcurl", l.error); });
  base::SharedLibrary& lib = *opened;
  if (!lib) return l;
  CurlApi& a = l.api;
  // With "&=" each symbol is tried even after one is missing; a single failure leaves the whole
  // table unused.
  bool ok = lib.Bind("curl_global_init", a.global_init);
  ok &= lib.Bind("curl_easy_init", a.easy_init);
  ok &= lib.Bind("curl_easy_setopt", a.easy_setopt);
  ok &= lib.Bind("curl_easy_getinfo", a.easy_getinfo);
  ok &= lib.Bind("curl_easy_perform", a.easy_perform);
  ok &= lib.Bind("curl_easy_reset", a.easy_reset);
  ok &= lib.Bind("curl_easy_cleanup", a.easy_cleanup);
  ok &= lib.Bind("curl_easy_strerror", a.easy_strerror);
  ok &= lib.Bind("curl_multi_init", a.multi_init);
  ok &= lib.Bind("curl_multi_add_handle", a.multi_add_handle);
  ok &= lib.Bind("curl_multi_remove_handle", a.multi_remove_handle);
  ok &= lib.Bind("curl_multi_perform", a.multi_perform);
  ok &= lib.Bind("curl_multi_poll", a.multi_poll);
  ok &= lib.Bind("curl_multi_info_read", a.multi_info_read);
  ok &= lib.Bind("curl_multi_cleanup", a.multi_cleanup);
  ok &= lib.Bind("curl_share_init", a.share_init);
  ok &= lib.Bind("curl_share_setopt", a.share_setopt);
  ok &= lib.Bind("curl_share_cleanup", a.share_cleanup);
  ok &= lib.Bind("curl_slist_append", a.slist_append);
  ok &= lib.Bind("curl_slist_free_all", a.slist_free_all);
  if (!ok) return l;
  // Called through the table, so this must stay after the check that every symbol was bound.
  if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.error = std::string("libcurl non inizializzata: ") + a.easy_strerror(rc);
    return l;
  }
  l.ok = true;
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

const CurlApi* Curl() {
  const Loaded& l = loaded();
  return l.ok ? &l.api : nullptr;
}

const char* CurlLoadError() { return loaded().error.c_str(); }

namespace {
// "…=0", its last character the value: the environment holds this very text.
char gGnutlsSwitch[] = "GNUTLS_NO_IMPLICIT_INIT=0";
std::atomic<bool> gGnutlsSwitchHeld{false};
// The array is 26 bytes with its closing NUL, so index 24 is the digit after "=".
void setGnutlsSwitch(char value) {
  std::atomic_ref<char>(gGnutlsSwitch[sizeof(gGnutlsSwitch) - 2]).store(value);
}
}  // namespace

void ReserveGnutlsSwitch() {
  // A repeated call changes nothing. The flag goes up only once putenv has taken the array, so the
  // digit is switched only in text the environment was given.
  if (gGnutlsSwitchHeld.load() || std::getenv("GNUTLS_NO_IMPLICIT_INIT") != nullptr) return;
  if (::putenv(gGnutlsSwitch) == 0) gGnutlsSwitchHeld = true;
}

void WithoutImplicitGnutlsInit(const std::function<void()>& load) {
  if (!gGnutlsSwitchHeld.load()) {
    load();
    return;
  }
  setGnutlsSwitch('1');
  load();
  setGnutlsSwitch('0');
}

}  // namespace nidora::net
