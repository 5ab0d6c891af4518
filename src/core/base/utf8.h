#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nidora::base {

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when
// the bytes there are not one (stray continuation byte, overlong form,
// surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// True when every byte of `s` belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view s);

// `s` with every byte that is not part of a well-formed sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string RepairUtf8(std::string_view s);

// Number of code points of a UTF-8 text.
std::size_t CodePointCount(std::string_view s);

// The first `count` code points of a UTF-8 text.
std::string_view FirstCodePoints(std::string_view s, std::size_t count);

}  // namespace nidora::base
