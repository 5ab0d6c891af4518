#include "backend/config/app_config.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "backend/config/secret_vault.h"
#include "backend/config/secure_store.h"
#include "base/diag.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_writer.h"

namespace nidora::backend::config {

using base::Error;
using base::Fail;
using base::Result;

namespace {

// Every read and write of config.json happens under this lock, so a read
// never meets a half-written file and two writes never interleave.
std::mutex& configMutex() {
  // Not recursive: failedLoad, writeRefusal and writeLocked expect the caller to hold it and do
  // not lock, and Load leaves the locking to LoadFile and ReadSecrets.
  static std::mutex m;
  return m;
}

// Reads and writes of the secret store take turns under this one (an old
// secret's file moving into the keyring, two writes of one secret). Never
// held with configMutex() taken first: a keyring that is slow, or asking the
// user, never holds up a write of the file.
std::mutex& secretsMutex() {
  static std::mutex m;
  return m;
}

// The roles of a server's energy meters in the file, and where each goes.
constexpr std::pair<std::string_view, std::string models::EnergyMeters::*> kEnergyRoles[] = {
    {"grid", &models::EnergyMeters::Grid},       {"solar", &models::EnergyMeters::Solar},
    {"battery", &models::EnergyMeters::Battery}, {"battery_charge", &models::EnergyMeters::BatteryCharge},
    {"gas", &models::EnergyMeters::Gas},         {"water", &models::EnergyMeters::Water},
    {"outside", &models::EnergyMeters::Outside},
};

// ---------------------------------------------------------------- writing

using base::json::ObjectWriter;

void writeEntry(std::string& out, const BackendEntry& e, int depth) {
  ObjectWriter w(out, depth);
  w.str("id", e.ID);
  w.str("name", e.Name);
  w.str("type", e.Type);
  w.boolean("enabled", e.Enabled);
  w.boolean("is_active", e.IsActive);
  if (!e.Host.empty()) w.str("host", e.Host);
  if (e.Port != 0) w.num("port", e.Port);
  if (!e.Username.empty()) w.str("username", e.Username);
  // A stored password is never written; one typed into the file stays there
  // until it is stored.
  if (e.PasswordFromFile && !e.Password.empty()) w.str("password", e.Password);
  if (e.SSL) w.boolean("ssl", true);
  if (e.SkipTLSVerify) w.boolean("skip_tls_verify", true);
  if (!e.TrustedCertificate.empty()) w.str("certificate_sha256", e.TrustedCertificate);
  if (e.Timeout != 0) w.num("timeout", e.Timeout);
  if (e.BasicOverHTTP) w.boolean("basic_auth_over_http", true);
  // Whatever the remote address holds, a host or not, is written: what is
  // read back is what was read.
  if (!e.RemoteHost.empty() || e.RemotePort != 0 || e.RemoteSSL || e.RemoteSkipTLSVerify ||
      !e.RemoteTrustedCertificate.empty() || !e.RemoteUnknown.empty()) {
    w.key("remote");
    ObjectWriter r(out, depth + 1);
    if (!e.RemoteHost.empty()) r.str("host", e.RemoteHost);
    if (e.RemotePort != 0) r.num("port", e.RemotePort);
    if (e.RemoteSSL) r.boolean("ssl", true);
    if (e.RemoteSkipTLSVerify) r.boolean("skip_tls_verify", true);
    if (!e.RemoteTrustedCertificate.empty()) r.str("certificate_sha256", e.RemoteTrustedCertificate);
    for (const auto& [k, json] : e.RemoteUnknown) r.raw(k, json);
    r.close();
  }
  for (const auto& [k, json] : e.Unknown) w.raw(k, json);
  w.close();
}

// ---------------------------------------------------------------- reading

namespace dom = simdjson::dom;
using base::json::KeyIs;
using base::json::KindError;
using base::json::ReadBool;
using base::json::ReadInt;
using base::json::ReadString;

// The optional "remote" object of an entry (older versions ignore it). A
// repeated one replaces the earlier one.
Result<void> readRemote(dom::element v, BackendEntry& e) {
  e.RemoteHost.clear();
  e.RemotePort = 0;
  e.RemoteSSL = e.RemoteSkipTLSVerify = false;
  e.RemoteTrustedCertificate.clear();
  e.RemoteUnknown.clear();
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(KindError(v, "remote", "object"));
  const dom::object obj = v.get_object().value_unsafe();
  for (auto field : obj) {
    const std::string_view k = field.key;
    Result<void> r;
    if (KeyIs(k, "host")) r = ReadString(field.value, "host", e.RemoteHost);
    else if (KeyIs(k, "port")) r = ReadInt(field.value, "port", e.RemotePort);
    else if (KeyIs(k, "ssl")) r = ReadBool(field.value, "ssl", e.RemoteSSL);
    else if (KeyIs(k, "skip_tls_verify")) r = ReadBool(field.value, "skip_tls_verify", e.RemoteSkipTLSVerify);
    else if (KeyIs(k, "certificate_sha256")) r = ReadString(field.value, "certificate_sha256", e.RemoteTrustedCertificate);
    else if (!KeyIs(k, "password")) e.RemoteUnknown.emplace_back(std::string(k), simdjson::minify(field.value));
    if (!r) return r;
  }
  return {};
}

Result<BackendEntry> readEntry(dom::element v) {
  BackendEntry e;
  if (v.is_null()) return e;
  if (!v.is_object()) return Fail(KindError(v, "backends", "object"));
  const dom::object obj = v.get_object().value_unsafe();
  for (auto field : obj) {
    const std::string_view k = field.key;
    const dom::element val = field.value;
    Result<void> r;
    // The password has a branch of its own, so it lands in e.Password and not among the raw
    // members in Unknown, which are written back as they are.
    if (KeyIs(k, "id")) r = ReadString(val, "id", e.ID);
    else if (KeyIs(k, "name")) r = ReadString(val, "name", e.Name);
    else if (KeyIs(k, "type")) r = ReadString(val, "type", e.Type);
    else if (KeyIs(k, "enabled")) r = ReadBool(val, "enabled", e.Enabled);
    else if (KeyIs(k, "is_active")) r = ReadBool(val, "is_active", e.IsActive);
    else if (KeyIs(k, "host")) r = ReadString(val, "host", e.Host);
    else if (KeyIs(k, "port")) r = ReadInt(val, "port", e.Port);
    else if (KeyIs(k, "username")) r = ReadString(val, "username", e.Username);
    else if (KeyIs(k, "password")) r = ReadString(val, "password", e.Password);
    else if (KeyIs(k, "ssl")) r = ReadBool(val, "ssl", e.SSL);
    else if (KeyIs(k, "skip_tls_verify")) r = ReadBool(val, "skip_tls_verify", e.SkipTLSVerify);
    else if (KeyIs(k, "certificate_sha256")) r = ReadString(val, "certificate_sha256", e.TrustedCertificate);
    else if (KeyIs(k, "timeout")) r = ReadInt(val, "timeout", e.Timeout);
    else if (KeyIs(k, "basic_auth_over_http")) r = ReadBool(val, "basic_auth_over_http", e.BasicOverHTTP);
    else if (KeyIs(k, "remote")) r = readRemote(val, e);
    else e.Unknown.emplace_back(std::string(k), simdjson::minify(val));
    // One unreadable member fails the entry and with it the whole parse, after which LoadFile
    // blocks writes instead of dropping the entry.
    if (!r) return Fail(r.error());
  }
  // Remembers that the password was typed into the file. ReadSecrets then leaves the vault's copy
  // alone, and writeLocked moves the typed one into the vault before the file is written without
  // it.
  e.PasswordFromFile = !e.Password.empty();
  // A value out of range is pulled in rather than refused: -5 becomes 0, and anything above
  // kMaxTimeoutSec becomes that limit.
  e.Timeout = std::clamp<std::int64_t>(e.Timeout, 0, kMaxTimeoutSec);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- public

AppConfig DefaultConfig() {
  // Returned when there is no file or it cannot be used. ParseConfig begins with a plain
  // AppConfig, so these values do not fill gaps in an existing file.
  AppConfig c;
  c.RefreshIntervalSec = 5;
  c.Theme = "system";
  c.Language = "en";
  return c;
}

std::string ConfigPath(const AppStorage& storage) { return base::JoinPath(storage.RootPath(), "config.json"); }

std::string EncodeConfig(const AppConfig& c) {
  std::string out;
  out.reserve(256 + 256 * c.Backends.size());
  ObjectWriter w(out, 0);
  w.key("backends");
  if (c.Backends.empty()) {
    // No server: nothing for an entry set aside to repeat either.
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < c.Backends.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      w.indent(2);
      writeEntry(out, c.Backends[i], 2);
    }
    // After every server, so that each is set aside again when read; one
    // whose server is gone would be read as that server.
    for (const auto& ignored : c.IgnoredBackends) {
      const bool repeats = std::any_of(c.Backends.begin(), c.Backends.end(),
                                       [&](const BackendEntry& b) { return b.ID == ignored.ID; });
      if (!repeats) continue;
      out += ",\n";
      w.indent(2);
      out += ignored.JSON;
    }
    out.push_back('\n');
    w.indent(1);
    out.push_back(']');
  }
  if (c.RefreshIntervalSec != 0) w.num("refresh_interval_sec", c.RefreshIntervalSec);
  if (!c.Theme.empty()) w.str("theme", c.Theme);
  if (!c.Language.empty()) w.str("language", c.Language);
  if (!c.CardSize.empty()) w.str("card_size", c.CardSize);
  if (!c.StateWords.empty()) w.str("state_words", c.StateWords);
  if (!c.LastUpdateCheckDate.empty()) w.str("last_update_check_date", c.LastUpdateCheckDate);
  if (c.UpdateCheckEnabled) w.boolean("update_check_enabled", *c.UpdateCheckEnabled);
  if (!c.PageSort.empty()) {
    w.key("page_sort");
    ObjectWriter sort(out, 1);
    for (const auto& [page, order] : c.PageSort) sort.str(page, order);
    sort.close();
  }
  if (!c.Notify.empty()) {
    w.key("notify");
    ObjectWriter servers(out, 1);
    for (const auto& [server, ids] : c.Notify) {
      std::string list = "[";
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) list += ", ";
        base::json::AppendString(list, ids[i]);
      }
      list += "]";
      servers.raw(server, list);
    }
    servers.close();
  }
  if (!c.Energy.empty()) {
    w.key("energy");
    ObjectWriter servers(out, 1);
    for (const auto& [server, meters] : c.Energy) {
      servers.key(server);
      ObjectWriter roles(out, 2);
      for (const auto& [role, member] : kEnergyRoles)
        if (!(meters.*member).empty()) roles.str(role, meters.*member);
      roles.close();
    }
    servers.close();
  }
  for (const auto& [k, json] : c.Unknown) w.raw(k, json);
  w.close();
  return out;
}

