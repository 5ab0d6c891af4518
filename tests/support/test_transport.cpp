// Tests and benchmarks speak to their stand-ins through the program's own
// transport module, made here on a thread of the module's own.
#include <string>

#include "base/shared_library.h"
#include "net/transport_module.h"

namespace nidora::testing {

namespace {

std::shared_ptr<net::Transport> makeTransport(std::string* error) {
  static std::string loadError;
  static base::SharedLibrary lib(NIDORA_HTTP_MODULE, "modulo di rete", loadError);
  using Make = decltype(&::nidora_http_engine_new);
  Make make = nullptr;
  if (!lib || !lib.Bind("nidora_http_engine_new", make)) {
    if (error) *error = loadError;
    return nullptr;
  }
  return net::NewEngineTransport(std::shared_ptr<net::Engine>(make(nullptr)));
}

}  // namespace

// Linked into every test program that makes a stand-in (fake_domoticz.cpp
// names it), so that it is set before any test runs.
bool InstallTestTransport() {
  net::SetTransportFactory(&makeTransport);
  return true;
}

}  // namespace nidora::testing
