/*
 * Opens a library and looks up its symbols with the dynamic loader; the caller's error string must
 * start empty, since text already in it keeps new messages out.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace nidora::base {

SharedLibrary::SharedLibrary(const char* soname, const char* what, std::string& error) : what_(what), error_(error) {
  // RTLD_NOW makes unresolved references fail here, not at a later call.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr && error_.empty()) {
    const char* why = dlerror();
    error_ = std::string(what_) + " non disponibile: " + (why != nullptr ? why : soname);
  }
}

void* SharedLibrary::symbol(const char* name) {
  void* found = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  if (found == nullptr && error_.empty()) error_ = std::string(what_) + " senza " + name;
  return found;
}

}  // namespace nidora::base