Result<AppConfig> ParseConfig(std::string_view json, std::vector<LoadResult::Ignored>* ignored) {
  base::json::ParserLease parser;
  auto parsed = base::json::Parse(*parser, json);
  if (!parsed) return Fail(parsed.error());
  const dom::element root = *parsed;
  AppConfig c;
  const std::size_t reportedBefore = ignored ? ignored->size() : 0;
  if (root.is_null()) return c;
  if (!root.is_object()) return Fail(KindError(root, "", "object"));
  const dom::object obj = root.get_object().value_unsafe();
  for (auto field : obj) {
    const std::string_view k = field.key;
    const dom::element val = field.value;
    Result<void> r;
    if (KeyIs(k, "backends")) {
      // A repeated list (in any letter case) replaces the earlier one, and
      // so do the entries it set aside.
      c.Backends.clear();
      c.IgnoredBackends.clear();
      if (ignored) ignored->resize(reportedBefore);
      if (val.is_null()) continue;
      if (!val.is_array()) return Fail(KindError(val, "backends", "array"));
      const dom::array items = val.get_array().value_unsafe();
      for (dom::element item : items) {
        auto e = readEntry(item);
        if (!e) return Fail(e.error());
        // Two entries with one id would share one stored password: the
        // first is used, a later one is kept in the file untouched.
        const bool repeated = std::any_of(c.Backends.begin(), c.Backends.end(),
                                          [&](const BackendEntry& b) { return b.ID == e->ID; });
        if (repeated) {
          c.IgnoredBackends.push_back({e->ID, simdjson::minify(item)});
          if (ignored) ignored->push_back({e->ID, e->Name});
          continue;
        }
        c.Backends.push_back(std::move(*e));
      }
    } else if (KeyIs(k, "refresh_interval_sec")) {
      r = ReadInt(val, "refresh_interval_sec", c.RefreshIntervalSec);
    } else if (KeyIs(k, "theme")) {
      r = ReadString(val, "theme", c.Theme);
    } else if (KeyIs(k, "language")) {
      r = ReadString(val, "language", c.Language);
    } else if (KeyIs(k, "card_size")) {
      r = ReadString(val, "card_size", c.CardSize);
    } else if (KeyIs(k, "state_words")) {
      r = ReadString(val, "state_words", c.StateWords);
    } else if (KeyIs(k, "last_update_check_date")) {
      r = ReadString(val, "last_update_check_date", c.LastUpdateCheckDate);
    } else if (KeyIs(k, "update_check_enabled")) {
      if (val.is_null()) {
        c.UpdateCheckEnabled.reset();
      } else {
        bool b = false;
        r = ReadBool(val, "update_check_enabled", b);
        if (r) c.UpdateCheckEnabled = b;
      }
    } else if (KeyIs(k, "page_sort")) {
      c.PageSort.clear();
      if (val.is_null()) continue;
      if (!val.is_object()) return Fail(KindError(val, "page_sort", "object"));
      const dom::object pages = val.get_object().value_unsafe();
      for (auto entry : pages) {
        std::string order;
        // A page's order that cannot be read is the server's order.
        if (ReadString(entry.value, "page_sort", order) && !order.empty())
          c.PageSort[std::string(entry.key)] = std::move(order);
      }
    } else if (KeyIs(k, "notify")) {
      c.Notify.clear();
      if (val.is_null()) continue;
      if (!val.is_object()) return Fail(KindError(val, "notify", "object"));
      const dom::object servers = val.get_object().value_unsafe();
      for (auto entry : servers) {
        // A server's marks that cannot be read are no marks; the rest stay.
        if (!entry.value.is_array()) continue;
        std::vector<std::string> ids;
        const dom::array list = entry.value.get_array().value_unsafe();
        for (dom::element id : list) {
          std::string text;
          if (id.is_string() && ReadString(id, "notify", text) && !text.empty() &&
              std::find(ids.begin(), ids.end(), text) == ids.end())
            ids.push_back(std::move(text));
        }
        if (!ids.empty()) c.Notify[std::string(entry.key)] = std::move(ids);
      }
    } else if (KeyIs(k, "energy")) {
      c.Energy.clear();
      if (val.is_null()) continue;
      if (!val.is_object()) return Fail(KindError(val, "energy", "object"));
      const dom::object servers = val.get_object().value_unsafe();
      for (auto entry : servers) {
        // A server's pick that cannot be read is no pick: the server's own
        // choice again; the other servers' stay.
        if (!entry.value.is_object()) continue;
        models::EnergyMeters meters;
        const dom::object roles = entry.value.get_object().value_unsafe();
        for (auto role : roles) {
          std::string id;
          if (!role.value.is_string() || !ReadString(role.value, "energy", id)) continue;
          for (const auto& [name, member] : kEnergyRoles)
            if (KeyIs(role.key, name)) meters.*member = id;
        }
        c.Energy[std::string(entry.key)] = std::move(meters);
      }
    } else if (!KeyIs(k, "password")) {
      // A password never goes back into the file, wherever it was typed.
      c.Unknown.emplace_back(std::string(k), simdjson::minify(val));
    }
    if (!r) return Fail(r.error());
  }
  c.RefreshIntervalSec = std::clamp<std::int64_t>(c.RefreshIntervalSec, 0, kMaxRefreshIntervalSec);
  return c;
}

