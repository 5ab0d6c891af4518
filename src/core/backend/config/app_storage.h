#pragma once

#include <string>

namespace nidora::backend::config {

class Keyring;

// What the configuration and the secret store need from the toolkit: the
// per-application storage folder, the preferences and the application's
// unique ID. The application implements it with Qt; tests pass fakes.
class AppStorage {
 public:
  virtual ~AppStorage() = default;

  // Folder that holds config.json and the secret files; exists.
  virtual std::string RootPath() const = 0;
  // The application's unique ID ("com.nidora.app").
  virtual std::string UniqueID() const = 0;

  // Preferences: text values by key; a missing key reads as empty.
  virtual std::string GetPreference(const std::string& key) const = 0;
  virtual void SetPreference(const std::string& key, const std::string& value) = 0;
  virtual void RemovePreference(const std::string& key) = 0;

  // The system keyring that holds server passwords; null where the platform
  // has none (the encrypted files are then the only store).
  virtual Keyring* SystemKeyring() { return nullptr; }
};

}  // namespace nidora::backend::config
