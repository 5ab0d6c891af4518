#include "crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace nidora::crypto {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

base::Error opensslError(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::Error(std::string("crypto: ") + what + " failed");
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Error(std::string("crypto: ") + what + ": " + buf);
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::string_view data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> Sha256(std::string_view data) { return digest<32>(EVP_sha256(), data); }

std::string Md5Hex(std::string_view data) {
  static const char* hex = "0123456789abcdef";
  auto d = digest<16>(EVP_md5(), data);
  std::string out;
  out.reserve(32);
  for (auto b : d) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

base::Result<void> RandomBytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return std::unexpected(opensslError("random source"));
  return {};
}

base::Result<Bytes> SealAesGcm(const std::array<std::uint8_t, kKeySize>& key, const std::uint8_t* nonce,
                               std::string_view plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::unexpected(opensslError("AES-GCM setup"));
  Bytes out(plaintext.size() + kGcmTagSize);
  int len = 0;
  int total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1)
      return std::unexpected(opensslError("AES-GCM seal"));
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::unexpected(opensslError("AES-GCM seal"));
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + total) != 1)
    return std::unexpected(opensslError("AES-GCM tag"));
  out.resize(static_cast<std::size_t>(total) + kGcmTagSize);
  return out;
}

base::Result<std::string> OpenAesGcm(const std::array<std::uint8_t, kKeySize>& key, const std::uint8_t* nonce,
                                     const std::uint8_t* sealed, std::size_t sealedSize) {
  const base::Error authFailed("cipher: message authentication failed");
  if (sealedSize < kGcmTagSize) return std::unexpected(authFailed);
  const std::size_t cipherLen = sealedSize - kGcmTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::unexpected(opensslError("AES-GCM setup"));
  std::string plain(cipherLen, '\0');
  int len = 0;
  int total = 0;
  if (cipherLen > 0) {
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                          static_cast<int>(cipherLen)) != 1)
      return std::unexpected(authFailed);
    total = len;
  }
  // The tag is only read by OpenSSL; the const_cast is required by its API.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize,
                          const_cast<std::uint8_t*>(sealed + cipherLen)) != 1)
    return std::unexpected(authFailed);
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &len) != 1) {
    ERR_clear_error();
    return std::unexpected(authFailed);
  }
  plain.resize(static_cast<std::size_t>(total + len));
  return plain;
}

}  // namespace nidora::crypto
