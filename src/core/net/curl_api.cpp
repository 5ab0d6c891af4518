#include "net/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace nidora::net {

namespace {

struct Loaded {
  CurlApi api{};
  bool ok = false;
  std::string error;
};

template <typename F>
bool bind(void* lib, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  if (out == nullptr && error.empty()) error = std::string("libcurl senza ") + name;
  return out != nullptr;
}

Loaded load() {
  Loaded l;
  // The soname of libcurl 7 and 8 alike; the library stays loaded for the
  // rest of the process.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    l.error = std::string("libcurl non disponibile: ") + (why != nullptr ? why : "libcurl.so.4");
    return l;
  }
  CurlApi& a = l.api;
  std::string& e = l.error;
  bool ok = bind(lib, "curl_global_init", a.global_init, e);
  ok &= bind(lib, "curl_easy_init", a.easy_init, e);
  ok &= bind(lib, "curl_easy_setopt", a.easy_setopt, e);
  ok &= bind(lib, "curl_easy_getinfo", a.easy_getinfo, e);
  ok &= bind(lib, "curl_easy_perform", a.easy_perform, e);
  ok &= bind(lib, "curl_easy_reset", a.easy_reset, e);
  ok &= bind(lib, "curl_easy_cleanup", a.easy_cleanup, e);
  ok &= bind(lib, "curl_easy_strerror", a.easy_strerror, e);
  ok &= bind(lib, "curl_multi_init", a.multi_init, e);
  ok &= bind(lib, "curl_multi_add_handle", a.multi_add_handle, e);
  ok &= bind(lib, "curl_multi_remove_handle", a.multi_remove_handle, e);
  ok &= bind(lib, "curl_multi_perform", a.multi_perform, e);
  ok &= bind(lib, "curl_multi_poll", a.multi_poll, e);
  ok &= bind(lib, "curl_multi_info_read", a.multi_info_read, e);
  ok &= bind(lib, "curl_multi_cleanup", a.multi_cleanup, e);
  ok &= bind(lib, "curl_share_init", a.share_init, e);
  ok &= bind(lib, "curl_share_setopt", a.share_setopt, e);
  ok &= bind(lib, "curl_share_cleanup", a.share_cleanup, e);
  ok &= bind(lib, "curl_slist_append", a.slist_append, e);
  ok &= bind(lib, "curl_slist_free_all", a.slist_free_all, e);
  if (!ok) return l;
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

}  // namespace nidora::net
