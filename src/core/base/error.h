#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nidora::base {

// An error: a plain text message and, when it wraps another error, that cause.
// The message of a wrapping error already contains the cause's text, so callers
// that only show errors never need to walk the chain.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Builds "<format with %w replaced by cause.Message()>" and keeps the cause.
  // A format without %w gets the cause's message appended after ": ".
  static Error Wrap(std::string_view format, const Error& cause);

  // `prefix` followed by the cause's message, keeping the cause. Use this
  // when the prefix holds outside text (ids, names) that could contain "%w".
  static Error WithPrefix(std::string prefix, const Error& cause);

  // An error with a kind that callers may act on (a time-out, a refused
  // login); the kind never shows in the message.
  static Error Tagged(std::string_view kind, std::string message);

  const std::string& Message() const { return message_; }
  // Whether this error or any error it wraps has the kind `kind`.
  bool Is(std::string_view kind) const;
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The innermost error of the chain (this error when nothing is wrapped).
  const Error& Root() const;

  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
  std::string kind_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace nidora::base