namespace {

// config.json files that exist but could not be read in this process, with
// the reason; guarded by configMutex().
std::map<std::string, Error>& readFailures() {
  // Keyed by the full path, so a broken file under one storage root does not block writes under
  // another.
  static std::map<std::string, Error> m;
  return m;
}

LoadResult failedLoad(const std::string& path, Error err) {
  // try_emplace keeps the first reason. A second failed load of the same path neither replaces it
  // nor logs again, yet its caller still gets the new error. The map takes a copy because err is
  // needed below.
  auto [it, first] = readFailures().try_emplace(path, err);
  if (first) base::Diag("ERRORE: config.json non leggibile, non verrà sovrascritto: " + err.Message());
  return {DefaultConfig(), std::move(err)};
}

// Server ids whose secret file an earlier version named like another id's
// ("casa.1" and "casa_1"): such a file cannot be told apart and is left to
// the id that still uses that name.
void adoptLegacySecretFiles(const AppConfig& c, SecretVault& vault) {
  // Counts the ids behind each old file name in a first pass, since one id alone cannot show a
  // clash. For "casa.1" and "casa_1" the count is 2, so "casa.1" does not adopt the file.
  std::map<std::string, int> owners;
  for (const BackendEntry& e : c.Backends) ++owners[sanitizeKey(PasswordSecretName(e.ID))];
  for (const BackendEntry& e : c.Backends) {
    const std::string name = PasswordSecretName(e.ID);
    if (keepsLegacyFileName(name)) continue;
    if (owners[sanitizeKey(name)] == 1) {
      vault.Files().AdoptLegacyFile(name);
    }
  }
}

}  // namespace

