// What must never be lost or leaked: passwords written into config.json by
// hand, a config.json that could not be read, passwords that could not be
// stored, secrets of ids whose file names once collided, and passwords kept in
// the system keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "backend/config/app_config.h"
#include "backend/config/config_store.h"
#include "backend/config/secret_vault.h"
#include "backend/config/secure_store.h"
#include "diag_capture.h"
#include "fake_keyring.h"
#include "fake_storage.h"
#include "write_faults.h"

using namespace nidora::backend::config;
using nidora::testing::DiagCapture;
using nidora::testing::FakeKeyring;
using nidora::testing::FakeStorage;
using nidora::testing::readFile;
using nidora::testing::TempDir;
using nidora::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The tests below count on this text holding one server, domoticz_1, whose password is the word
// "secret".
const std::string kReadmeExample = nidora::testing::ReadmeExampleConfig();

BackendEntry entry(std::string id, std::string password = "", std::string name = "") {
  BackendEntry e;
  e.ID = std::move(id);
  e.Name = std::move(name);
  e.Password = std::move(password);
  return e;
}

class ConfigSafety : public ::testing::Test {
 protected:
  ~ConfigSafety() override { ForgetReadFailure(storage); }
  TempDir dir;
  FakeStorage storage{dir.path()};
  std::string path() const { return ConfigPath(storage); }
  std::string secretFile(const std::string& id) const {
    return SecureStore(const_cast<FakeStorage&>(storage)).secretPath(PasswordSecretName(id));
  }
  // Makes every write of `id`'s secret file fail: a directory sits where the
  // file must go.
  void blockSecretWrites(const std::string& id) { fs::create_directories(secretFile(id)); }
};

}  // namespace

TEST_F(ConfigSafety, AHandWrittenPasswordOutlivesWritesOfOtherSettingsUntilItIsStored) {
  // Whether the secret store takes the password or not, a write of other
  // settings goes through and leaves the typed password in the file as it
  // was; the start's move puts it into the store (or leaves it there).
  for (const bool storeWorks : {true, false}) {
    SCOPED_TRACE(storeWorks ? "the store takes it" : "the store refuses it");
    TempDir d;
    FakeStorage s(d.path());
    const std::string file = ConfigPath(s);
    writeFile(file, kReadmeExample);
    // A folder where the secret's file must go: every write of it fails.
    if (!storeWorks) fs::create_directories(SecureStore(s).secretPath(PasswordSecretName("domoticz_1")));
    auto loaded = Load(s);
    ASSERT_FALSE(loaded.error);
    loaded.config.CardSize = "large";
    DiagCapture diag;
    ASSERT_TRUE(loaded.config.SaveGeneralSettings(s));
    EXPECT_NE(readFile(file).find(R"("password": "secret")"), std::string::npos) << readFile(file);
    auto again = Load(s);
    EXPECT_EQ(again.config.Backends.at(0).Password, "secret");
    EXPECT_EQ(again.config.CardSize, "large");

    ConfigStore store(s);
    const auto failures = store.LoadSecrets();
    EXPECT_EQ(failures.count("domoticz_1"), storeWorks ? 0u : 1u);
    EXPECT_EQ(readFile(file).find("secret") == std::string::npos, storeWorks) << readFile(file);
    EXPECT_NE(readFile(file).find(R"("card_size": "large")"), std::string::npos);
    EXPECT_EQ(Load(s).config.Backends.at(0).Password, "secret");
    EXPECT_EQ(diag.All().find("secret\n"), std::string::npos);
  }
}

