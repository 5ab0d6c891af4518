#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "backend/config/app_storage.h"
#include "base/error.h"

namespace nidora::backend::config {

// Server passwords, each in a file of its own next to config.json:
// nonce (12 bytes) ‖ AES-256-GCM ciphertext ‖ tag (16 bytes), mode 600. The key
// is SHA-256 of the application's unique ID followed by the build's fixed salt.
class SecureStore {
 public:
  explicit SecureStore(AppStorage& storage);

  // Encrypts `value` and replaces the secret's file (temporary file + rename).
  base::Result<void> SetSecret(const std::string& name, const std::string& value);
  // The stored value; empty when nothing is stored. A value found only in the
  // older preference store is moved into a file on the way.
  base::Result<std::string> GetSecret(const std::string& name);
  // Removes the file, the temporary files writes of it left behind and the
  // old preference.
  void RemoveSecret(const std::string& name);

  // Full path of the secret's file.
  std::string secretPath(const std::string& name) const;

  // For a name whose file name changed (see secretFileName): renames the
  // file an earlier version wrote under the old name, when there is one and
  // the new file does not exist yet. The caller makes sure that no other
  // secret's file has that old name.
  void AdoptLegacyFile(const std::string& name);

 private:
  base::Result<std::string> decrypt(const std::string& content) const;
  base::Result<std::string> migrateFromPreferences(const std::string& name);
  // Derived when a secret is read or written (OpenSSL is loaded then).
  base::Result<std::array<std::uint8_t, 32>> key() const;

  AppStorage& storage_;
};

SecureStore NewSecureStore(AppStorage& storage);

// "sec_" + name with ".", "/", "\", ":" and blanks turned into "_" + ".dat":
// the file name earlier versions used for every secret. Two names can give
// the same result ("backend.casa.1.password" and "backend.casa_1.password").
std::string sanitizeKey(const std::string& name);

// The file name of a secret. A server password whose id holds only letters,
// digits, "-" and "_" keeps its sanitizeKey name, so existing files still
// load; any other name has every byte outside letters, digits and "-"
// written as %XX. Such a name always holds "%" or no "_" at all, while the
// kept names always hold "_" and never "%": two names never share a file.
std::string secretFileName(const std::string& name);

// True when secretFileName keeps the sanitizeKey name for `name`.
bool keepsLegacyFileName(const std::string& name);

// The secret name of a server's password: "backend." + id + ".password".
std::string PasswordSecretName(const std::string& backendID);

}  // namespace nidora::backend::config
