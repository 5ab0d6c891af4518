/*
 * Keeps each secret in a file of its own, sealed with AES-GCM under a key derived from the
 * storage's unique id and a built-in salt. GetSecret reads that file and, when there is none,
 * falls back to a preference entry, which it decrypts with the same key and moves into a file. The
 * content is the nonce followed by the sealed data, a layout on which SetSecret and decrypt must
 * agree.
 */
#include "backend/config/secure_store.h"

#include "base/base64.h"
#include "base/diag.h"
#include "base/files.h"
#include "crypto/crypto.h"
#include "nidora/build_config.h"

namespace nidora::backend::config {

using base::Fail;
using base::Result;

namespace {
constexpr char kPreferencePrefix[] = "secure.";
// sizeof counts the terminating zero as well, hence the minus one.
static_assert(sizeof(build::kSecretSalt) - 1 == 16, "the secret salt must be 16 characters");
}  // namespace

// The name "backend.casa 1.password" becomes "sec_backend_casa_1_password.dat".
std::string sanitizeKey(const std::string& name) {
  std::string out = "sec_";
  out.reserve(name.size() + 8);
  for (char c : name) {
    switch (c) {
      case '.':
      case '/':
      case '\\':
      case ':':
      case ' ':
        out.push_back('_');
        break;
      default:
        out.push_back(c);
    }
  }
  out += ".dat";
  return out;
}

std::string PasswordSecretName(const std::string& backendID) { return "backend." + backendID + ".password"; }

// Another unique id or salt gives another key, and secrets stored before can then no longer be
// opened.
SecureStore::SecureStore(AppStorage& storage)
    : storage_(storage), key_(crypto::Sha256(storage.UniqueID() + build::kSecretSalt)) {}

SecureStore NewSecureStore(AppStorage& storage) { return SecureStore(storage); }

std::string SecureStore::secretPath(const std::string& name) const {
  return base::JoinPath(storage_.RootPath(), sanitizeKey(name));
}

Result<void> SecureStore::SetSecret(const std::string& name, const std::string& value) {
  // Drawn anew for every write, because AES-GCM must not use a nonce twice under one key.
  std::uint8_t nonce[crypto::kGcmNonceSize];
  if (auto r = crypto::RandomBytes(nonce, sizeof nonce); !r) return Fail(r.error());
  auto sealed = crypto::SealAesGcm(key_, nonce, value);
  if (!sealed) return Fail(sealed.error());
  std::string content(reinterpret_cast<const char*>(nonce), sizeof nonce);
  content.append(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  return base::WriteFileAtomic(secretPath(name), content, 0600);
}

Result<std::string> SecureStore::GetSecret(const std::string& name) {
  auto content = base::ReadWholeFile(secretPath(name));
  if (!content) return Fail(content.error());
  if (!content->has_value()) return migrateFromPreferences(name);
  // An empty file counts as no secret, not as damaged data.
  if ((*content)->empty()) return std::string();
  return decrypt(**content);
}

Result<std::string> SecureStore::decrypt(const std::string& content) const {
  // Without this test the subtraction below would wrap around to a huge length.
  if (content.size() < crypto::kGcmNonceSize) return Fail("dati cifrati corrotti o incompleti");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  return crypto::OpenAesGcm(key_, bytes, bytes + crypto::kGcmNonceSize, content.size() - crypto::kGcmNonceSize);
}

Result<std::string> SecureStore::migrateFromPreferences(const std::string& name) {
  const std::string prefKey = kPreferencePrefix + name;
  const std::string encoded = storage_.GetPreference(prefKey);
  if (encoded.empty()) return std::string();
  auto raw = base::Base64DecodeStd(encoded);
  // An entry that cannot be decoded or decrypted is dropped and counts as no secret.
  if (!raw) {
    storage_.RemovePreference(prefKey);
    return std::string();
  }
  auto plain = decrypt(*raw);
  if (!plain) {
    storage_.RemovePreference(prefKey);
    return std::string();
  }
  // The preference goes only once the file is written. If that fails it stays for the next
  // attempt, and the caller gets the password either way.
  if (auto w = SetSecret(name, *plain); !w) {
    base::Diag("SecureStore: migrazione fallita per " + name + " : " + w.error().Message());
  } else {
    storage_.RemovePreference(prefKey);
    base::Diag("SecureStore: migrato segreto su file: " + name);
  }
  return plain;
}

void SecureStore::RemoveSecret(const std::string& name) {
  const std::string path = secretPath(name);
  (void)base::RemoveFile(path);
  (void)base::RemoveFile(path + ".tmp");
  // Left behind, this entry would bring the secret back at the next GetSecret.
  storage_.RemovePreference(kPreferencePrefix + name);
}

}  // namespace nidora::backend::config