TEST_F(ConfigSafety, UnreadableOrUnparsableFileIsNeverReplaced) {
  // Each case leaves a config.json that exists but cannot be used; the
  // comparison is on what the path holds (bytes, or the link itself).
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"unparsable", [](const std::string& p) { writeFile(p, R"({"backends": [{"id": "d1", "port": "8080"}]})"); }},
      {"truncated", [](const std::string& p) { writeFile(p, R"({"backends": [{"id": "d1", "name": "Ca)"); }},
      {"symlink loop", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  const auto snapshot = [](const std::string& p) {
    if (fs::is_symlink(p)) return "link:" + fs::read_symlink(p).string();
    if (fs::is_directory(p)) return std::string("dir");
    return readFile(p);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    FakeStorage s(d.path());
    c.make(ConfigPath(s));
    const std::string before = snapshot(ConfigPath(s));

    DiagCapture diag;
    auto loaded = Load(s);
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_EQ(loaded.config, DefaultConfig());
    ASSERT_TRUE(WriteBlockedReason(s).has_value());
    EXPECT_TRUE(diag.HasPrefix("ERRORE: config.json non leggibile, non verrà sovrascritto: ")) << diag.All();

    // Every writer is refused, with a reason that says what to do.
    AppConfig cfg = loaded.config;
    cfg.CardSize = "large";
    auto general = cfg.SaveGeneralSettings(s);
    ASSERT_FALSE(general);
    EXPECT_NE(general.error().Message().find("correggerlo o spostarlo"), std::string::npos);
    cfg.SetActive("d1");
    EXPECT_FALSE(cfg.writeJSON(s));
    cfg.Backends.push_back(entry("n", "pw"));
    EXPECT_FALSE(cfg.Save(s));
    (void)Load(s);
    EXPECT_EQ(diag.Lines().size(), 1u) << "the failure is reported once: " << diag.All();
    EXPECT_EQ(snapshot(ConfigPath(s)), before);
    EXPECT_EQ(nidora::testing::StrayTemporaries(d.path()), std::vector<std::string>{});
    ForgetReadFailure(s);
  }
}

TEST_F(ConfigSafety, MissingFileStillMeansDefaultsAndWritesGoThrough) {
  auto loaded = Load(storage);
  EXPECT_FALSE(loaded.error);
  EXPECT_FALSE(WriteBlockedReason(storage));
  EXPECT_TRUE(loaded.config.SaveGeneralSettings(storage));
}

TEST_F(ConfigSafety, SaveReportsAPasswordThatCouldNotBeStored) {
  AppConfig c = DefaultConfig();
  c.Backends = {entry("domoticz_1", "pw-1", "Casa"),
                entry("domoticz_2", "pw-2", "Ufficio")};
  // Only the second server is blocked. The first password can be stored, yet the whole Save must
  // fail and name the server that couldn't be.
  blockSecretWrites("domoticz_2");
  DiagCapture diag;
  auto r = c.Save(storage);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("domoticz_2"), std::string::npos) << r.error().Message();
  EXPECT_FALSE(fs::exists(path())) << "a failed Save writes no file";
  EXPECT_TRUE(diag.HasPrefix("WARN: impossibile cifrare password per backend domoticz_2 : "));
  EXPECT_EQ(diag.All().find("pw-2"), std::string::npos);
}

TEST_F(ConfigSafety, OutOfRangeTimesAreKeptWithinBounds) {
  struct Case {
    const char* json;
    std::int64_t timeout, interval, effectiveInterval;
  };
  // A timeout is kept within 0 to 300 and an interval within 0 to 3600: the largest 64-bit number
  // becomes 300 or 3600, and -5 becomes 0. An interval of 0 stays 0 in the field, but
  // GetRefreshInterval answers 5 for it. Values already in range, 20 and 30, pass unchanged.
  const Case cases[] = {
      {R"({"refresh_interval_sec": 9223372036854775807, "backends": [{"id": "a", "timeout": 9223372036854775807}]})",
       300, 3600, 3600},
      {R"({"refresh_interval_sec": -9223372036854775808, "backends": [{"id": "a", "timeout": -5}]})", 0, 0, 5},
      {R"({"refresh_interval_sec": 30, "backends": [{"id": "a", "timeout": 20}]})", 20, 30, 30},
  };
  for (const auto& c : cases) {
    auto parsed = ParseConfig(c.json);
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(parsed->Backends[0].Timeout, c.timeout) << c.json;
    EXPECT_EQ(parsed->RefreshIntervalSec, c.interval) << c.json;
    EXPECT_EQ(parsed->GetRefreshInterval(), c.effectiveInterval) << c.json;
  }
}

TEST_F(ConfigSafety, IDsWhoseOldFileNamesCollideKeepTheirOwnPasswords) {
  AppConfig c = DefaultConfig();
  // Both ids once led to sec_backend_casa_1_password.dat, where the dot had become an underscore.
  // Different passwords show whether one overwrites the other.
  c.Backends = {entry("casa.1", "dot"), entry("casa_1", "underscore")};
  ASSERT_TRUE(c.Save(storage));
  auto loaded = Load(storage).config;
  EXPECT_EQ(loaded.Backends[0].Password, "dot");
  EXPECT_EQ(loaded.Backends[1].Password, "underscore");
  // Removing one leaves the other's secret alone.
  loaded.RemoveBackendSecure("casa.1", storage);
  // The removal was made on the loaded copy and not saved, so config.json still lists both servers
  // and the indexes hold. Only the secret of casa.1 is gone.
  const auto after = Load(storage).config;
  EXPECT_EQ(after.Backends.at(0).Password, "");
  EXPECT_EQ(after.Backends.at(1).Password, "underscore");
}

TEST_F(ConfigSafety, AnOldSecretFileIsAdoptedOnlyWhenNoOtherIDClaimsIt) {
  // An earlier version stored "casa.1"'s password under the colliding name.
  const auto writeOld = [&](const std::string& value) {
    TempDir scratch;
    FakeStorage other(scratch.path());
    ASSERT_TRUE(SecureStore(other).SetSecret("backend.casa_1.password", value));
    fs::copy_file(scratch.path() + "/sec_backend_casa_1_password.dat", dir.path() + "/sec_backend_casa_1_password.dat",
                  fs::copy_options::overwrite_existing);
  };
  writeOld("old-dot");
  writeFile(path(), R"({"backends": [{"id": "casa.1"}]})");
  // Loading is what adopts the file: the password comes back, and the checks below find it under
  // the new name with the old file gone.
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "old-dot");
  EXPECT_TRUE(fs::exists(secretFile("casa.1")));
  EXPECT_FALSE(fs::exists(dir.path() + "/sec_backend_casa_1_password.dat"));

  // With "casa_1" configured too, the old file is casa_1's.
  fs::remove(secretFile("casa.1"));
  // The file adopted under the new name was removed just above. Otherwise casa.1 would still read
  // "old-dot" from it, and the empty password expected below could not appear.
  writeOld("belongs-to-underscore");
  writeFile(path(), R"({"backends": [{"id": "casa.1"}, {"id": "casa_1"}]})");
  auto both = Load(storage).config;
  EXPECT_EQ(both.Backends.at(0).Password, "");
  EXPECT_EQ(both.Backends.at(1).Password, "belongs-to-underscore");
}

