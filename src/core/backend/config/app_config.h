#pragma once

#include <algorithm>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/config/app_storage.h"
#include "base/error.h"
#include "models/energy.h"

namespace nidora::backend::config {

using BackendType = std::string;

// What is read from the file is kept within these bounds, so that converting
// seconds to milliseconds can never overflow: a larger value is lowered to
// the bound, a negative one counts as 0 (the default).
inline constexpr std::int64_t kMaxRefreshIntervalSec = 3600;
inline constexpr std::int64_t kMaxTimeoutSec = 300;
inline constexpr std::string_view kBackendDomoticz = "domoticz";

// One configured server. The password lives in memory only; on disk it is in
// the secret store.
struct BackendEntry {
  std::string ID;
  std::string Name;
  BackendType Type;
  bool Enabled = false;
  bool IsActive = false;
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;
  bool SSL = false;
  bool SkipTLSVerify = false;
  std::int64_t Timeout = 0;  // seconds; 0 means 10
  // A second address of the same server, used from outside the home network
  // (empty host: none). In the file as the optional "remote" object.
  std::string RemoteHost = {};
  std::int64_t RemotePort = 0;
  bool RemoteSSL = false;
  bool RemoteSkipTLSVerify = false;
  // HTTPS: the certificate the user trusted for each address (SHA-256,
  // lower-case hex; in the file as "certificate_sha256"). Empty: the
  // system's authorities decide.
  std::string TrustedCertificate = {};
  std::string RemoteTrustedCertificate = {};
  // Plain HTTP: the user said the server accepts Basic authentication there,
  // so the password may be sent readable with every request. Off: the
  // server's own sign-in (a session cookie). In the file as
  // "basic_auth_over_http".
  bool BasicOverHTTP = false;
  // The password came from config.json itself (written there by hand) and not
  // from the secret store: it is moved there at start, or with the next save
  // of the servers, and until then every write of the file keeps it as it is
  // (the file is its only copy).
  bool PasswordFromFile = false;
  // Memory only: the password has not been read from the secret store yet
  // (that happens in the background after start, never on the UI thread).
  bool PasswordPending = false;
  // Members of the entry (and of its "remote" object) that this program does
  // not know, as JSON text: a newer version wrote them, and rewriting the
  // file keeps them.
  std::vector<std::pair<std::string, std::string>> Unknown = {};
  std::vector<std::pair<std::string, std::string>> RemoteUnknown = {};

  friend bool operator==(const BackendEntry&, const BackendEntry&) = default;
};

// Everything in config.json. Each consumer loads its own copy, changes it and
// writes the whole file back; nothing is cached.
struct AppConfig {
  std::vector<BackendEntry> Backends;
  std::int64_t RefreshIntervalSec = 0;
  std::string Theme;
  std::string Language;
  std::string CardSize;
  // The words that say a device's state: "italian" (the fixed ones, also
  // when empty) or "interface" (the interface language's).
  std::string StateWords;
  std::string LastUpdateCheckDate;
  std::optional<bool> UpdateCheckEnabled;
  // Each page's order of cards by page id ("name", "last_update", "kind";
  // the server's order when absent).
  std::map<std::string, std::string> PageSort;
  // Per server id: the devices whose changes made elsewhere raise a desktop
  // notification ("notify" in the file, ids in the order marked).
  std::map<std::string, std::vector<std::string>> Notify;
  // Per server id: the meters its energy page shows, as the user picked
  // them instead of the server's own choice ("energy" in the file: role →
  // device id; a role left out is none).
  std::map<std::string, models::EnergyMeters> Energy;
  // Top-level members this program does not know, as JSON text, kept when
  // the file is rewritten.
  std::vector<std::pair<std::string, std::string>> Unknown;
  // Entries whose id repeats an earlier entry's: not used (two servers never
  // share a password), and written back as they were (JSON text), after the
  // servers, so that they are set aside again at the next read. Each stays
  // only as long as the server whose id it repeats.
  struct IgnoredBackend {
    std::string ID;
    std::string JSON;
    friend bool operator==(const IgnoredBackend&, const IgnoredBackend&) = default;
  };
  std::vector<IgnoredBackend> IgnoredBackends;

  // Stores every non-empty password in the secret store, then writes the file.
  base::Result<void> Save(AppStorage& storage) const;
  // Writes the file and leaves the secret store alone, so that it never waits
  // for a keyring: no stored password goes into the file, and a password typed
  // into the file that is not stored yet (PasswordFromFile) is written back
  // as it was.
  base::Result<void> writeJSON(AppStorage& storage) const;
  base::Result<void> SaveGeneralSettings(AppStorage& storage) const { return writeJSON(storage); }

