#pragma once

#include <string>

namespace nidora::base {

// A system library opened at run time (it stays loaded for the rest of the
// process), and its functions bound by name. The first failure is kept in
// `error`, prefixed with `what` ("OpenSSL").
class SharedLibrary {
 public:
  SharedLibrary(const char* soname, const char* what, std::string& error);
  explicit operator bool() const { return handle_ != nullptr; }

  template <typename F>
  bool Bind(const char* name, F& out) {
    out = reinterpret_cast<F>(symbol(name));
    return out != nullptr;
  }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  const char* what_;
  std::string& error_;
};

}  // namespace nidora::base
