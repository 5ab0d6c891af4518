#include "backend/config/config_store.h"

namespace nidora::backend::config {

ConfigStore::ConfigStore(AppStorage& storage) : storage_(storage) {
  auto loaded = Load(storage_);
  config_ = std::move(loaded.config);
  loadError_ = std::move(loaded.error);
}

AppConfig ConfigStore::Current() const {
  std::lock_guard lock(mu_);
  return config_;
}

std::optional<base::Error> ConfigStore::LoadError() const {
  std::lock_guard lock(mu_);
  return loadError_;
}

base::Result<void> ConfigStore::Update(const std::function<void(AppConfig&)>& change) { return apply(change, false); }

base::Result<void> ConfigStore::UpdateServers(const std::function<void(AppConfig&)>& change) {
  return apply(change, true);
}

base::Result<void> ConfigStore::RemoveServer(const std::string& id) {
  auto removed = apply([&](AppConfig& c) { c.RemoveBackend(id); }, false);
  if (!removed) return removed;
  // Only once the file no longer names it does the password go.
  AppConfig none;
  none.RemoveBackendSecure(id, storage_);
  return {};
}

void ConfigStore::OnChanged(Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::make_shared<const Listener>(std::move(listener)));
}

base::Result<void> ConfigStore::apply(const std::function<void(AppConfig&)>& change, bool withPasswords) {
  AppConfig next;
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    next = config_;
    change(next);
    if (next == config_) return {};
    auto written = withPasswords ? next.Save(storage_) : next.SaveGeneralSettings(storage_);
    if (!written) return written;
    // What was written is what the next write starts from: a password that
    // came from the file is in the secret store now.
    for (BackendEntry& e : next.Backends) e.PasswordFromFile = false;
    config_ = next;
    listeners = listeners_;
  }
  for (const auto& l : listeners) (*l)(next);
  return {};
}

}  // namespace nidora::backend::config
