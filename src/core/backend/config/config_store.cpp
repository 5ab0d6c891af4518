#include "backend/config/config_store.h"

#include <algorithm>

namespace nidora::backend::config {

ConfigStore::ConfigStore(AppStorage& storage) : storage_(storage) {
  auto loaded = LoadFile(storage_);
  config_ = std::move(loaded.config);
  loadError_ = std::move(loaded.error);
  ignored_ = std::move(loaded.ignored);
}

std::map<std::string, base::Error> ConfigStore::LoadSecrets() {
  std::lock_guard writer(writeMu_);
  // What needs the secret store, copied out: the keyring may take seconds,
  // and readers of the configuration must not wait for it.
  AppConfig wanted;
  {
    std::lock_guard lock(mu_);
    if (loadError_) return {};
    for (const BackendEntry& e : config_.Backends)
      if (e.PasswordPending || e.PasswordFromFile) wanted.Backends.push_back(e);
  }
  if (wanted.Backends.empty()) return {};
  SecretsRead read = ReadSecrets(wanted, storage_);
  std::map<std::string, base::Error> failures = read.failures;

  AppConfig next;
  {
    std::lock_guard lock(mu_);
    for (BackendEntry& e : config_.Backends) {
      if (!e.PasswordPending) continue;
      if (auto it = read.passwords.find(e.ID); it != read.passwords.end()) {
        e.Password = it->second;
        e.PasswordPending = false;
      }
    }
    next = config_;
  }
  // A password typed into the file moves into the secret store, and the
  // file is written again without it; where it cannot be stored, the file
  // keeps it (it is the only copy).
  const bool typed = std::any_of(next.Backends.begin(), next.Backends.end(),
                                 [](const BackendEntry& e) { return e.PasswordFromFile && !e.Password.empty(); });
  if (!typed) return failures;
  if (auto written = next.writeJSON(storage_); !written) {
    for (const BackendEntry& e : next.Backends)
      if (e.PasswordFromFile && !e.Password.empty()) failures.emplace(e.ID, written.error());
    return failures;
  }
  std::lock_guard lock(mu_);
  for (BackendEntry& e : config_.Backends) e.PasswordFromFile = false;
  return failures;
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
  // Writers take turns; readers only wait for the copy in and out, never for
  // the file or the keyring.
  std::lock_guard writer(writeMu_);
  AppConfig next;
  {
    std::lock_guard lock(mu_);
    next = config_;
  }
  const AppConfig before = next;
  change(next);
  if (next == before) return {};
  auto written = withPasswords ? next.Save(storage_) : next.SaveGeneralSettings(storage_);
  if (!written) return written;
  // What was written is what the next write starts from: a password that
  // came from the file is in the secret store now.
  for (BackendEntry& e : next.Backends) e.PasswordFromFile = false;
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    config_ = next;
    listeners = listeners_;
  }
  for (const auto& l : listeners) (*l)(next);
  return {};
}

}  // namespace nidora::backend::config