// Reports only what a load in this process has recorded and does not look at the disk, so nothing
// is blocked before the first load.
std::optional<Error> WriteBlockedReason(const AppStorage& storage) {
  std::lock_guard lock(configMutex());
  auto it = readFailures().find(ConfigPath(storage));
  if (it == readFailures().end()) return std::nullopt;
  return it->second;
}

// Lifts the block, after which the next write may replace the file whatever it holds. A later load
// that succeeds does not do this by itself: the recorded failure stays until it is erased here.
void ForgetReadFailure(const AppStorage& storage) {
  std::lock_guard lock(configMutex());
  readFailures().erase(ConfigPath(storage));
}

LoadResult LoadFile(AppStorage& storage) {
  std::lock_guard lock(configMutex());
  const std::string path = ConfigPath(storage);
  auto content = base::ReadWholeFile(path);
  // Only "no such file" means a first start; a file that exists but cannot
  // be opened or read (permissions, a symlink loop, no file descriptors left)
  // holds the user's servers and must not be mistaken for none.
  if (!content) return failedLoad(path, content.error());
  // No file is a first start: defaults without an error, and writing stays allowed.
  if (!content->has_value()) return {DefaultConfig(), std::nullopt};

  LoadResult out;
  auto parsed = ParseConfig(**content, &out.ignored);
  if (!parsed) return failedLoad(path, parsed.error());
  // Pending means that the vault has still to be asked: the entry has a user name, but no password
  // was typed into the file. LoadFile itself does not open the vault.
  for (BackendEntry& e : parsed->Backends) e.PasswordPending = !e.PasswordFromFile && !e.Username.empty();
  for (const auto& skipped : out.ignored)
    base::Diag("WARN: config.json: il server \"" + skipped.Name + "\" ripete l'id \"" +
               skipped.ID + "\" di un server precedente ed è ignorato");
  out.config = std::move(*parsed);
  return out;
}