// ------------------------------------------------------------ keyring

class KeyringVault : public ConfigSafety {
 protected:
  // The storage keeps a pointer to the member, so a test that sets its mode or edits its items
  // changes what the next call meets, without building the storage again.
  KeyringVault() { storage.keyring = &keyring; }
  FakeKeyring keyring;
};

TEST_F(KeyringVault, PasswordsLiveInTheKeyringAndNotInFiles) {
  AppConfig c = DefaultConfig();
  c.Backends = {entry("domoticz_1", "kr-secret", "Casa")};
  ASSERT_TRUE(c.Save(storage));
  EXPECT_EQ(keyring.items.at("backend.domoticz_1.password"), "kr-secret");
  EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "kr-secret");

  c.RemoveBackendSecure("domoticz_1", storage);
  EXPECT_TRUE(keyring.items.empty());
}

TEST_F(KeyringVault, AFileSecretMovesIntoTheKeyringOnce) {
  // SecureStore writes the encrypted file directly and leaves the keyring alone, which gives the
  // state of a password stored before there was a keyring.
  ASSERT_TRUE(SecureStore(storage).SetSecret("backend.domoticz_1.password", "from-file"));
  writeFile(path(), R"({"backends": [{"id": "domoticz_1", "name": "Casa"}]})");
  DiagCapture diag;
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "from-file");
  EXPECT_EQ(keyring.items.at("backend.domoticz_1.password"), "from-file");
  EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
  EXPECT_TRUE(diag.Has("SecureStore: segreto spostato nel portachiavi di sistema: backend.domoticz_1.password"));
  // The file is gone by now, so the second load has to find the password in the keyring.
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "from-file");
}

