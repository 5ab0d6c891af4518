#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nidora::base {

// Base64 with the standard alphabet and "=" padding.
std::string Base64Encode(std::string_view data);

// Strict decoding: the standard ("+/") or URL-safe ("-_") alphabet, padding
// required to a multiple of four; carriage returns and line feeds are
// skipped. nullopt for anything else.
std::optional<std::string> Base64DecodeStd(std::string_view text);
std::optional<std::string> Base64DecodeURL(std::string_view text);

// The bytes as lowercase hexadecimal digits, two per byte.
std::string HexEncode(std::string_view data);

}  // namespace nidora::base