SecretsRead ReadSecrets(const AppConfig& config, AppStorage& storage) {
  std::lock_guard lock(secretsMutex());
  SecretVault vault(storage);
  adoptLegacySecretFiles(config, vault);
  SecretsRead out;
  for (const BackendEntry& e : config.Backends) {
    // A password typed into the file is the user's newer intent.
    if (e.PasswordFromFile) continue;
    auto secret = vault.GetSecret(PasswordSecretName(e.ID));
    if (!secret) {
      base::Diag("WARN: impossibile decifrare password per backend " + e.ID + " : " + secret.error().Message());
      base::Diag("HINT: riaprire Impostazioni e ri-salvare la password del backend " + e.Name);
      out.failures.emplace(e.ID, secret.error());
    } else {
      out.passwords.emplace(e.ID, std::move(*secret));
    }
  }
  return out;
}

LoadResult Load(AppStorage& storage) {
  LoadResult loaded = LoadFile(storage);
  // With an error the config is only the defaults, so there are no servers to look up.
  if (loaded.error) return loaded;
  SecretsRead secrets = ReadSecrets(loaded.config, storage);
  for (BackendEntry& e : loaded.config.Backends) {
    // Cleared for each entry, also when its look-up failed, because no further look-up is
    // outstanding. A missing or empty secret leaves the password as it is, which keeps one typed
    // into the file.
    e.PasswordPending = false;
    if (auto it = secrets.passwords.find(e.ID); it != secrets.passwords.end() && !it->second.empty())
      e.Password = std::move(it->second);
  }
  return loaded;
}

