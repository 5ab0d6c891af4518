#pragma once

#include <QSettings>
#include <QString>
#include <memory>

#include "backend/config/app_storage.h"
#include "backend/config/keyring.h"

namespace nidora::app {

// The toolkit's per-application storage: on Linux the folder
// $XDG_DATA_HOME/<app id> (by default ~/.local/share/com.nidora.app), created
// when missing; the preferences are an INI file in the same folder.
class QtAppStorage final : public backend::config::AppStorage {
 public:
  explicit QtAppStorage(QString appID);

  std::string RootPath() const override { return root_; }
  std::string UniqueID() const override { return id_; }
  std::string GetPreference(const std::string& key) const override;
  void SetPreference(const std::string& key, const std::string& value) override;
  void RemovePreference(const std::string& key) override;
  backend::config::Keyring* SystemKeyring() override { return keyring_.get(); }

 private:
  std::string root_;
  std::string id_;
  std::unique_ptr<QSettings> prefs_;
  std::unique_ptr<backend::config::Keyring> keyring_;
};

}  // namespace nidora::app
