#pragma once

#include <string>

#include "backend/config/app_storage.h"
#include "backend/config/secure_store.h"
#include "base/error.h"

namespace nidora::backend::config {

class Keyring;

// Where server passwords live: the system keyring when one answers, the
// encrypted files of SecureStore otherwise. A password still found in a file
// (or in the older preference store) while a keyring answers is moved into
// the keyring on first read and its file removed. Cheap to create; callers
// make one when they need it and serialise writes of one secret (the
// configuration's lock does).
class SecretVault {
 public:
  explicit SecretVault(AppStorage& storage);

  base::Result<void> SetSecret(const std::string& name, const std::string& value);
  // The stored value; empty when nothing is stored anywhere.
  base::Result<std::string> GetSecret(const std::string& name);
  // Removes the secret from the keyring and every file and preference.
  void RemoveSecret(const std::string& name);

  SecureStore& Files() { return files_; }

 private:
  Keyring* keyring_;
  SecureStore files_;
};

}  // namespace nidora::backend::config
