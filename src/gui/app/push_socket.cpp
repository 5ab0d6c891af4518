/*
 * Makes push sockets through functions looked up in a separately loaded module, so a failed load
 * becomes a null socket with an error text.
 */
#include "app/push_socket.h"

#include "modules/modules.h"

namespace nidora::app {

namespace {

struct Module {
  decltype(&::nidora_push_socket_new) make = nullptr;
  decltype(&::nidora_push_prepare) prepare = nullptr;
  QString error;
};

// Loaded once, on first use, and a failure is kept too. Initialisation of a local static is
// thread-safe, so a background preparation and the first socket can meet here.
const Module& module() {
  static const Module m = [] {
    Module loaded;
    modules::Load(QStringLiteral("libnidora_push.so"),
                  {{"nidora_push_socket_new", reinterpret_cast<void**>(&loaded.make)},
                   {"nidora_push_prepare", reinterpret_cast<void**>(&loaded.prepare)}},
                  &loaded.error);
    return loaded;
  }();
  return m;
}

}  // namespace

std::unique_ptr<PushSocket> NewPushSocket(PushSocketEvents events, QString* error) {
  const Module& m = module();
  if (!m.make) {
    if (error) *error = m.error;
    return nullptr;
  }
  return std::unique_ptr<PushSocket>(m.make(&events));
}

void PreparePushSockets() {
  if (const Module& m = module(); m.prepare) m.prepare();
}

}  // namespace nidora::app
