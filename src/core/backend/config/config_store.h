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
  // keyring answers, or asks the user: never on the UI thread. Other changes
  // meanwhile are written at once. Returns, by server id, why a password
  // could not be read or moved; those stay pending, and a later call tries
  // them again.
  std::map<std::string, base::Error> LoadSecrets();
  // Entries set aside at load because their id repeated an earlier one's.
  const std::vector<LoadResult::Ignored>& Ignored() const { return ignored_; }

  // A copy of the configuration as it stands.
  AppConfig Current() const;
  // Where config.json is.
  std::string Path() const { return ConfigPath(storage_); }
  // Why config.json could not be read at start, if it could not (the
  // defaults are then in force and nothing is written).
  std::optional<base::Error> LoadError() const;

  // Applies `change` and writes the file without touching the secret store
  // (SaveGeneralSettings): it never waits for the keyring, and a password
  // typed into the file and not stored yet stays in it. On a write error the
  // configuration stays as it was and the error is returned; listeners hear
  // only of changes made.
  base::Result<void> Update(const std::function<void(AppConfig&)>& change);
  // The same, storing first the passwords of the servers the change adds or
  // alters (and moving other passwords typed into the file, where the keyring
  // takes them). Blocks while the keyring answers or asks the user, without
  // holding up other changes; `change` may run more than once, and is applied
  // to the configuration as it stands once the passwords are stored. When a
  // password of a changed server cannot be stored, nothing is written.
  base::Result<void> UpdateServers(const std::function<void(AppConfig&)>& change);

  // Removes a server: the file is written without it, then its stored
  // password is deleted. On a write error nothing changes.
  base::Result<void> RemoveServer(const std::string& id);

  using Listener = std::function<void(const AppConfig&)>;
  // Registers a listener for every change made from now on.
  void OnChanged(Listener listener);

 private:
  // Applies `change` and writes the file; `stored` holds the passwords just
  // put into the secret store, by server id.
  base::Result<void> apply(const std::function<void(AppConfig&)>& change,
                           const std::map<std::string, std::string>& stored);

  AppStorage& storage_;
  mutable std::mutex mu_;
  AppConfig config_;
  std::optional<base::Error> loadError_;
  std::vector<LoadResult::Ignored> ignored_;
  // Held by every change (and LoadSecrets) from the copy it starts from to
  // the record it leaves: changes never overwrite one another. Never held
  // while the keyring is asked. `mu_` guards only the record itself.
  std::mutex writeMu_;
  std::vector<std::shared_ptr<const Listener>> listeners_;
};

}  // namespace nidora::backend::config
