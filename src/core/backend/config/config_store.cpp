#include "backend/config/config_store.h"

#include <algorithm>

#include "base/diag.h"

namespace nidora::backend::config {

ConfigStore::ConfigStore(AppStorage& storage) : storage_(storage) {
  auto loaded = LoadFile(storage_);
  config_ = std::move(loaded.config);
  loadError_ = std::move(loaded.error);
  ignored_ = std::move(loaded.ignored);
}

std::map<std::string, base::Error> ConfigStore::LoadSecrets() {
  // What needs the secret store, copied out: the keyring may take seconds (or
  // ask the user), and neither readers nor other writers of the configuration
  // wait for it.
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
  // A password typed into the file moves into the secret store; where it
  // cannot be stored, the file keeps it (it is the only copy).
  std::map<std::string, std::string> moved;
  for (const BackendEntry& e : wanted.Backends) {
    if (!e.PasswordFromFile || e.Password.empty()) continue;
    if (auto stored = StorePassword(e, storage_); !stored) failures.emplace(e.ID, stored.error());
    else moved.emplace(e.ID, e.Password);
  }

  std::lock_guard writer(writeMu_);
  AppConfig next;
  {
    std::lock_guard lock(mu_);
    for (BackendEntry& e : config_.Backends) {
      if (e.PasswordPending) {
        if (auto it = read.passwords.find(e.ID); it != read.passwords.end()) {
          e.Password = it->second;
          e.PasswordPending = false;
        }
      }
      if (auto it = moved.find(e.ID); it != moved.end() && e.PasswordFromFile && e.Password == it->second)
        e.PasswordFromFile = false;
    }
    next = config_;
  }
  // The file is written again without the passwords now stored.
  if (!moved.empty()) {
    if (auto written = next.writeJSON(storage_); !written)
      base::Diag("WARN: config.json non riscritto dopo aver salvato le password: " + written.error().Message());
  }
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

base::Result<void> ConfigStore::Update(const std::function<void(AppConfig&)>& change) { return apply(change, {}); }

base::Result<void> ConfigStore::UpdateServers(const std::function<void(AppConfig&)>& change) {
  // The change as it would be now, to know which passwords to store. The
  // keyring is asked outside the writers' turn: it may wait for the user
  // (its own prompt), and other settings are written meanwhile.
  AppConfig before, next;
  {
    std::lock_guard lock(mu_);
    before = config_;
  }
  next = before;
  change(next);
  if (next == before) return {};
  std::map<std::string, std::string> stored;
  for (const BackendEntry& e : next.Backends) {
    if (e.Password.empty()) continue;  // keeps the stored password
    const auto old = std::find_if(before.Backends.begin(), before.Backends.end(),
                                  [&](const BackendEntry& b) { return b.ID == e.ID; });
    const bool changed = old == before.Backends.end() || !(*old == e);
    if (!changed && !e.PasswordFromFile) continue;  // stored already
    auto r = StorePassword(e, storage_);
    if (r) {
      stored.emplace(e.ID, e.Password);
      continue;
    }
    // The servers being saved need their passwords stored; another
    // server's password typed into the file stays there.
    if (changed) return r;
  }
  // The change again, on the configuration as it stands by now.
  return apply(change, stored);
}

base::Result<void> ConfigStore::RemoveServer(const std::string& id) {
  auto removed = apply([&](AppConfig& c) { c.RemoveBackend(id); }, {});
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

base::Result<void> ConfigStore::apply(const std::function<void(AppConfig&)>& change,
                                      const std::map<std::string, std::string>& stored) {
  // Writers take turns; readers only wait for the copy in and out, never for
  // the file. Nothing here asks the keyring.
  std::lock_guard writer(writeMu_);
  AppConfig next;
  {
    std::lock_guard lock(mu_);
    next = config_;
  }
  const AppConfig before = next;
  change(next);
  // A password typed into the file that is in the secret store now is left
  // out of the file from here on.
  for (BackendEntry& e : next.Backends) {
    auto it = stored.find(e.ID);
    if (it == stored.end() || e.Password != it->second) continue;
    e.PasswordFromFile = false;
    e.PasswordPending = false;
  }
  if (next == before) return {};
  auto written = next.writeJSON(storage_);
  if (!written) return written;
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
