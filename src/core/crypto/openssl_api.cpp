/*
 * Binds the OpenSSL functions at run time into one table of function pointers. Whichever public
 * function is called first triggers the load; both read the same stored result, so a failure is
 * final and not retried.
 */
#include "crypto/openssl_api.h"

#include <string>

#include "base/shared_library.h"

namespace nidora::crypto {

namespace {

struct Loaded {
  OpenSslApi api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  // OpenSSL 3's soname (the one the toolkit's TLS uses too).
  base::SharedLibrary crypto("libcrypto.so.3", "OpenSSL", l.error);
  if (!crypto) return l;
  OpenSslApi& a = l.api;
  bool ok = crypto.Bind("EVP_Digest", a.Digest);
  // Unlike &&, &= still tries the remaining names after one has failed.
  ok &= crypto.Bind("EVP_sha256", a.Sha256);
  ok &= crypto.Bind("EVP_md5", a.Md5);
  ok &= crypto.Bind("RAND_bytes", a.RandBytes);
  ok &= crypto.Bind("ERR_get_error", a.ErrGet);
  ok &= crypto.Bind("ERR_clear_error", a.ErrClear);
  ok &= crypto.Bind("ERR_error_string_n", a.ErrString);
  ok &= crypto.Bind("EVP_CIPHER_CTX_new", a.CipherNew);
  ok &= crypto.Bind("EVP_CIPHER_CTX_free", a.CipherFree);
  ok &= crypto.Bind("EVP_CIPHER_CTX_ctrl", a.CipherCtrl);
  ok &= crypto.Bind("EVP_aes_256_gcm", a.Aes256Gcm);
  ok &= crypto.Bind("EVP_EncryptInit_ex", a.EncryptInit);
  ok &= crypto.Bind("EVP_EncryptUpdate", a.EncryptUpdate);
  ok &= crypto.Bind("EVP_EncryptFinal_ex", a.EncryptFinal);
  ok &= crypto.Bind("EVP_DecryptInit_ex", a.DecryptInit);
  ok &= crypto.Bind("EVP_DecryptUpdate", a.DecryptUpdate);
  ok &= crypto.Bind("EVP_DecryptFinal_ex", a.DecryptFinal);
  l.ok = ok;
  return l;
}

const Loaded& loaded() {
  // Initialisation of a local static runs once, even when several threads arrive together.
  static const Loaded l = load();
  return l;
}

}  // namespace

const OpenSslApi* OpenSsl() {
  const Loaded& l = loaded();
  // One missing symbol withholds the whole table, so callers test this pointer, not each entry.
  return l.ok ? &l.api : nullptr;
}

// The text belongs to the static result, so callers must not free it.
const char* OpenSslLoadError() { return loaded().error.c_str(); }

}  // namespace nidora::crypto