TEST_F(KeyringVault, WithoutAKeyringTheEncryptedFilesServe) {
  // Unavailable stands for a system with no keyring. This is the one outcome that lets the
  // password go to an encrypted file, and a warning is logged.
  keyring.mode = FakeKeyring::Outcome::Unavailable;
  AppConfig c = DefaultConfig();
  c.Backends = {entry("domoticz_1", "file-pw")};
  DiagCapture diag;
  ASSERT_TRUE(c.Save(storage));
  EXPECT_TRUE(fs::exists(secretFile("domoticz_1")));
  EXPECT_TRUE(diag.HasPrefix("WARN: portachiavi di sistema non disponibile"));
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "file-pw");

  // Once a keyring answers, the file's password moves there.
  keyring.mode = FakeKeyring::Outcome::Ok;
  // Nothing is saved in between: Load alone notices that the keyring answers, copies the password
  // there and deletes the file.
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "file-pw");
  EXPECT_EQ(keyring.items.at("backend.domoticz_1.password"), "file-pw");
  EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
}

TEST_F(KeyringVault, AKeyringThatRefusesIsAnErrorNotASilentFallback) {
  // Unlike Unavailable, Failed means that a keyring is there and refuses. Save must pass its
  // message on and must not fall back to a file.
  keyring.mode = FakeKeyring::Outcome::Failed;
  AppConfig c = DefaultConfig();
  c.Backends = {entry("domoticz_1", "pw")};
  auto r = c.Save(storage);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("portachiavi di sistema: fake keyring says no"), std::string::npos);
  EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
}

namespace {

// A keyring that is there and holds every call until the test lets it go
// (or half a minute passes), then answers NoAnswer: one waiting for an
// unlock nobody gives, as the configuration sees it.
class HeldKeyring : public Keyring {
 public:
  Answer Read(const std::string&) override { return hold(); }
  Answer Write(const std::string&, const std::string&) override { return hold(); }
  Answer Remove(const std::string&) override { return hold(); }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitForCalls(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; });
  }

 private:
  Answer hold() {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    return {Outcome::NoAnswer, "", "held"};
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool released_ = false;
};

}  // namespace

TEST_F(ConfigSafety, OtherSettingsNeverWaitForTheKeyringAndATypedPasswordStaysAsItIs) {
  // A password typed into the file, a keyring that never answers: the move
  // at start is stuck in the keyring on a thread of its own while every
  // other kind of change is made.
  HeldKeyring keyring;
  storage.keyring = &keyring;
  writeFile(path(), kReadmeExample);
  ConfigStore store(storage);
  auto start = std::async(std::launch::async, [&] { return store.LoadSecrets(); });
  ASSERT_TRUE(keyring.WaitForCalls(1));

  struct Change {
    const char* what;
    std::function<void(AppConfig&)> change;
    const char* inFile;
  };
  const Change changes[] = {
      {"page order", [](AppConfig& c) { c.PageSort["switches"] = "name"; }, R"("switches": "name")"},
      {"notification marks", [](AppConfig& c) { c.Notify["domoticz_1"] = {"42"}; }, R"("domoticz_1": ["42"])"},
      {"trusted certificate", [](AppConfig& c) { c.Backends.at(0).TrustedCertificate = std::string(64, 'a'); },
       R"("certificate_sha256": "aaaa)"},
      {"active server", [](AppConfig& c) { c.SetActive("none"); }, R"("is_active": false)"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    auto written = std::async(std::launch::async, [&] { return store.Update(c.change); });
    ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "it waited for the keyring";
    ASSERT_TRUE(written.get());
    const std::string file = readFile(path());
    EXPECT_NE(file.find(c.inFile), std::string::npos) << file;
    EXPECT_NE(file.find(R"("password": "secret")"), std::string::npos) << "the typed password stays: " << file;
  }
  EXPECT_EQ(keyring.Calls(), 1) << "only the move at start asked the keyring";

  keyring.Release();
  EXPECT_EQ(start.get().count("domoticz_1"), 1u);
  // Nothing of those changes is lost, the password is still in the file and
  // in use, and no password went to an encrypted file.
  const std::string file = readFile(path());
  for (const auto& c : changes) EXPECT_NE(file.find(c.inFile), std::string::npos) << c.what << "\n" << file;
  EXPECT_NE(file.find(R"("password": "secret")"), std::string::npos);
  EXPECT_EQ(store.Current().Backends.at(0).Password, "secret");
  EXPECT_TRUE(store.Current().Backends.at(0).PasswordFromFile);
  EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
  storage.keyring = nullptr;
}

TEST_F(KeyringVault, ASavedServerNeedsItsPasswordStoredAndTakesTypedOnesAlong) {
  // "mare" has a password typed into the file that a silent keyring did not
  // take at start.
  keyring.mode = FakeKeyring::Outcome::NoAnswer;
  writeFile(path(), R"({"backends": [{"id": "casa", "username": "admin"},
                                     {"id": "mare", "username": "admin", "password": "typed"}]})");
  ConfigStore store(storage);
  ASSERT_EQ(store.LoadSecrets().size(), 2u);

  // Still silent: a server saved with its password is refused, nothing is
  // written and nothing changes in memory.
  const std::string before = readFile(path());
  auto refused = store.UpdateServers([](AppConfig& c) { c.Backends.at(0).Password = "casa-pw"; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kKeyringNoAnswer));
  EXPECT_EQ(readFile(path()), before);
  EXPECT_EQ(store.Current().Backends.at(0).Password, "");

  // Answering again: the saved password is stored, the typed one goes along
  // and leaves the file.
  keyring.mode = FakeKeyring::Outcome::Ok;
  ASSERT_TRUE(store.UpdateServers([](AppConfig& c) { c.Backends.at(0).Password = "casa-pw"; }));
  EXPECT_EQ(keyring.items.at("backend.casa.password"), "casa-pw");
  EXPECT_EQ(keyring.items.at("backend.mare.password"), "typed");
  EXPECT_EQ(readFile(path()).find("typed"), std::string::npos) << readFile(path());
  EXPECT_FALSE(store.Current().Backends.at(1).PasswordFromFile);
  EXPECT_EQ(Load(storage).config.Backends.at(1).Password, "typed");
}

