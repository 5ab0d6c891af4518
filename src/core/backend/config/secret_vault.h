#pragma once

#include <string>
#include <string_view>

#include "backend/config/app_storage.h"
#include "backend/config/secure_store.h"
#include "base/error.h"

namespace nidora::backend::config {

class Keyring;

// A keyring exists but did not answer in time (base::Error::Is): the
// password is neither read nor written anywhere else.
inline constexpr std::string_view kKeyringNoAnswer = "config.keyring_no_answer";
// The keyring asked the user (its own prompt) and the prompt was dismissed.
inline constexpr std::string_view kKeyringDismissed = "config.keyring_dismissed";
// A keyring answered and refused (locked, access denied, an error of its own).
inline constexpr std::string_view kKeyringRefused = "config.keyring_refused";

// How many passwords this process has put into the encrypted files because
// there is no keyring (for the window to say so, in the user's language).
int PasswordsPutInFiles();

// Where server passwords live: the system keyring when there is one, the
// encrypted files of SecureStore only where there is none. A keyring that is
// there but refuses or does not answer is an error: the password never goes
// to a file behind the user's back. A password still found in a file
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
