/*
 * Converts bytes to Base64 text and back, and to hexadecimal, moving three bytes to or from four
 * characters through one 24-bit integer. Both decoders share a single strict routine and differ
 * only in the lookup table they pass, which each builds from its alphabet on first use. Nothing
 * else is kept between calls.
 */
#include "base/base64.h"

#include <array>

namespace nidora::base {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: each of its characters maps to its 6-bit value, so 'B' gives 1, and -1
// marks every other byte, '=' included.
std::array<int, 256> reverse(const char* alphabet) {
  std::array<int, 256> r{};
  r.fill(-1);
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = i;
  return r;
}

std::optional<std::string> decode(std::string_view in, const std::array<int, 256>& rev) {
  std::string clean;
  clean.reserve(in.size());
  for (char c : in)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Line breaks are already dropped and don't count here. Empty input passes and decodes to an
  // empty string.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      if (c == '=') {
        // Padding only in the last quantum, only at its end, at most two.
        if (i + 4 != clean.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = rev[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    // "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100; one pad drops the last byte and leaves "Ma".
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Adding to i, rather than subtracting from the unsigned size, avoids wrapping when fewer than
  // three bytes exist.
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned n = (unsigned(static_cast<unsigned char>(data[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(data[i + 1])) << 8) |
                       unsigned(static_cast<unsigned char>(data[i + 2]));
    out.push_back(kStd[(n >> 18) & 63]);
    out.push_back(kStd[(n >> 12) & 63]);
    out.push_back(kStd[(n >> 6) & 63]);
    out.push_back(kStd[n & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "M" alone is 0x4D0000, which gives 19, 16 and two pads,
    // "TQ==".
    unsigned n = unsigned(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) n |= unsigned(static_cast<unsigned char>(data[i + 1])) << 8;
    out.push_back(kStd[(n >> 18) & 63]);
    out.push_back(kStd[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kStd[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64DecodeStd(std::string_view text) {
  static const auto rev = reverse(kStd);
  return decode(text, rev);
}

std::optional<std::string> Base64DecodeURL(std::string_view text) {
  static const auto rev = reverse(kURL);
  return decode(text, rev);
}

std::string HexEncode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes.
  for (const unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

}  // namespace nidora::base