TEST_F(KeyringVault, AKeyringThatIsThereButSilentIsAnErrorAndNothingGoesToFiles) {
  // Waiting to be unlocked, or hung: neither "no keyring" nor a reason to
  // put the password into the weak file store.
  for (auto mode : {FakeKeyring::Outcome::Failed, FakeKeyring::Outcome::NoAnswer}) {
    keyring.mode = mode;
    AppConfig c = DefaultConfig();
    c.Backends = {entry("domoticz_1", "pw")};
    auto saved = c.Save(storage);
    ASSERT_FALSE(saved);
    // One check serves both rounds: for NoAnswer the error must match kKeyringNoAnswer, and for
    // Failed it must not, so callers can tell silence from refusal.
    EXPECT_EQ(saved.error().Is(kKeyringNoAnswer), mode == FakeKeyring::Outcome::NoAnswer);
    EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
    EXPECT_FALSE(fs::exists(path())) << "no file without its password stored";

    writeFile(path(), R"({"backends": [{"id": "domoticz_1", "username": "admin"}]})");
    // Building the store reads config.json but doesn't wait for the keyring, so the server is only
    // marked as pending. LoadSecrets does the reading and returns the failures by server id.
    ConfigStore store(storage);
    EXPECT_TRUE(store.Current().Backends.at(0).PasswordPending) << "read in the background, not at load";
    auto failures = store.LoadSecrets();
    ASSERT_EQ(failures.count("domoticz_1"), 1u);
    EXPECT_EQ(failures.at("domoticz_1").Is(kKeyringNoAnswer), mode == FakeKeyring::Outcome::NoAnswer);
    EXPECT_TRUE(store.Current().Backends.at(0).PasswordPending) << "a later try reads it again";
    EXPECT_FALSE(fs::exists(secretFile("domoticz_1")));
    // The next round expects that a failed Save leaves no config.json, so the one written by this
    // round has to go.
    fs::remove(path());
  }
  // Once the keyring answers, the same call brings the password.
  keyring.mode = FakeKeyring::Outcome::Ok;
  keyring.items["backend.domoticz_1.password"] = "kr";
  writeFile(path(), R"({"backends": [{"id": "domoticz_1", "username": "admin"}]})");
  ConfigStore store(storage);
  EXPECT_TRUE(store.LoadSecrets().empty());
  EXPECT_EQ(store.Current().Backends.at(0).Password, "kr");
  EXPECT_FALSE(store.Current().Backends.at(0).PasswordPending);
}

