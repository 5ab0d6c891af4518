#pragma once

// OpenSSL's libcrypto, loaded when first needed rather than with the
// program: linked, it is mapped and relocated before the window can start, in
// a program that needs it only to sign in and for the encrypted secrets
// without a keyring. (TLS is the transport's, through the toolkit.)

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace nidora::crypto {

struct OpenSslApi {
  decltype(&::EVP_Digest) Digest;
  decltype(&::EVP_sha256) Sha256;
  decltype(&::EVP_md5) Md5;
  decltype(&::RAND_bytes) RandBytes;
  decltype(&::ERR_get_error) ErrGet;
  decltype(&::ERR_clear_error) ErrClear;
  decltype(&::ERR_error_string_n) ErrString;
  decltype(&::EVP_CIPHER_CTX_new) CipherNew;
  decltype(&::EVP_CIPHER_CTX_free) CipherFree;
  decltype(&::EVP_CIPHER_CTX_ctrl) CipherCtrl;
  decltype(&::EVP_aes_256_gcm) Aes256Gcm;
  decltype(&::EVP_EncryptInit_ex) EncryptInit;
  decltype(&::EVP_EncryptUpdate) EncryptUpdate;
  decltype(&::EVP_EncryptFinal_ex) EncryptFinal;
  decltype(&::EVP_DecryptInit_ex) DecryptInit;
  decltype(&::EVP_DecryptUpdate) DecryptUpdate;
  decltype(&::EVP_DecryptFinal_ex) DecryptFinal;
};

// OpenSSL, loaded once, on the first call (thread-safe); nullptr when it
// cannot be loaded (what went wrong is in OpenSslLoadError).
const OpenSslApi* OpenSsl();
const char* OpenSslLoadError();

}  // namespace nidora::crypto