namespace {

Result<void> storeLocked(const BackendEntry& e, SecretVault& vault) {
  if (auto r = vault.SetSecret(PasswordSecretName(e.ID), e.Password); !r) {
    base::Diag("WARN: impossibile cifrare password per backend " + e.ID + " : " + r.error().Message());
    return Fail(Error::WithPrefix("la password del backend " + e.ID + " non è stata salvata: ", r.error()));
  }
  return {};
}

// The refusal of a write after the file could not be read in this run.
std::optional<Error> writeRefusal(const std::string& path) {
  auto it = readFailures().find(path);
  if (it == readFailures().end()) return std::nullopt;
  return Error::Wrap(
      "config.json non salvato: il file esistente non è stato letto (%w); correggerlo o spostarlo e riavviare",
      it->second);
}

Result<void> writeLocked(const AppConfig& c, AppStorage& storage) {
  const std::string path = ConfigPath(storage);
  if (auto refusal = writeRefusal(path)) return Fail(*refusal);
  // The encoder writes no stored password. The file names hosts and user
  // names: it is kept private to the user, whatever mode it had before.
  return base::WriteFileAtomic(path, EncodeConfig(c), 0600);
}

}  // namespace

Result<void> StorePassword(const BackendEntry& entry, AppStorage& storage) {
  std::lock_guard lock(secretsMutex());
  SecretVault vault(storage);
  return storeLocked(entry, vault);
}

Result<void> AppConfig::writeJSON(AppStorage& storage) const {
  std::lock_guard lock(configMutex());
  return writeLocked(*this, storage);
}

Result<void> AppConfig::Save(AppStorage& storage) const {
  {
    std::lock_guard lock(configMutex());
    if (auto refusal = writeRefusal(ConfigPath(storage))) return Fail(*refusal);
  }
  AppConfig stored = *this;
  {
    std::lock_guard lock(secretsMutex());
    SecretVault vault(storage);
    std::optional<Error> failed;
    for (BackendEntry& e : stored.Backends) {
      if (e.Password.empty()) continue;  // keeps the stored password
      if (auto r = storeLocked(e, vault); !r) {
        if (!failed) failed = r.error();
        continue;
      }
      e.PasswordFromFile = false;  // stored now: the file no longer keeps it
    }
    // The file is not written when a password could not be stored: the
    // caller keeps the whole record and can try again; nothing on disk
    // changed.
    if (failed) return Fail(*failed);
  }
  std::lock_guard lock(configMutex());
  return writeLocked(stored, storage);
}

// Replaces the entry with the same id as a whole, in its old place, or appends a new one. No field
// is merged, so an empty password in `entry` empties the one in memory, while Save then leaves the
// stored one alone.
void AppConfig::UpsertBackend(const BackendEntry& entry) {
  for (BackendEntry& e : Backends) {
    if (e.ID == entry.ID) {
      e = entry;
      return;
    }
  }
  Backends.push_back(entry);
}

void AppConfig::RemoveBackend(const std::string& id) {
  auto it = std::find_if(Backends.begin(), Backends.end(), [&](const BackendEntry& e) { return e.ID == id; });
  if (it != Backends.end()) Backends.erase(it);
  std::erase_if(IgnoredBackends, [&](const IgnoredBackend& e) { return e.ID == id; });
  Notify.erase(id);
  Energy.erase(id);
}

void AppConfig::RemoveBackendSecure(const std::string& id, AppStorage& storage) {
  RemoveBackend(id);
  std::lock_guard lock(secretsMutex());
  SecretVault(storage).RemoveSecret(PasswordSecretName(id));
}

// Touches every entry, so the server active before is switched off in the same pass. An unknown id
// leaves none active.
void AppConfig::SetActive(const std::string& id) {
  for (BackendEntry& e : Backends) e.IsActive = e.ID == id;
}

// Hands out a copy of the first active entry, or nothing when no entry is marked; changes to the
// copy need UpsertBackend to get back into the list.
std::optional<BackendEntry> AppConfig::ActiveBackend() const {
  for (const BackendEntry& e : Backends)
    if (e.IsActive) return e;
  return std::nullopt;
}

}  // namespace nidora::backend::config
