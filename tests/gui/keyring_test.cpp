// The system keyring through QtKeychain, against a real Secret Service: the
// test command starts gnome-keyring-daemon on a private D-Bus session and sets
// NIDORA_TEST_KEYRING=1. The fallback test runs with the session bus pointed
// at nothing (NIDORA_TEST_NO_KEYRING=1, its own CTest entry).
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <future>
#include <thread>

#include "app/qt_app_storage.h"
#include "app/qt_keyring.h"
#include "backend/config/app_config.h"
#include "backend/config/secure_store.h"
#include "diag_capture.h"

using namespace nidora;
using backend::config::AppConfig;
using backend::config::BackendEntry;
using backend::config::Keyring;
using Outcome = Keyring::Outcome;
namespace fs = std::filesystem;

namespace {

bool envSet(const char* name) { return qEnvironmentVariable(name) == QStringLiteral("1"); }

// A storage folder of its own per test, inside the test program's data home.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!envSet("NIDORA_TEST_KEYRING")) GTEST_SKIP() << "needs the keyring started by scripts/test";
  }
};

BackendEntry server(const std::string& id, const std::string& password) {
  BackendEntry e;
  e.ID = id;
  e.Name = id;
  e.Type = "domoticz";
  e.Password = password;
  return e;
}

}  // namespace

TEST_F(KeyringTest, StoresReadsAndRemovesFromAnyThread) {
  app::QtKeyring keyring(QStringLiteral("com.nidora.test"));
  const std::string key = "backend.kr_round_trip.password";
  ASSERT_EQ(keyring.Write(key, "pässwörd ✓").outcome, Outcome::Ok);
  auto read = keyring.Read(key);
  ASSERT_EQ(read.outcome, Outcome::Ok) << read.error;
  EXPECT_EQ(read.value, "pässwörd ✓");

  // The same store from a plain thread and from several at once.
  std::vector<std::future<Keyring::Answer>> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(std::async(std::launch::async, [&] { return keyring.Read(key); }));
  for (auto& f : reads) EXPECT_EQ(f.get().value, "pässwörd ✓");

  ASSERT_EQ(keyring.Remove(key).outcome, Outcome::Ok);
  EXPECT_EQ(keyring.Read(key).outcome, Outcome::NotFound);
  EXPECT_EQ(keyring.Remove(key).outcome, Outcome::Ok) << "removing what is not there is fine";
}

TEST_F(KeyringTest, ConfigurationKeepsPasswordsInTheKeyringAndMovesOldFilesThere) {
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  std::filesystem::remove(backend::config::ConfigPath(storage));
  backend::config::ForgetReadFailure(storage);

  // A password an earlier version kept in an encrypted file.
  ASSERT_TRUE(backend::config::SecureStore(storage).SetSecret("backend.kr_old.password", "old-file-pw"));
  const std::string oldFile = backend::config::SecureStore(storage).secretPath("backend.kr_old.password");
  ASSERT_TRUE(fs::exists(oldFile));

  AppConfig c = backend::config::DefaultConfig();
  c.Backends = {server("kr_new", "new-pw"), server("kr_old", "")};
  ASSERT_TRUE(c.Save(storage));
  EXPECT_FALSE(fs::exists(backend::config::SecureStore(storage).secretPath("backend.kr_new.password")))
      << "with a keyring no encrypted file is written";

  nidora::testing::DiagCapture diag;
  auto loaded = backend::config::Load(storage);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.config.Backends.at(0).Password, "new-pw");
  EXPECT_EQ(loaded.config.Backends.at(1).Password, "old-file-pw");
  EXPECT_FALSE(fs::exists(oldFile)) << "the old file is removed once its password is in the keyring";
  EXPECT_TRUE(diag.Has("SecureStore: segreto spostato nel portachiavi di sistema: backend.kr_old.password"));

  // What another program of this user sees: the item, under our service.
  app::QtKeyring direct(QStringLiteral("com.nidora.app"));
  EXPECT_EQ(direct.Read("backend.kr_old.password").value, "old-file-pw");

  c.RemoveBackendSecure("kr_new", storage);
  c.RemoveBackendSecure("kr_old", storage);
  EXPECT_EQ(direct.Read("backend.kr_new.password").outcome, Outcome::NotFound);
  EXPECT_EQ(direct.Read("backend.kr_old.password").outcome, Outcome::NotFound);
}

TEST(KeyringFallback, WithoutASecretServiceTheEncryptedFilesAreUsed) {
  if (!envSet("NIDORA_TEST_NO_KEYRING")) GTEST_SKIP() << "runs in its own CTest entry with no session bus";
  app::QtKeyring keyring(QStringLiteral("com.nidora.test"));
  EXPECT_EQ(keyring.Read("backend.x.password").outcome, Outcome::Unavailable);

  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  std::filesystem::remove(backend::config::ConfigPath(storage));
  AppConfig c = backend::config::DefaultConfig();
  c.Backends = {server("fb_1", "fallback-pw")};
  nidora::testing::DiagCapture diag;
  ASSERT_TRUE(c.Save(storage));
  EXPECT_TRUE(fs::exists(backend::config::SecureStore(storage).secretPath("backend.fb_1.password")));
  EXPECT_TRUE(diag.HasPrefix("WARN: portachiavi di sistema non disponibile"));
  EXPECT_EQ(backend::config::Load(storage).config.Backends.at(0).Password, "fallback-pw");
}
