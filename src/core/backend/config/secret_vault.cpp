/*
 * Stores, reads and deletes secrets, asking the system keyring first and the encrypted files
 * second. The outcome of a keyring call picks the path: Unavailable, like a null keyring pointer,
 * leads to the files, while a refusal, a timeout or a dismissed prompt on a direct read or write
 * comes back as a tagged error. A read that finds nothing in the keyring turns to the files and
 * moves what it finds there.
 */
#include "backend/config/secret_vault.h"

#include <atomic>

#include "backend/config/keyring.h"
#include "base/diag.h"

namespace nidora::backend::config {

using base::Fail;
using base::Result;
using Outcome = Keyring::Outcome;

namespace {
std::atomic<int> gPasswordsPutInFiles{0};

// The default also takes Unavailable, which can arrive here when the write that moves an old
// password finds no keyring.
base::Error keyringError(const Keyring::Answer& a) {
  const std::string why = a.error.empty() ? std::string("errore sconosciuto") : a.error;
  const std::string message = "portachiavi di sistema: " + why;
  switch (a.outcome) {
    case Outcome::NoAnswer: return base::Error::Tagged(kKeyringNoAnswer, message);
    case Outcome::Dismissed: return base::Error::Tagged(kKeyringDismissed, message);
    default: return base::Error::Tagged(kKeyringRefused, message);
  }
}
}  // namespace

int PasswordsPutInFiles() { return gPasswordsPutInFiles.load(); }

SecretVault::SecretVault(AppStorage& storage) : keyring_(storage.SystemKeyring()), files_(storage) {}

Result<void> SecretVault::SetSecret(const std::string& name, const std::string& value) {
  if (keyring_ != nullptr) {
    const auto a = keyring_->Write(name, value);
    if (a.outcome == Outcome::Ok) {
      // An older copy in a file would otherwise outlive a changed password.
      files_.RemoveSecret(name);
      return {};
    }
    // Returns before the files are touched, so an older copy there stays as it was.
    if (a.outcome != Outcome::Unavailable) return Fail(keyringError(a));
    base::Diag("WARN: portachiavi di sistema non disponibile, password salvata nel file cifrato: " + name);
  }
  auto stored = files_.SetSecret(name, value);
  if (stored) ++gPasswordsPutInFiles;
  return stored;
}

Result<std::string> SecretVault::GetSecret(const std::string& name) {
  if (keyring_ == nullptr) return files_.GetSecret(name);
  const auto a = keyring_->Read(name);
  switch (a.outcome) {
    case Outcome::Ok:
      return a.value;
    case Outcome::Unavailable:
      return files_.GetSecret(name);
    case Outcome::Failed:
    case Outcome::NoAnswer:
    case Outcome::Dismissed:
      return Fail(keyringError(a));
    case Outcome::NotFound:
      break;
  }
  // Not in the keyring: a password kept by an earlier version in a file (or
  // in the preferences) moves into the keyring now.
  auto old = files_.GetSecret(name);
  // An empty value must not be moved: the keyring would then answer Ok for a password that does
  // not exist.
  if (!old || old->empty()) return old;
  // The file goes only once the keyring holds the copy. After a failed move the password is still
  // returned, and the next read tries again.
  if (const auto w = keyring_->Write(name, *old); w.outcome == Outcome::Ok) {
    files_.RemoveSecret(name);
    base::Diag("SecureStore: segreto spostato nel portachiavi di sistema: " + name);
  } else {
    base::Diag("SecureStore: spostamento nel portachiavi fallito per " + name + " : " + keyringError(w).Message());
  }
  return old;
}

void SecretVault::RemoveSecret(const std::string& name) {
  if (keyring_ != nullptr) (void)keyring_->Remove(name);
  files_.RemoveSecret(name);
}

}  // namespace nidora::backend::config
