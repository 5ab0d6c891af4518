/*
 * Keeps each secret encrypted in its own file, with the file name derived from the secret's name
 * and the key derived afresh for each operation. A read tries the file first and, only when there
 * is none, the old preference, which goes through the same decryption and is rewritten with
 * SetSecret before it is dropped. Reads do not look under a file's older name, so AdoptLegacyFile
 * has to run before them where that name changed.
 */
#include "backend/config/secure_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/base64.h"
#include "base/diag.h"
#include "base/files.h"
#include "crypto/crypto.h"
#include "nidora/build_config.h"

namespace nidora::backend::config {

using base::Error;
using base::Fail;
using base::Result;

namespace {
constexpr char kPreferencePrefix[] = "secure.";
// sizeof counts the literal's terminating null, hence the subtraction.
static_assert(sizeof(build::kSecretSalt) - 1 == 16, "the secret salt must be 16 characters");
}  // namespace

std::string sanitizeKey(const std::string& name) {
  std::string out = "sec_";
  // The eight extra characters are "sec_" and ".dat", four each.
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

bool keepsLegacyFileName(const std::string& name) {
  constexpr std::string_view prefix = "backend.";
  constexpr std::string_view suffix = ".password";
  // The prefix has 8 characters and the suffix 9, so a name needs at least 18 to hold an id.
  // Without the length test "backend.password" (16) would pass both other tests by sharing its
  // dot, and the length given to substr below would wrap around.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view id = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string secretFileName(const std::string& name) {
  if (keepsLegacyFileName(name)) return sanitizeKey(name);
  static const char* hex = "0123456789ABCDEF";
  std::string out = "sec_";
  // The byte must be unsigned: a negative char would index outside `hex`.
  // "backend.casa.1.password" becomes "sec_backend%2Ecasa%2E1%2Epassword.dat", and "_" itself is
  // written as %5F.
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  out += ".dat";
  return out;
}

std::string PasswordSecretName(const std::string& backendID) { return "backend." + backendID + ".password"; }

SecureStore::SecureStore(AppStorage& storage) : storage_(storage) {}

// The key is stored nowhere, so a change of the unique ID or of the salt leaves existing secrets
// undecryptable.
Result<std::array<std::uint8_t, 32>> SecureStore::key() const {
  return crypto::Sha256(storage_.UniqueID() + build::kSecretSalt);
}

SecureStore NewSecureStore(AppStorage& storage) { return SecureStore(storage); }

std::string SecureStore::secretPath(const std::string& name) const {
  return base::JoinPath(storage_.RootPath(), secretFileName(name));
}

void SecureStore::AdoptLegacyFile(const std::string& name) {
  if (keepsLegacyFileName(name)) return;
  const std::string legacy = base::JoinPath(storage_.RootPath(), sanitizeKey(name));
  const std::string current = secretPath(name);
  // The new file wins when both exist, because rename would replace it with the older secret.
  if (::access(current.c_str(), F_OK) == 0 || ::access(legacy.c_str(), F_OK) != 0) return;
  if (::rename(legacy.c_str(), current.c_str()) == 0)
    base::Diag("SecureStore: segreto rinominato: " + sanitizeKey(name) + " → " + secretFileName(name));
}

Result<void> SecureStore::SetSecret(const std::string& name, const std::string& value) {
  // All secrets share one key, and GCM must not use a nonce twice under the same key, so each
  // write draws a new one.
  std::uint8_t nonce[crypto::kGcmNonceSize];
  if (auto r = crypto::RandomBytes(nonce, sizeof nonce); !r) return Fail(r.error());
  auto key = this->key();
  if (!key) return Fail(key.error());
  auto sealed = crypto::SealAesGcm(*key, nonce, value);
  if (!sealed) return Fail(sealed.error());
  // The nonce goes in front because decrypt takes it from there. An 8-byte password gives a file
  // of 12 + 8 + 16 = 36 bytes.
  std::string content(reinterpret_cast<const char*>(nonce), sizeof nonce);
  content.append(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  return base::WriteFileAtomic(secretPath(name), content, 0600);
}

Result<std::string> SecureStore::GetSecret(const std::string& name) {
  auto content = base::ReadWholeFile(secretPath(name));
  if (!content) return Fail(content.error());
  // A file that cannot be read has already returned an error; only a missing one leads to the
  // preference. An empty file counts as no secret and leaves the preference unread.
  if (!content->has_value()) return migrateFromPreferences(name);
  if ((*content)->empty()) return std::string();
  return decrypt(**content);
}

Result<std::string> SecureStore::decrypt(const std::string& content) const {
  // Keeps the subtraction below from wrapping: 5 bytes minus a 12-byte nonce would become a huge
  // length.
  if (content.size() < crypto::kGcmNonceSize) return Fail("dati cifrati corrotti o incompleti");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  auto key = this->key();
  if (!key) return Fail(key.error());
  return crypto::OpenAesGcm(*key, bytes, bytes + crypto::kGcmNonceSize, content.size() - crypto::kGcmNonceSize);
}

Result<std::string> SecureStore::migrateFromPreferences(const std::string& name) {
  const std::string prefKey = kPreferencePrefix + name;
  const std::string encoded = storage_.GetPreference(prefKey);
  if (encoded.empty()) return std::string();
  // A value that does not decode or decrypt is kept as it is: it may be
  // the only copy of the password (another build's key, a damaged file that
  // can still be recovered), and deleting it would lose it for good.
  auto raw = base::Base64DecodeStd(encoded);
  if (!raw) {
    base::Diag("WARN: password salvata nelle preferenze non leggibile, conservata: " + name);
    return Fail(Error("password salvata nelle preferenze non leggibile (Base64 non valido)"));
  }
  auto plain = decrypt(*raw);
  if (!plain) {
    base::Diag("WARN: password salvata nelle preferenze non decifrabile, conservata: " + name);
    return Fail(Error::WithPrefix("password salvata nelle preferenze non decifrabile: ", plain.error()));
  }
  // The preference is dropped only after the file is written. If that write fails, the password is
  // still returned, and the next read finds no file and migrates again.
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
  base::RemoveLeftoverTemporaries(path);
  // A preference left behind would bring the secret back: the next GetSecret, finding no file,
  // would migrate it into a new one.
  storage_.RemovePreference(kPreferencePrefix + name);
}

}  // namespace nidora::backend::config
