#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nidora::crypto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kKeySize = 32;

// Each fails only when OpenSSL cannot be loaded (it is loaded on first use).
base::Result<std::array<std::uint8_t, 32>> Sha256(std::string_view data);
// Lower-case hexadecimal MD5 digest.
base::Result<std::string> Md5Hex(std::string_view data);

// Fills `out` from the system's cryptographic random source.
base::Result<void> RandomBytes(std::uint8_t* out, std::size_t n);

// AES-256-GCM without additional data. Seal returns ciphertext followed by
// the 16-byte tag; Open checks the tag and fails with "cipher: message
// authentication failed" on any mismatch.
base::Result<Bytes> SealAesGcm(const std::array<std::uint8_t, kKeySize>& key, const std::uint8_t* nonce,
                               std::string_view plaintext);
base::Result<std::string> OpenAesGcm(const std::array<std::uint8_t, kKeySize>& key, const std::uint8_t* nonce,
                                     const std::uint8_t* sealed, std::size_t sealedSize);

}  // namespace nidora::crypto
