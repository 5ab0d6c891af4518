/*
 * Turns the program's settings into config.json text and back, and joins them with the passwords,
 * which are kept apart in a SecureStore. Load reads the file, parses it with ParseConfig and then
 * fills in each backend's password by its id. Save goes the other way: it hands the non-empty
 * passwords to the store and then writes the text from EncodeConfig, which leaves them out. Load,
 * Save and writeJSON share one process-wide lock. The editing methods at the end change the object
 * in memory, so a later write is needed before config.json shows the change.
 */
#include "backend/config/app_config.h"

#include <algorithm>
#include <mutex>

#include "backend/config/secure_store.h"
#include "base/diag.h"
#include "base/files.h"
#include "base/json.h"

namespace nidora::backend::config {

using base::Error;
using base::Fail;
using base::Result;

namespace {

// Every read and write of config.json (secret look-ups included) happens
// under this lock, so a read never meets a half-written file and two writes
// never interleave.
std::mutex& configMutex() {
  // Built on first use, which C++ does once even when several threads arrive together. It is not
  // recursive: code that holds it must not call Load, Save or writeJSON, which is why writeLocked
  // takes no lock itself.
  static std::mutex m;
  return m;
}

// ---------------------------------------------------------------- writing

void appendHex4(std::string& out, unsigned v) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  out.push_back(hex[(v >> 12) & 0xF]);
  out.push_back(hex[(v >> 8) & 0xF]);
  out.push_back(hex[(v >> 4) & 0xF]);
  out.push_back(hex[v & 0xF]);
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  // Bytes are compared as unsigned, since a plain char may be signed and 0xC3 would then be a
  // negative number.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // counts as invalid. The later tests on b(i + 1) run only after cont() has shown that this byte
  // exists.
  const auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin an overlong form of an ASCII character, so the two-byte leads
  // start at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // The second byte bounds the code point: below 0x90 after 0xF0 it is an overlong form, and
    // from 0x90 after 0xF4 it lies above U+10FFFF, the last code point.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  // Stray continuation bytes and the leads 0xC0, 0xC1 and 0xF5 to 0xFF end here.
  return 0;
}

// The standard JSON string escaping, with "<", ">", "&", U+2028 and U+2029
// escaped as well so the text is safe to embed anywhere; invalid UTF-8
// becomes U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  // The index advances in the body, because a step is one byte for ASCII and invalid input but a
  // whole sequence otherwise.
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': appendHex4(out, c); break;
        default:
          if (c < 0x20) appendHex4(out, c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so a valid character right after a bad byte is not lost: the
      // bytes C3 41 give U+FFFD and then "A".
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. A length of 3 already proves that both
    // later bytes can be read.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      appendHex4(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Writes members of one object at a given depth, handling commas and indents.
class ObjectWriter {
 public:
  // Holds a reference to the output, which must outlive the writer. The opening brace is written
  // here, but no destructor writes the closing one: close() has to be called.
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_.push_back('{'); }
  void key(std::string_view k) {
    // The comma is written in front of the next member rather than behind the last, so optional
    // members can be skipped without leaving a trailing comma.
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    indent(depth_ + 1);
    appendString(out_, k);
    out_ += ": ";
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    appendString(out_, v);
  }
  void num(std::string_view k, std::int64_t v) {
    key(k);
    out_ += std::to_string(v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void close() {
    // An object without members stays on one line as {}.
    if (!first_) {
      out_.push_back('\n');
      indent(depth_);
    }
    out_.push_back('}');
  }
  // Two spaces per level. EncodeConfig calls it too, because it lays out the array of backends by
  // hand.
  void indent(int d) { out_.append(static_cast<std::size_t>(d) * 2, ' '); }
  int depth() const { return depth_; }

 private:
  std::string& out_;
  int depth_;
  bool first_ = true;
};

// The first five members are always written, the others only when they carry something: port 0,
// timeout 0, an empty host or a false flag is left out. The caller has already indented the
// opening brace, and depth is the level of that brace.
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
  // "password" is never written.
  if (e.SSL) w.boolean("ssl", true);
  if (e.SkipTLSVerify) w.boolean("skip_tls_verify", true);
  if (e.Timeout != 0) w.num("timeout", e.Timeout);
  w.close();
}

// ---------------------------------------------------------------- reading

namespace dom = simdjson::dom;
using base::json::KeyIs;
using base::json::KindError;
using base::json::ReadBool;
using base::json::ReadInt;
using base::json::ReadString;

// Goes through the members in file order. A key that matches none of the names is passed over, and
// the first member that cannot be read fails the entry and, through ParseConfig, the whole file.
Result<BackendEntry> readEntry(dom::element v) {
  BackendEntry e;
  // A null in the array is no error: it yields an entry with default values, which is added to the
  // list like the others.
  if (v.is_null()) return e;
  if (!v.is_object()) return Fail(KindError(v, "backends", "object"));
  // value_unsafe skips simdjson's own error check; the is_object test just above is what makes
  // that allowed.
  const dom::object obj = v.get_object().value_unsafe();
  for (auto field : obj) {
    const std::string_view k = field.key;
    const dom::element val = field.value;
    Result<void> r;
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
    else if (KeyIs(k, "timeout")) r = ReadInt(val, "timeout", e.Timeout);
    if (!r) return Fail(r.error());
  }
  return e;
}

}  // namespace

// ---------------------------------------------------------------- public

AppConfig DefaultConfig() {
  // Load hands these values out when it has no usable file. ParseConfig does not start from them,
  // so a member missing from a readable file keeps the value of a plain AppConfig instead.
  AppConfig c;
  c.RefreshIntervalSec = 5;
  c.Theme = "system";
  c.Language = "en";
  return c;
}

std::string ConfigPath(const AppStorage& storage) { return base::JoinPath(storage.RootPath(), "config.json"); }

// Writes the members in a fixed order, so equal settings give equal text.
std::string EncodeConfig(const AppConfig& c) {
  std::string out;
  // A guess at the final size, 256 bytes for the top level and 256 per backend: three backends
  // reserve 1024. Longer text simply makes the string grow.
  out.reserve(256 + 256 * c.Backends.size());
  ObjectWriter w(out, 0);
  w.key("backends");
  if (c.Backends.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < c.Backends.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      // Level 2 puts the entry four spaces in, and writeEntry gets the same level so that its
      // closing brace lines up with the opening one.
      w.indent(2);
      writeEntry(out, c.Backends[i], 2);
    }
    out.push_back('\n');
    w.indent(1);
    out.push_back(']');
  }
  // Zero and empty text stand for "not set" and are left out of the file.
  if (c.RefreshIntervalSec != 0) w.num("refresh_interval_sec", c.RefreshIntervalSec);
  if (!c.Theme.empty()) w.str("theme", c.Theme);
  if (!c.Language.empty()) w.str("language", c.Language);
  if (!c.CardSize.empty()) w.str("card_size", c.CardSize);
  if (!c.LastUpdateCheckDate.empty()) w.str("last_update_check_date", c.LastUpdateCheckDate);
  // Three states are kept apart: unset writes nothing, while an explicit false is still written.
  if (c.UpdateCheckEnabled) w.boolean("update_check_enabled", *c.UpdateCheckEnabled);
  w.close();
  return out;
}

