/*
 * Exercises an encrypted secret store on real files in a temporary folder, with preferences held
 * in a map by a fake storage. Tests go through SetSecret and GetSecret, and also reach past them
 * to read, damage or plant the stored bytes directly. A name without a file is looked up in the
 * preferences under "secure." plus the name and moved to a file if it decrypts; with neither, the
 * answer is an empty string. The application id takes part in the encryption, so bytes written
 * under one id cannot be read under another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "backend/config/secure_store.h"
#include "base/base64.h"
#include "base/diag.h"
#include "base/files.h"
#include "diag_capture.h"
#include "fake_storage.h"
#include "write_faults.h"

using namespace nidora::backend::config;
using nidora::testing::FakeStorage;
using nidora::testing::TempDir;
using nidora::testing::readFile;
using nidora::testing::writeFile;

using nidora::testing::DiagCapture;

namespace {

bool exists(const std::string& p) { return std::filesystem::exists(p); }

// Collects diagnostic lines for the duration of a test.
class SecureStoreTest : public ::testing::Test {
 protected:
  // Declaration order matters: storage is built from dir's path and store from storage, and
  // members are initialised in the order they are declared.
  TempDir dir;
  FakeStorage storage{dir.path()};
  SecureStore store{storage};
};

}  // namespace

TEST_F(SecureStoreTest, RoundTripFileLayoutAndMode) {
  // Sizes here are bytes, not characters: in UTF-8 this text takes 19 bytes, so the file must hold
  // 19 + 28 = 47.
  const std::string value = "pässwörd-€-🔑";
  ASSERT_TRUE(store.SetSecret("backend.domoticz_2.password", value));
  const std::string path = dir.path() + "/sec_backend_domoticz_2_password.dat";
  ASSERT_EQ(store.secretPath("backend.domoticz_2.password"), path);
  const std::string content = readFile(path);
  EXPECT_EQ(content.size(), value.size() + 28) << "nonce 12 + tag 16";
  EXPECT_EQ(content.find(value), std::string::npos) << "stored in the clear";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(nidora::testing::StrayTemporaries(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(store.GetSecret("backend.domoticz_2.password").value(), value);

  // Writing the same value under the same name leaves the nonce as the one thing that can make the
  // new bytes differ.
  ASSERT_TRUE(store.SetSecret("backend.domoticz_2.password", value));
  EXPECT_NE(readFile(path), content) << "each write takes a fresh nonce";
  EXPECT_EQ(store.GetSecret("backend.domoticz_2.password").value(), value);
}

TEST_F(SecureStoreTest, DamagedFilesGiveTheSpecifiedAnswer) {
  ASSERT_TRUE(store.SetSecret("s", "secret-value"));
  const std::string path = store.secretPath("s");
  const std::string good = readFile(path);

  struct Case {
    std::string name;
    std::string content;
    bool ok;
    std::string want;  // value or error text
  };
  // Starts from the intact file each time, so damage does not add up between cases. XOR with 1
  // changes the byte whatever it was.
  auto flip = [&](std::size_t at) {
    std::string c = good;
    c[at] = static_cast<char>(c[at] ^ 0x01);
    return c;
  };
  // "secret-value" is 12 bytes, so the good file has 40: nonce at 0 to 11, ciphertext from 12, tag
  // in the last 16. Offsets 3, 14 and 39 therefore hit one part each. Twelve bytes are enough for
  // a nonce and fail at authentication, five are not and get another message, and an empty file
  // counts as an empty secret, not as an error.
  const Case cases[] = {
      {"nonce byte altered", flip(3), false, "cipher: message authentication failed"},
      {"ciphertext byte altered", flip(14), false, "cipher: message authentication failed"},
      {"tag byte altered", flip(good.size() - 1), false, "cipher: message authentication failed"},
      {"truncated tag", good.substr(0, good.size() - 4), false, "cipher: message authentication failed"},
      {"nonce only", good.substr(0, 12), false, "cipher: message authentication failed"},
      {"five bytes", good.substr(0, 5), false, "dati cifrati corrotti o incompleti"},
      {"empty file", "", true, ""},
  };
  for (const auto& c : cases) {
    writeFile(path, c.content);
    auto got = store.GetSecret("s");
    // Must stop the test on a mismatch: the next line reads the value or the error according to
    // c.ok, and only one of them exists.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.name;
  }
  // A name never stored is a success with an empty value, the same answer as for an empty file.
  EXPECT_EQ(store.GetSecret("never-stored").value(), "");
}

TEST_F(SecureStoreTest, AnotherApplicationIDCannotRead) {
  ASSERT_TRUE(store.SetSecret("s", "v"));
  // Same folder and same secret name, so the file is found; only the application id differs.
  FakeStorage other(dir.path(), "com.example.other");
  auto got = SecureStore(other).GetSecret("s");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "cipher: message authentication failed");
}

TEST_F(SecureStoreTest, FileNamesNeverCollideAndKeepTheOldNamesOfPlainIDs) {
  // Ids made of letters, digits, "-" and "_" keep the name earlier versions
  // wrote; any other name is escaped so it cannot meet another's file.
  const std::pair<std::string, std::string> cases[] = {
      {"backend.domoticz_2.password", "sec_backend_domoticz_2_password.dat"},
      {"backend.casa-1.password", "sec_backend_casa-1_password.dat"},
      {"backend.casa.1.password", "sec_backend%2Ecasa%2E1%2Epassword.dat"},
      {"backend.a b.password", "sec_backend%2Ea%20b%2Epassword.dat"},
      {"a/b\\c:d", "sec_a%2Fb%5Cc%3Ad.dat"},
      {"plain", "sec_plain.dat"},
  };
  // Dots around a plain id become underscores, as in the first two cases. When the id itself holds
  // another character, such as the dot in "casa.1", the whole name is escaped instead, and even
  // the outer dots turn into %2E.
  for (const auto& [name, file] : cases) EXPECT_EQ(secretFileName(name), file) << name;
  // The lossy form: different separators all end up as an underscore, which is how two names could
  // meet in one file.
  EXPECT_EQ(sanitizeKey("a/b\\c:d e.f"), "sec_a_b_c_d_e_f.dat");

  // With separators replaced by underscores these would all read backend_casa_1_password.
  const std::string colliding[] = {"backend.casa.1.password", "backend.casa_1.password", "backend.casa:1.password",
                                   "backend.casa 1.password", "backend_casa_1_password"};
  // All are written before the first is read, and each value contains its own name, so a shared
  // file would show up as another name's password.
  for (const auto& name : colliding) ASSERT_TRUE(store.SetSecret(name, "pw of " + name));
  for (const auto& name : colliding) EXPECT_EQ(store.GetSecret(name).value(), "pw of " + name);
  EXPECT_EQ(PasswordSecretName("domoticz_1"), "backend.domoticz_1.password");
}

TEST_F(SecureStoreTest, MigratesFromPreferencesOnce) {
  // Build a preference value in the old format with a scratch store.
  TempDir scratch;
  // Built without an application id, like the fixture's storage, so the bytes made here can be
  // decrypted by store.
  FakeStorage scratchStorage(scratch.path());
  ASSERT_TRUE(SecureStore(scratchStorage).SetSecret("old", "migrated-value"));
  const std::string raw = readFile(SecureStore(scratchStorage).secretPath("old"));
  // The old format is the same bytes as the file, in Base64.
  storage.prefs["secure.old"] = nidora::base::Base64Encode(raw);

  DiagCapture diag;
  // Reading is what triggers the move: the value comes back, the file appears and the preference
  // goes.
  EXPECT_EQ(store.GetSecret("old").value(), "migrated-value");
  EXPECT_TRUE(exists(store.secretPath("old")));
  EXPECT_FALSE(storage.prefs.contains("secure.old"));
  EXPECT_EQ(diag.Lines(), std::vector<std::string>{"SecureStore: migrato segreto su file: old"});
  EXPECT_EQ(store.GetSecret("old").value(), "migrated-value");
  EXPECT_EQ(diag.Lines().size(), 1u) << "the second read comes from the file";
  // The log may name the secret but must not contain its value.
  EXPECT_EQ(diag.All().find("migrated-value"), std::string::npos);
}

TEST_F(SecureStoreTest, UnusablePreferencesAreKeptAndReported) {
  TempDir scratch;
  FakeStorage otherApp(scratch.path(), "com.example.other");
  ASSERT_TRUE(SecureStore(otherApp).SetSecret("x", "v"));
  const std::string foreign = nidora::base::Base64Encode(readFile(SecureStore(otherApp).secretPath("x")));

  // The second value has six characters, not a multiple of four. The third decodes well but was
  // encrypted under another application id. The last decodes to three bytes, fewer than the nonce
  // needs.
  const std::pair<std::string, std::string> cases[] = {
      {"not base64", "%%%not-base64%%%"},
      {"unpadded", "YWJj" "ZA"},
      {"another key", foreign},
      {"too short", nidora::base::Base64Encode("abc")},
  };
  // Possibly the only copy of a password (another build's key, damage that
  // can be repaired): never deleted, and the reason is given.
  for (const auto& [what, pref] : cases) {
    storage.prefs["secure.p"] = pref;
    DiagCapture diag;
    auto got = store.GetSecret("p");
    ASSERT_FALSE(got) << what;
    EXPECT_NE(got.error().Message().find("preferenze"), std::string::npos) << what << ": " << got.error().Message();
    EXPECT_EQ(storage.prefs.at("secure.p"), pref) << what;
    // Also keeps the cases apart: a file left by one round could answer the next round's read in
    // place of the preference under test.
    EXPECT_FALSE(exists(store.secretPath("p"))) << what;
    EXPECT_TRUE(diag.HasPrefix("WARN: password salvata nelle preferenze non")) << what;
  }
}

TEST_F(SecureStoreTest, FailedMigrationKeepsThePreference) {
  TempDir scratch;
  FakeStorage scratchStorage(scratch.path());
  ASSERT_TRUE(SecureStore(scratchStorage).SetSecret("m", "v1"));
  // This folder is never created, so the preference can be read but the new file cannot be
  // written.
  FakeStorage broken(dir.path() + "/missing-folder");
  broken.prefs["secure.m"] = nidora::base::Base64Encode(readFile(SecureStore(scratchStorage).secretPath("m")));

  DiagCapture diag;
  SecureStore s(broken);
  // A failed move does not fail the read: the caller still gets the password.
  EXPECT_EQ(s.GetSecret("m").value(), "v1");
  EXPECT_TRUE(broken.prefs.contains("secure.m")) << "the next read tries again";
  ASSERT_EQ(diag.Lines().size(), 1u);
  // rfind with position 0 tests for a prefix; the text after it is the cause of the failure and is
  // left open.
  EXPECT_EQ(diag.Lines()[0].rfind("SecureStore: migrazione fallita per m : ", 0), 0u) << diag.Lines()[0];
}

TEST_F(SecureStoreTest, RemoveSecretRemovesEveryTrace) {
  ASSERT_TRUE(store.SetSecret("r", "v"));
  const std::string path = store.secretPath("r");
  writeFile(path + ".tmp", "stale");         // an older version's
  writeFile(path + ".tmp-q7Rk2z", "stale");  // a write cut short by a crash
  // If this entry stayed, the GetSecret at the end would find it and not answer with an empty
  // value.
  storage.prefs["secure.r"] = "whatever";
  store.RemoveSecret("r");
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(nidora::testing::StrayTemporaries(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(storage.prefs.contains("secure.r"));
  store.RemoveSecret("r");  // nothing left: no error, no crash
  EXPECT_EQ(store.GetSecret("r").value(), "");
}

TEST_F(SecureStoreTest, FailedWriteKeepsThePreviousSecret) {
  ASSERT_TRUE(store.SetSecret("w", "first"));
  const std::string path = store.secretPath("w");
  const std::string before = readFile(path);
  {
    // "second" needs 6 + 28 = 34 bytes, so the write breaks off after 8. The inner block ends the
    // limit before the checks below.
    nidora::testing::FileSizeLimit full(8);  // the disk fills up part-way
    EXPECT_FALSE(store.SetSecret("w", "second"));
  }
  // Byte for byte the old file: writing over it in place would have lost the first secret.
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(nidora::testing::StrayTemporaries(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(store.GetSecret("w").value(), "first");
}