TEST_F(KeyringVault, APasswordTypedIntoTheFileMovesToTheKeyringAtStartAndWins) {
  // An earlier run stored "old" for this id; the user then typed a new one
  // into the file (with the card size already set, nothing else would ever
  // rewrite the file).
  keyring.items["backend.domoticz_1.password"] = "old";
  std::string file = kReadmeExample;
  // The last brace closes the outermost object, so the text lands behind its last member, which is
  // why it starts with a comma.
  file.insert(file.rfind('}'), R"(, "card_size": "large")");
  writeFile(path(), file);
  ConfigStore store(storage);
  // The typed password counts as soon as the store is built, though the keyring still holds "old".
  // LoadSecrets then replaces that value and rewrites the file without the password.
  EXPECT_EQ(store.Current().Backends.at(0).Password, "secret");
  EXPECT_TRUE(store.LoadSecrets().empty());
  EXPECT_EQ(keyring.items.at("backend.domoticz_1.password"), "secret");
  EXPECT_EQ(readFile(path()).find("secret"), std::string::npos) << "the file no longer holds it";
  EXPECT_EQ(store.Current().Backends.at(0).Password, "secret");
  EXPECT_EQ(Load(storage).config.Backends.at(0).Password, "secret");

  // A keyring that refuses: the file keeps the password (its only copy).
  keyring.mode = FakeKeyring::Outcome::NoAnswer;
  // Puts the typed password back into the file, which the first half of the test had cleaned, to
  // go through the same start with a keyring that doesn't answer.
  writeFile(path(), file);
  ConfigStore again(storage);
  auto failures = again.LoadSecrets();
  EXPECT_EQ(failures.count("domoticz_1"), 1u);
  EXPECT_NE(readFile(path()).find("\"password\": \"secret\""), std::string::npos);
  EXPECT_EQ(again.Current().Backends.at(0).Password, "secret") << "and it is still used";
}

TEST_F(ConfigSafety, RepeatedIDsAreRefusedAndTheirPasswordsNeverMixed) {
  // Passwords are stored by id, so these two servers would share one entry, and Mare could end up
  // with the password of Casa or overwrite it.
  writeFile(path(), R"({"backends": [
    {"id": "casa", "name": "Casa", "password": "first-pw"},
    {"id": "casa", "name": "Mare", "host": "10.0.0.9", "password": "second-pw"}]})");
  DiagCapture diag;
  ConfigStore store(storage);
  ASSERT_FALSE(store.LoadError());
  // A repeated id is no load error: the first server is used and the second is set aside in
  // Ignored(), out of reach of LoadSecrets.
  ASSERT_EQ(store.Current().Backends.size(), 1u);
  EXPECT_EQ(store.Current().Backends[0].Name, "Casa") << "the first is kept";
  ASSERT_EQ(store.Ignored().size(), 1u);
  EXPECT_EQ(store.Ignored()[0].Name, "Mare");
  EXPECT_TRUE(diag.Has("WARN: config.json: il server \"Mare\" ripete l'id \"casa\" di un server precedente ed è ignorato"));
  EXPECT_TRUE(store.LoadSecrets().empty());
  // Read straight from the vault, to show that "second-pw" did not replace the first under the
  // shared name.
  EXPECT_EQ(SecretVault(storage).GetSecret(PasswordSecretName("casa")).value(), "first-pw");
  // The ignored entry stays in the file as it was, for the user to fix.
  ASSERT_TRUE(store.Update([](AppConfig& c) { c.Theme = "dark"; }));
  const std::string after = readFile(path());
  // There is no space after the colon because the ignored entry is written back in compact form,
  // unlike the members of the config's own layout.
  EXPECT_NE(after.find("\"name\":\"Mare\""), std::string::npos) << after;
  EXPECT_EQ(after.find("first-pw"), std::string::npos);
}

