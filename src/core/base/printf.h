#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace nidora::base {

// Fills the printf-like formats of the message catalogue and of the provider
// errors: "%s" takes a text, "%d" a decimal integer, "%v" an error's message
// (or a value's plain text), "%%" is a literal percent sign. Each directive
// takes the next argument in order; surplus directives stay as written.
namespace detail {
inline std::string formatArg(std::string_view s) { return std::string(s); }
inline std::string formatArg(const std::string& s) { return s; }
inline std::string formatArg(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string formatArg(const Error& e) { return e.Message(); }
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
std::string formatArg(I v) {
  return std::to_string(v);
}
std::string formatDirectives(std::string_view format, const std::string* args, std::size_t count);
}  // namespace detail

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::formatDirectives(format, nullptr, 0);
  } else {
    const std::string converted[] = {detail::formatArg(args)...};
    return detail::formatDirectives(format, converted, sizeof...(Args));
  }
}

}  // namespace nidora::base
