#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "backend/config/app_storage.h"
#include "base/files.h"

namespace nidora::testing {

// The whole content of a file ("" when missing), and a file replaced by text.
inline std::string readFile(const std::string& path) {
  return base::ReadWholeFile(path).value().value_or("");
}
inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The README's example of a server added to config.json by hand, password
// included, pointed at `host` and `port`.
inline std::string ReadmeExampleConfig(const std::string& host = "192.168.1.10", int port = 8080) {
  return R"({
  "backends": [
    {
      "id": "domoticz_1",
      "name": "Casa",
      "type": "domoticz",
      "enabled": true,
      "is_active": true,
      "host": ")" + host + R"(",
      "port": )" + std::to_string(port) + R"(,
      "username": "admin",
      "password": "secret"
    }
  ]
})";
}

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("nidora-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Storage over a temporary folder with in-memory preferences.
class FakeStorage : public backend::config::AppStorage {
 public:
  explicit FakeStorage(std::string root, std::string uniqueID = "com.nidora.app")
      : root_(std::move(root)), id_(std::move(uniqueID)) {}
  std::string RootPath() const override { return root_; }
  std::string UniqueID() const override { return id_; }
  std::string GetPreference(const std::string& key) const override {
    auto it = prefs.find(key);
    return it == prefs.end() ? std::string() : it->second;
  }
  void SetPreference(const std::string& key, const std::string& value) override { prefs[key] = value; }
  void RemovePreference(const std::string& key) override { prefs.erase(key); }
  backend::config::Keyring* SystemKeyring() override { return keyring; }

  std::map<std::string, std::string> prefs;
  backend::config::Keyring* keyring = nullptr;  // none unless a test sets one

 private:
  std::string root_;
  std::string id_;
};

}  // namespace nidora::testing