Result<AppConfig> ParseConfig(std::string_view json) {
  // The simdjson elements used below point into the parser's memory, so the lease has to last
  // until the final field has been copied into c.
  base::json::ParserLease parser;
  auto parsed = base::json::Parse(*parser, json);
  if (!parsed) return Fail(parsed.error());
  const dom::element root = *parsed;
  AppConfig c;
  // A file that holds just null is accepted as an empty configuration.
  if (root.is_null()) return c;
  if (!root.is_object()) return Fail(KindError(root, "", "object"));
  const dom::object obj = root.get_object().value_unsafe();
  for (auto field : obj) {
    const std::string_view k = field.key;
    const dom::element val = field.value;
    Result<void> r;
    if (KeyIs(k, "backends")) {
      // Should the key appear twice, the later list replaces the earlier one instead of being
      // added to it. A null leaves the list empty.
      c.Backends.clear();
      if (val.is_null()) continue;
      if (!val.is_array()) return Fail(KindError(val, "backends", "array"));
      const dom::array items = val.get_array().value_unsafe();
      for (dom::element item : items) {
        auto e = readEntry(item);
        if (!e) return Fail(e.error());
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
    } else if (KeyIs(k, "last_update_check_date")) {
      r = ReadString(val, "last_update_check_date", c.LastUpdateCheckDate);
    } else if (KeyIs(k, "update_check_enabled")) {
      if (val.is_null()) {
        c.UpdateCheckEnabled.reset();
      } else {
        // Read into a local first, so the optional is set only after a successful read.
        bool b = false;
        r = ReadBool(val, "update_check_enabled", b);
        if (r) c.UpdateCheckEnabled = b;
      }
    }
    if (!r) return Fail(r.error());
  }
  return c;
}

// The returned config can be used even when an error is set, as it then holds the defaults.
LoadResult Load(AppStorage& storage) {
  std::lock_guard lock(configMutex());
  bool openFailed = false;
  auto content = base::ReadWholeFile(ConfigPath(storage), &openFailed);
  if (!content) {
    // A file that cannot be opened counts as no file; one that opens but
    // cannot be read is reported.
    if (openFailed) return {DefaultConfig(), std::nullopt};
    return {DefaultConfig(), content.error()};
  }
  if (!content->has_value()) return {DefaultConfig(), std::nullopt};

  auto parsed = ParseConfig(**content);
  if (!parsed) return {DefaultConfig(), parsed.error()};

  SecureStore store(storage);
  for (BackendEntry& e : parsed->Backends) {
    // A password that cannot be decrypted does not fail the load. The entry is kept, and the log
    // asks the user to enter the password again.
    auto secret = store.GetSecret(PasswordSecretName(e.ID));
    if (!secret) {
      base::Diag("WARN: impossibile decifrare password per backend " + e.ID + " : " + secret.error().Message());
      base::Diag("HINT: riaprire Impostazioni e ri-salvare la password del backend " + e.Name);
    } else if (!secret->empty()) {
      // A stored password replaces one found in the file; an empty secret leaves the file's one in
      // place.
      e.Password = std::move(*secret);
    }
  }
  return {std::move(*parsed), std::nullopt};
}

namespace {
Result<void> writeLocked(const AppConfig& c, AppStorage& storage) {
  // The encoder never writes passwords. A new file is private to the user (it
  // names hosts and user names); an existing one keeps its permissions.
  return base::WriteFileAtomic(ConfigPath(storage), EncodeConfig(c), 0600, /*keepExistingMode=*/true);
}
}  // namespace

// Writes the settings alone: passwords held in the entries reach neither the file nor the store.
Result<void> AppConfig::writeJSON(AppStorage& storage) const {
  std::lock_guard lock(configMutex());
  return writeLocked(*this, storage);
}

Result<void> AppConfig::Save(AppStorage& storage) const {
  std::lock_guard lock(configMutex());
  SecureStore store(storage);
  for (const BackendEntry& e : Backends) {
    if (e.Password.empty()) continue;  // keeps the stored password
    if (auto r = store.SetSecret(PasswordSecretName(e.ID), e.Password); !r)
      base::Diag("WARN: impossibile cifrare password per backend " + e.ID + " : " + r.error().Message());
  }
  return writeLocked(*this, storage);
}

// An entry with the same id is replaced as a whole and keeps its place in the list. Nothing is
// merged, so the caller must pass a complete entry; a new id goes to the end.
void AppConfig::UpsertBackend(const BackendEntry& entry) {
  for (BackendEntry& e : Backends) {
    if (e.ID == entry.ID) {
      e = entry;
      return;
    }
  }
  Backends.push_back(entry);
}

// An id that is not in the list changes nothing. The stored password stays on disk here;
// RemoveBackendSecure deletes that as well.
void AppConfig::RemoveBackend(const std::string& id) {
  auto it = std::find_if(Backends.begin(), Backends.end(), [&](const BackendEntry& e) { return e.ID == id; });
  if (it != Backends.end()) Backends.erase(it);
}

// The secret is deleted at once, whereas config.json lists the backend until the caller writes it
// again.
void AppConfig::RemoveBackendSecure(const std::string& id, AppStorage& storage) {
  RemoveBackend(id);
  SecureStore(storage).RemoveSecret(PasswordSecretName(id));
}

// Sets the flag on every entry, which also clears the one that was active before. An id that
// matches no entry leaves no backend active.
void AppConfig::SetActive(const std::string& id) {
  for (BackendEntry& e : Backends) e.IsActive = e.ID == id;
}

// Returns a copy, so changing it does not change the list. If a file marks several entries active,
// the first one counts.
std::optional<BackendEntry> AppConfig::ActiveBackend() const {
  for (const BackendEntry& e : Backends)
    if (e.IsActive) return e;
  return std::nullopt;
}

}  // namespace nidora::backend::config
