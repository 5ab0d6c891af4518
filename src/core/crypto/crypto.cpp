/*
 * Provides hashes, random bytes and AES-256-GCM through OpenSSL functions found at run time. Each
 * operation goes through the table that OpenSsl() returns and turns a null table or a failed call
 * into a base::Error. Sealing and opening mirror each other: set up a context, run the data
 * through it, then write or check the tag that follows the ciphertext.
 */
#include "crypto/crypto.h"

#include <memory>

#include "base/base64.h"
#include "crypto/openssl_api.h"

namespace nidora::crypto {

namespace {

base::Error unavailable() { return base::Error(std::string("crypto: ") + OpenSslLoadError()); }

// The deleter carries the table because the free function is itself found at run time; unique_ptr
// skips it for a null context.
struct CtxFree {
  const OpenSslApi* o;
  void operator()(EVP_CIPHER_CTX* c) const { o->CipherFree(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

base::Error opensslError(const OpenSslApi& o, const char* what) {
  const unsigned long code = o.ErrGet();
  // ErrGet took the oldest queued code; the rest are dropped so they don't turn up in a later
  // report.
  o.ErrClear();
  if (code == 0) return base::Error(std::string("crypto: ") + what + " failed");
  char buf[256];
  o.ErrString(code, buf, sizeof buf);
  return base::Error(std::string("crypto: ") + what + ": " + buf);
}

// `md` picks the algorithm as a pointer to a table member, so it can be named before the table is
// loaded. N has to equal the digest's size, 32 for SHA-256 and 16 for MD5.
template <std::size_t N>
base::Result<std::array<std::uint8_t, N>> digest(decltype(&::EVP_sha256) OpenSslApi::*md, std::string_view data) {
  const OpenSslApi* o = OpenSsl();
  if (o == nullptr) return std::unexpected(unavailable());
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (o->Digest(data.data(), data.size(), out.data(), &len, (o->*md)(), nullptr) != 1 || len != N)
    return std::unexpected(opensslError(*o, "digest"));
  return out;
}

}  // namespace

base::Result<std::array<std::uint8_t, 32>> Sha256(std::string_view data) { return digest<32>(&OpenSslApi::Sha256, data); }

base::Result<std::string> Md5Hex(std::string_view data) {
  auto d = digest<16>(&OpenSslApi::Md5, data);
  if (!d) return std::unexpected(d.error());
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()));
}

base::Result<void> RandomBytes(std::uint8_t* out, std::size_t n) {
  const OpenSslApi* o = OpenSsl();
  if (o == nullptr) return std::unexpected(unavailable());
  if (o->RandBytes(out, static_cast<int>(n)) != 1) return std::unexpected(opensslError(*o, "random source"));
  return {};
}

// `nonce` must point to kGcmNonceSize bytes and must not be used twice with the same key, or GCM
// loses its protection.
base::Result<Bytes> SealAesGcm(const std::array<std::uint8_t, kKeySize>& key, const std::uint8_t* nonce,
                               std::string_view plaintext) {
  const OpenSslApi* o = OpenSsl();
  if (o == nullptr) return std::unexpected(unavailable());
  CipherCtx ctx(o->CipherNew(), CtxFree{o});
  // The nonce length has to be set after choosing the cipher and before giving the nonce, hence
  // two EncryptInit calls.
  if (!ctx || o->EncryptInit(ctx.get(), o->Aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      o->CipherCtrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      o->EncryptInit(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::unexpected(opensslError(*o, "AES-GCM setup"));
  // GCM ciphertext is as long as its plaintext: 5 bytes give 5 + 16 = 21, and an empty text gives
  // the tag alone.
  Bytes out(plaintext.size() + kGcmTagSize);
  int len = 0;
  int total = 0;
  if (!plaintext.empty()) {
    if (o->EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1)
      return std::unexpected(opensslError(*o, "AES-GCM seal"));
    total = len;
  }
  if (o->EncryptFinal(ctx.get(), out.data() + total, &len) != 1) return std::unexpected(opensslError(*o, "AES-GCM seal"));
  total += len;
  // The tag exists only once EncryptFinal has run.
  if (o->CipherCtrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + total) != 1)
    return std::unexpected(opensslError(*o, "AES-GCM tag"));
  out.resize(static_cast<std::size_t>(total) + kGcmTagSize);
  return out;
}

base::Result<std::string> OpenAesGcm(const std::array<std::uint8_t, kKeySize>& key, const std::uint8_t* nonce,
                                     const std::uint8_t* sealed, std::size_t sealedSize) {
  const base::Error authFailed("cipher: message authentication failed");
  // Refusing input shorter than a tag also keeps the subtraction below from wrapping; 21 sealed
  // bytes leave 5 of ciphertext.
  if (sealedSize < kGcmTagSize) return std::unexpected(authFailed);
  const std::size_t cipherLen = sealedSize - kGcmTagSize;
  const OpenSslApi* o = OpenSsl();
  if (o == nullptr) return std::unexpected(unavailable());
  CipherCtx ctx(o->CipherNew(), CtxFree{o});
  if (!ctx || o->DecryptInit(ctx.get(), o->Aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      o->CipherCtrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      o->DecryptInit(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::unexpected(opensslError(*o, "AES-GCM setup"));
  std::string plain(cipherLen, '\0');
  int len = 0;
  int total = 0;
  if (cipherLen > 0) {
    if (o->DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                          static_cast<int>(cipherLen)) != 1)
      return std::unexpected(authFailed);
    total = len;
  }
  // The tag is only read by OpenSSL; the const_cast is required by its API.
  if (o->CipherCtrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize,
                          const_cast<std::uint8_t*>(sealed + cipherLen)) != 1)
    return std::unexpected(authFailed);
  // The tag is compared here, so the bytes in `plain` are unverified until this succeeds. Clearing
  // the queue keeps this failure out of the next opensslError text.
  if (o->DecryptFinal(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &len) != 1) {
    o->ErrClear();
    return std::unexpected(authFailed);
  }
  plain.resize(static_cast<std::size_t>(total + len));
  return plain;
}

}  // namespace nidora::crypto