  void UpsertBackend(const BackendEntry& entry);
  // Removes the server `id` and the entries set aside because they repeat
  // its id: without it they would read back as that server, with the
  // password stored for it.
  void RemoveBackend(const std::string& id);
  void RemoveBackendSecure(const std::string& id, AppStorage& storage);
  void SetActive(const std::string& id);
  // The first entry flagged active, enabled or not.
  std::optional<BackendEntry> ActiveBackend() const;

  std::int64_t GetRefreshInterval() const {
    return RefreshIntervalSec > 0 ? std::min(RefreshIntervalSec, kMaxRefreshIntervalSec) : 5;
  }
  std::string GetTheme() const { return Theme.empty() ? "system" : Theme; }
  std::string GetLanguage() const { return Language.empty() ? "en" : Language; }
  int GetCardSizeDp() const { return CardSize == "large" ? 148 : 108; }
  bool StateWordsInInterfaceLanguage() const { return StateWords == "interface"; }
  bool IsUpdateCheckEnabled() const { return UpdateCheckEnabled.value_or(true); }
  void SetUpdateCheckEnabled(bool on) { UpdateCheckEnabled = on; }
  bool ShouldCheckForUpdateToday(std::string_view date) const { return LastUpdateCheckDate != date; }
  void MarkUpdateChecked(std::string_view date) { LastUpdateCheckDate = date; }
  void ResetUpdateCheckDate() { LastUpdateCheckDate.clear(); }

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// No servers, refresh 5 s, theme "system", language "en".
AppConfig DefaultConfig();

// A loaded configuration: always a record; `error` set when the file could
// not be read or parsed (the record is then the default one).
struct LoadResult {
  AppConfig config;
  std::optional<base::Error> error;
  // Entries not used because an earlier entry has the same id (kept in the
  // file as they are), for the user.
  struct Ignored {
    std::string ID;
    std::string Name;
  };
  std::vector<Ignored> ignored = {};
};

// Reads config.json without touching the secret store: entries whose
// password lives there are marked PasswordPending. A file read; no keyring.
LoadResult LoadFile(AppStorage& storage);

// What reading the passwords of `config` from the secret store found: the
// password of each server read, or why it could not be (by server id).
struct SecretsRead {
  std::map<std::string, std::string> passwords;
  std::map<std::string, base::Error> failures;
};
// Reads the pending passwords of `config`'s servers from the secret store
// (the keyring may take seconds: never on the UI thread). A password typed
// into the file is never overridden by a stored one.
SecretsRead ReadSecrets(const AppConfig& config, AppStorage& storage);

// Stores `entry`'s password in the secret store under its secret name (the
// keyring may take seconds, or ask the user: never on the UI thread, nor under
// a lock other writers of the file wait for). Writes of secrets take turns.
base::Result<void> StorePassword(const BackendEntry& entry, AppStorage& storage);

// Reads config.json and restores the passwords from the secret store.
// Only a missing file gives the defaults without error. When the file exists
// but cannot be opened, read or parsed, the defaults come back with the
// error, a diagnostic line is written once, and every later write of the
// file in this process is refused with an error, so the user's file is never
// replaced by defaults.
LoadResult Load(AppStorage& storage);

// The reason writes of this storage's config.json are refused, if they are.
std::optional<base::Error> WriteBlockedReason(const AppStorage& storage);
// Lets writes through again (tests; a later "start over" in the settings).
void ForgetReadFailure(const AppStorage& storage);

// Path of config.json in the storage folder.
std::string ConfigPath(const AppStorage& storage);

// The file's JSON text (indent 2, no final newline). Stored passwords are
// never written; only a password typed into the file and not stored yet is
// written back. It reads back (ParseConfig) to the same configuration; an
// entry set aside whose server is no longer in the list is left out, as it
// would read back as a server.
std::string EncodeConfig(const AppConfig& config);
// Parses the file's JSON text: keys match without regard to case, unknown
// members are kept aside as they are (and written back), a member of the
// wrong kind fails the whole parse; a repeated member replaces the earlier
// one. An entry whose id repeats an earlier one's is set aside too and, when
// `ignored` is given, reported there.
base::Result<AppConfig> ParseConfig(std::string_view json,
                                    std::vector<LoadResult::Ignored>* ignored = nullptr);

}  // namespace nidora::backend::config
