#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "models/device.h"

namespace nidora::backend::domoticz {

// `s` is the literal `word`. The server's words are compared with literals
// record after record; this compares the bytes only at equal lengths and with
// the compiler's own memcmp, which tests a literal's few bytes in place, where
// std::string_view's == calls an out-of-line compare in a large function.
template <std::size_t N>
bool is(std::string_view s, const char (&word)[N]) {
  static_assert(N > 1, "a word of no letters is tested with empty()");
  return s.size() == N - 1 && std::memcmp(s.data(), word, N - 1) == 0;
}
// `s` is `word`, one of the program's own words (kType…, kStatus…), the same way.
inline bool is(std::string_view s, std::string_view word) {
  return s.size() == word.size() && (s.empty() || std::memcmp(s.data(), word.data(), s.size()) == 0);
}
// `s` is one of the literals `words`.
template <std::size_t... N>
bool isOneOf(std::string_view s, const char (&... words)[N]) {
  return (is(s, words) || ...);
}

// The kind of a Domoticz device from its type image, switch type number,
// type, sub-type and switch type name (exact, case-sensitive matches).
models::DeviceType mapDeviceType(std::string_view type, std::string_view switchType, std::string_view subType,
                                 std::string_view typeImg, std::int64_t switchTypeVal);

// The icon key for a custom image name; empty when the name has none.
std::string_view imageNameToTypeImg(std::string_view image);

}  // namespace nidora::backend::domoticz
