#include "crypto/openssl_api.h"

#include <dlfcn.h>

#include <string>

namespace nidora::crypto {

namespace {

struct Loaded {
  OpenSslApi api{};
  bool ok = false;
  std::string error;
};

template <typename F>
bool bind(void* lib, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  if (out == nullptr && error.empty()) error = std::string("OpenSSL senza ") + name;
  return out != nullptr;
}

void* open(const char* soname, std::string& error) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr && error.empty()) {
    const char* why = dlerror();
    error = std::string("OpenSSL non disponibile: ") + (why != nullptr ? why : soname);
  }
  return lib;
}

Loaded load() {
  Loaded l;
  std::string& e = l.error;
  // OpenSSL 3's sonames; both stay loaded for the rest of the process (and
  // are the ones libcurl uses).
  void* crypto = open("libcrypto.so.3", e);
  void* ssl = crypto != nullptr ? open("libssl.so.3", e) : nullptr;
  if (crypto == nullptr || ssl == nullptr) return l;
  OpenSslApi& a = l.api;
  bool ok = bind(crypto, "EVP_Digest", a.Digest, e);
  ok &= bind(crypto, "EVP_sha256", a.Sha256, e);
  ok &= bind(crypto, "EVP_md5", a.Md5, e);
  ok &= bind(crypto, "RAND_bytes", a.RandBytes, e);
  ok &= bind(crypto, "ERR_get_error", a.ErrGet, e);
  ok &= bind(crypto, "ERR_clear_error", a.ErrClear, e);
  ok &= bind(crypto, "ERR_error_string_n", a.ErrString, e);
  ok &= bind(crypto, "EVP_CIPHER_CTX_new", a.CipherNew, e);
  ok &= bind(crypto, "EVP_CIPHER_CTX_free", a.CipherFree, e);
  ok &= bind(crypto, "EVP_CIPHER_CTX_ctrl", a.CipherCtrl, e);
  ok &= bind(crypto, "EVP_aes_256_gcm", a.Aes256Gcm, e);
  ok &= bind(crypto, "EVP_EncryptInit_ex", a.EncryptInit, e);
  ok &= bind(crypto, "EVP_EncryptUpdate", a.EncryptUpdate, e);
  ok &= bind(crypto, "EVP_EncryptFinal_ex", a.EncryptFinal, e);
  ok &= bind(crypto, "EVP_DecryptInit_ex", a.DecryptInit, e);
  ok &= bind(crypto, "EVP_DecryptUpdate", a.DecryptUpdate, e);
  ok &= bind(crypto, "EVP_DecryptFinal_ex", a.DecryptFinal, e);
  ok &= bind(crypto, "X509_STORE_CTX_get0_cert", a.StoreLeaf, e);
  ok &= bind(crypto, "X509_digest", a.CertDigest, e);
  ok &= bind(ssl, "SSL_CTX_set_cert_verify_callback", a.SetVerifyCallback, e);
  l.ok = ok;
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

const OpenSslApi* OpenSsl() {
  const Loaded& l = loaded();
  return l.ok ? &l.api : nullptr;
}

const char* OpenSslLoadError() { return loaded().error.c_str(); }

}  // namespace nidora::crypto
