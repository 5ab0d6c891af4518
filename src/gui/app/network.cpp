/*
 * Ties the core's HTTP requests to an engine loaded at run time. The installed factory looks up
 * the engine's entry points through one shared record, wraps a new engine in a transport, and
 * gives it a function that queues jobs on the network thread.
 */
#include "app/network.h"

#include <QString>

#include "modules/modules.h"
#include "net/transport_module.h"

namespace nidora::app {

namespace {

struct Module {
  decltype(&::nidora_http_engine_new) make = nullptr;
  decltype(&::nidora_http_prepare) prepare = nullptr;
  QString error;
};

const Module& module() {
  // Initialized once, even if several threads arrive together, and kept whatever the outcome:
  // after a failed load, later calls get the same null `make` and error text without another try.
  static const Module m = [] {
    Module loaded;
    modules::Load(QStringLiteral("libnidora_http.so"),
                  {{"nidora_http_engine_new", reinterpret_cast<void**>(&loaded.make)},
                   {"nidora_http_prepare", reinterpret_cast<void**>(&loaded.prepare)}},
                  &loaded.error);
    return loaded;
  }();
  return m;
}

}  // namespace

tasks::CallDispatcher* NetworkThread() {
  static tasks::CallDispatcher* d = tasks::StartWorkerThread(QStringLiteral("network"));
  return d;
}

void InstallTransport() {
  net::SetTransportFactory([](std::string* error) -> std::shared_ptr<net::Transport> {
    const Module& m = module();
    if (!m.make) {
      if (error) *error = m.error.toStdString();
      return nullptr;
    }
    const net::NetworkPost post = [](std::function<void()> job) { NetworkThread()->Post(std::move(job)); };
    return net::NewEngineTransport(std::shared_ptr<net::Engine>(m.make(&post)));
  });
}

void PrepareTransport() {
  (void)NetworkThread();
  if (const Module& m = module(); m.prepare) m.prepare();
  (void)net::CurrentTransport(nullptr);
}

}  // namespace nidora::app
