/*
 * Turns a configured server entry into a provider by running the factory registered under the
 * entry's type.
 */
#include "backend/registry.h"

namespace nidora::backend {

base::Result<std::shared_ptr<Provider>> BackendRegistry::Create(const config::BackendEntry& entry) const {
  auto it = factories_.find(entry.Type);
  if (it == factories_.end()) return base::Fail("tipo di backend non supportato: " + entry.Type);
  return it->second(entry);
}

}  // namespace nidora::backend
