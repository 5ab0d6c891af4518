/*
 * Builds errors that carry their full text plus a shared, immutable chain of causes. Wrapping
 * copies the cause into a new node, and lookups follow those nodes from the outermost error
 * inwards.
 */
#include "base/error.h"

namespace nidora::base {

Error Error::Wrap(std::string_view format, const Error& cause) {
  Error e;
  const auto pos = format.find("%w");
  if (pos == std::string_view::npos) {
    e.message_.reserve(format.size() + 2 + cause.Message().size());
    e.message_.append(format).append(": ").append(cause.Message());
  } else {
    e.message_.reserve(format.size() + cause.Message().size());
    // Only the first "%w" is replaced: "load: %w" around "eof" gives "load: eof".
    e.message_.append(format.substr(0, pos)).append(cause.Message()).append(format.substr(pos + 2));
  }
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::WithPrefix(std::string prefix, const Error& cause) {
  Error e;
  e.message_ = std::move(prefix);
  e.message_ += cause.Message();
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::Tagged(std::string_view kind, std::string message) {
  Error e(std::move(message));
  e.kind_ = kind;
  return e;
}

bool Error::Is(std::string_view kind) const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == kind) return true;
  return false;
}

// The reference points into this error or its chain, so it must not outlive them.
const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

}  // namespace nidora::base
