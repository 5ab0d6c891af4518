#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "backend/config/app_config.h"

namespace nidora::backend::config {

// The one owner of the configuration in a running program: loaded once at
// start, changed only through it, written to config.json (atomically, as
// AppConfig does) and announced to whoever listens (header, pages, the
// settings page). Any thread may call any operation, but those that write
// (the file with an fsync, the keyring) belong off the UI thread; listeners
// run on the calling thread, after the lock is released.
class ConfigStore {
 public:
  // Loads config.json once, without the passwords: the servers whose
  // password is in the secret store are PasswordPending until LoadSecrets.
  explicit ConfigStore(AppStorage& storage);

  // Reads the pending passwords from the secret store, and moves passwords
  // typed into config.json there, rewriting the file without them (a
  // password that cannot be stored stays in the file). Blocks while the
  // keyring answers: never on the UI thread. Returns, by server id, why a
  // password could not be read or moved; those stay pending, and a later
  // call tries them again.
  std::map<std::string, base::Error> LoadSecrets();
  // Entries set aside at load because their id repeated an earlier one's.
  const std::vector<LoadResult::Ignored>& Ignored() const { return ignored_; }

  // A copy of the configuration as it stands.
  AppConfig Current() const;
  // Why config.json could not be read at start, if it could not (the
  // defaults are then in force and nothing is written).
  std::optional<base::Error> LoadError() const;

  // Applies `change` and writes the file without touching passwords
  // (SaveGeneralSettings). On a write error the configuration stays as it
  // was and the error is returned; listeners hear only of changes made.
  base::Result<void> Update(const std::function<void(AppConfig&)>& change);
  // The same, storing the changed servers' passwords first (Save).
  base::Result<void> UpdateServers(const std::function<void(AppConfig&)>& change);

  // Removes a server: the file is written without it, then its stored
  // password is deleted. On a write error nothing changes.
  base::Result<void> RemoveServer(const std::string& id);

  using Listener = std::function<void(const AppConfig&)>;
  // Registers a listener for every change made from now on.
  void OnChanged(Listener listener);

 private:
  base::Result<void> apply(const std::function<void(AppConfig&)>& change, bool withPasswords);

  AppStorage& storage_;
  mutable std::mutex mu_;
  AppConfig config_;
  std::optional<base::Error> loadError_;
  std::vector<LoadResult::Ignored> ignored_;
  // Held by every change (and LoadSecrets) from the copy it starts from to
  // the record it leaves: changes never overwrite one another. `mu_` guards
  // only the record itself.
  std::mutex writeMu_;
  std::vector<std::shared_ptr<const Listener>> listeners_;
};

}  // namespace nidora::backend::config