TEST_F(ConfigSafety, MembersOfANewerVersionSurviveARewrite) {
  // Unknown members sit at three levels: in a server (icon, tags), inside its remote part (proxy)
  // and at the top (tray, charts_range). The password at the top is out of place too, but it's the
  // one that must be dropped.
  writeFile(path(), R"({
  "backends": [{"id": "d1", "name": "Casa", "host": "h", "icon": "🏠", "tags": ["a", {"b": 1}],
                "remote": {"host": "r.example.org", "ssl": true, "proxy": {"via": "x"}}}],
  "theme": "dark",
  "tray": {"enabled": true, "notify": ["d1"]},
  "charts_range": "week",
  "password": "typed-at-the-wrong-level"
})");
  ConfigStore store(storage);
  ASSERT_FALSE(store.LoadError());
  ASSERT_TRUE(store.Update([](AppConfig& c) { c.Language = "it"; }));
  const std::string after = readFile(path());
  // Values are kept by content and not byte for byte: ["a", {"b": 1}] in the input comes back as
  // ["a",{"b":1}], so the expected texts use the compact spelling.
  for (const char* kept : {R"("icon": "🏠")", R"("tags": ["a",{"b":1}])", R"("proxy": {"via":"x"})",
                           R"("tray": {"enabled":true,"notify":["d1"]})", R"("charts_range": "week")",
                           R"("language": "it")"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << " in\n" << after;
  EXPECT_EQ(after.find("typed-at-the-wrong-level"), std::string::npos) << "a password is never written back";
  // And they read back the same.
  ConfigStore reread(storage);
  // The file just read lacks the misplaced password, so equality also shows that the first store
  // doesn't hold it among its unknown members.
  EXPECT_EQ(reread.Current().Unknown, store.Current().Unknown);
  EXPECT_EQ(reread.Current().Backends.at(0).Unknown, store.Current().Backends.at(0).Unknown);
}

TEST_F(ConfigSafety, WhatTheProgramWritesReadsBackAsTheSameServersAndNoEntrySetAsideBecomesOne) {
  // "Mare" (10.0.0.9) repeats the id of "Casa": it must never be read as a
  // server, since it would get Casa's stored password.
  struct Case {
    const char* what;
    const char* file;
    std::function<nidora::base::Result<void>(ConfigStore&)> change;
    std::vector<std::string> servers;  // ids after the change, and after a restart
  };
  const auto theme = [](ConfigStore& s) { return s.Update([](AppConfig& c) { c.Theme = "dark"; }); };
  const auto removeCasa = [](ConfigStore& s) { return s.RemoveServer("casa"); };
  const Case cases[] = {
      {"the only server with a repeated id removed",
       R"({"backends": [{"id": "casa", "name": "Casa"}, {"id": "casa", "name": "Mare", "host": "10.0.0.9"}]})",
       removeCasa, {}},
      {"a server with a repeated id removed, another one left",
       R"({"backends": [{"id": "casa", "name": "Casa"}, {"id": "casa", "name": "Mare", "host": "10.0.0.9"},
                        {"id": "ufficio", "name": "Ufficio"}]})",
       removeCasa, {"ufficio"}},
      {"a second list of servers, in other letters",
       R"({"backends": [{"id": "casa", "name": "Casa"}, {"id": "casa", "name": "Mare", "host": "10.0.0.9"}],
           "Backends": [{"id": "ufficio", "name": "Ufficio"}]})",
       theme, {"ufficio"}},
      {"a remote address without a host of its own",
       R"({"backends": [{"id": "casa", "remote": {"port": 8443, "ssl": true, "proxy": "p"}}]})", theme, {"casa"}},
  };
  const auto ids = [](const AppConfig& c) {
    std::vector<std::string> out;
    for (const auto& b : c.Backends) out.push_back(b.ID);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    FakeStorage s(d.path());
    writeFile(ConfigPath(s), c.file);
    ConfigStore store(s);
    ASSERT_FALSE(store.LoadError());
    ASSERT_TRUE(c.change(store));
    EXPECT_EQ(ids(store.Current()), c.servers);

    ConfigStore restarted(s);
    const std::string written = readFile(ConfigPath(s));
    EXPECT_FALSE(restarted.LoadError()) << written;
    EXPECT_EQ(ids(restarted.Current()), c.servers) << written;
    EXPECT_EQ(restarted.Current(), store.Current()) << written;
    for (const auto& b : restarted.Current().Backends) EXPECT_NE(b.Host, "10.0.0.9") << written;
    EXPECT_TRUE(restarted.Update([](AppConfig& cfg) { cfg.Language = "it"; })) << "the file can be written again";
    ForgetReadFailure(s);
  }
}
