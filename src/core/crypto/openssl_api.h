#pragma once

// OpenSSL's libcrypto and libssl, loaded when first needed rather than with
// the program: linked, they are mapped and relocated before the window can
// start, in a program that needs them only to sign in, for the encrypted
// secrets without a keyring, and for the certificate of an HTTPS server.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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
  decltype(&::X509_STORE_CTX_get0_cert) StoreLeaf;
  decltype(&::X509_digest) CertDigest;
  decltype(&::SSL_CTX_set_cert_verify_callback) SetVerifyCallback;
};

// OpenSSL, loaded once, on the first call (thread-safe); nullptr when it
// cannot be loaded (what went wrong is in OpenSslLoadError).
const OpenSslApi* OpenSsl();
const char* OpenSslLoadError();

}  // namespace nidora::crypto
