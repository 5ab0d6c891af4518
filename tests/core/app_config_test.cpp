/*
 * Exercises the configuration record from its JSON text to its place on disk. The format tests
 * work on strings alone, through EncodeConfig and ParseConfig. The others give each test a
 * temporary folder behind a fake storage, where Save splits a record into config.json and separate
 * secret files and Load joins them again. SaveGeneralSettings writes only the JSON side, so tests
 * without passwords use it as the plain writer. The later tests break or race that write and then
 * compare the file's bytes, its permissions or the loaded record with what was there before.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "backend/config/app_config.h"
#include "backend/config/secure_store.h"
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


// Sets just the fields most tests need; IsActive, Username, SSL and Timeout keep their defaults,
// so a test that depends on one of them sets it itself.
BackendEntry server(std::string id, std::string name, std::string password = "") {
  BackendEntry e;
  e.ID = std::move(id);
  e.Name = std::move(name);
  e.Type = "domoticz";
  e.Enabled = true;
  e.Host = "192.168.1.10";
  e.Port = 8080;
  e.Password = std::move(password);
  return e;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Must stay declared before storage: members are built in declaration order, and storage takes
  // this folder's path in its initializer.
  TempDir dir;
  FakeStorage storage{dir.path()};
  std::string path() const { return ConfigPath(storage); }
};

}  // namespace

TEST_F(ConfigTest, NoFileGivesDefaultsWithoutError) {
  auto [cfg, err, ignored] = Load(storage);
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(cfg, DefaultConfig());
  EXPECT_TRUE(cfg.Backends.empty());
  // The getters are checked besides the record because they supply the effective values, which
  // need not be stored: an empty stored theme, for instance, can still read as "system".
  EXPECT_EQ(cfg.GetRefreshInterval(), 5);
  EXPECT_EQ(cfg.GetTheme(), "system");
  EXPECT_EQ(cfg.GetLanguage(), "en");
  EXPECT_TRUE(cfg.IsUpdateCheckEnabled());
  EXPECT_EQ(cfg.GetCardSizeDp(), 108);
  EXPECT_FALSE(cfg.StateWordsInInterfaceLanguage()) << "the fixed Italian state words by default";
  EXPECT_TRUE(cfg.ShouldCheckForUpdateToday("2026-12-15"));
}

// Compares the whole text byte for byte, so key order, indentation, escapes and left-out fields
// are all part of the format. Fields that are empty or zero, such as the second server's host and
// port, are expected to be absent, while enabled and is_active are written even when false.
TEST(ConfigFormat, EncodesExactly) {
  AppConfig c;
  BackendEntry a = server("domoticz_1", "Casa <\"Nord\"> & co\n", "hunter2");
  a.IsActive = true;
  a.Username = "admin";
  a.SSL = true;
  a.Timeout = 15;
  BackendEntry b;
  b.ID = "domoticz_2";
  b.Name = "Ufficio \xE2\x80\xA8 \xC3\xA8 \x01\t\\";
  b.Type = "domoticz";
  b.SkipTLSVerify = true;
  b.RemoteHost = "casa.example.org";
  b.RemotePort = 443;
  b.RemoteSSL = true;
  c.Backends = {a, b};
  c.RefreshIntervalSec = 10;
  c.Language = "it";
  c.CardSize = "large";
  c.StateWords = "interface";
  c.UpdateCheckEnabled = false;
  c.PageSort = {{"dashboard", "name"}, {"rooms", "kind"}};
  c.Notify = {{"domoticz_1", {"12", "sc<3>"}}};
  nidora::models::EnergyMeters picked;
  picked.Grid = "29";
  picked.BatteryCharge = "59";
  // The second server has an entry with no meter picked; it is written as {} instead of being
  // dropped, so the entry itself survives a round trip.
  c.Energy = {{"domoticz_1", picked}, {"domoticz_2", {}}};

  // The raw literal is closed and reopened around the accented letter because hex escapes are not
  // processed inside R"(...)".
  const std::string want = R"({
  "backends": [
    {
      "id": "domoticz_1",
      "name": "Casa \u003c\"Nord\"\u003e \u0026 co\n",
      "type": "domoticz",
      "enabled": true,
      "is_active": true,
      "host": "192.168.1.10",
      "port": 8080,
      "username": "admin",
      "ssl": true,
      "timeout": 15
    },
    {
      "id": "domoticz_2",
      "name": "Ufficio \u2028 )" "\xC3\xA8" R"( \u0001\t\\",
      "type": "domoticz",
      "enabled": false,
      "is_active": false,
      "skip_tls_verify": true,
      "remote": {
        "host": "casa.example.org",
        "port": 443,
        "ssl": true
      }
    }
  ],
  "refresh_interval_sec": 10,
  "language": "it",
  "card_size": "large",
  "state_words": "interface",
  "update_check_enabled": false,
  "page_sort": {
    "dashboard": "name",
    "rooms": "kind"
  },
  "notify": {
    "domoticz_1": ["12", "sc\u003c3\u003e"]
  },
  "energy": {
    "domoticz_1": {
      "grid": "29",
      "battery_charge": "59"
    },
    "domoticz_2": {}
  }
})";
  EXPECT_EQ(EncodeConfig(c), want);

  // The server list is written even when empty; everything else in a default record is left out.
  EXPECT_EQ(EncodeConfig(AppConfig{}), "{\n  \"backends\": []\n}");
  // What is written parses back to the same record, minus the passwords.
  auto back = ParseConfig(want).value();
  // The expected text holds no password, so the one in the source record has to go before the two
  // can be equal. This must come after the encoding check, which needs the password present.
  c.Backends[0].Password.clear();
  EXPECT_EQ(back, c);
}

TEST(ConfigFormat, ReadsLeniently) {
  // Key names differ in case from the written form, a null counts as a value not given, and
  // unknown keys do not fail the parse. Inside page_sort, notify and energy, a bad item costs only
  // that item.
  const char* json = R"({
    "BACKENDS": [{"Id": "d1", "NAME": "n", "Enabled": true, "Port": 443, "extra": {"x": [1,2]},
                  "password": "from-file", "timeout": null}],
    "Refresh_Interval_Sec": 7, "unknown": "ignored", "theme": null, "Update_Check_Enabled": true,
    "page_sort": {"home": 3, "weather": "", "utility": "last_update"},
    "notify": {"d1": ["7", 8, "", "7", "9"], "d2": "12", "d3": []},
    "Energy": {"d1": {"GRID": "29", "solar": 57, "water": "31", "kettle": "4"}, "d2": "30", "d3": {}}
  })";
  auto c = ParseConfig(json);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_EQ(c->Backends.size(), 1u);
  EXPECT_EQ(c->Backends[0].ID, "d1");
  EXPECT_EQ(c->Backends[0].Port, 443);
  EXPECT_EQ(c->Backends[0].Password, "from-file");
  EXPECT_EQ(c->RefreshIntervalSec, 7);
  EXPECT_EQ(c->Theme, "");
  EXPECT_EQ(c->UpdateCheckEnabled, true);
  // Of three pages one remains: "home" has a number and "weather" an empty string, so both are
  // dropped.
  EXPECT_EQ(c->PageSort, (std::map<std::string, std::string>{{"utility", "last_update"}}))
      << "a page's order that cannot be read is the server's";
  // For d1 the list "7", 8, "", "7", "9" loses the number, the empty string and the repeat,
  // leaving 7 and 9 in order. d2 is not a list and d3 has no marks, so neither gets an entry.
  EXPECT_EQ(c->Notify, (std::map<std::string, std::vector<std::string>>{{"d1", {"7", "9"}}}))
      << "marks that cannot be read are left out, the rest kept once each";
  nidora::models::EnergyMeters d1;
  d1.Grid = "29";
  d1.Water = "31";
  // Unlike an empty list of marks, the empty object of d3 keeps its entry. In d1 the numeric solar
  // pick and the unknown "kettle" are dropped, and d2 is not an object.
  EXPECT_EQ(c->Energy, (std::map<std::string, nidora::models::EnergyMeters>{{"d1", d1}, {"d3", {}}}))
      << "a pick that cannot be read is none (the server's choice); a part that cannot be read is none";

  // A null, a missing and an empty list all parse to no servers, and all are written back in the
  // one form.
  for (const char* empty : {R"({"backends": null})", R"({})", R"({"backends": []})"}) {
    auto e = ParseConfig(empty);
    ASSERT_TRUE(e) << empty;
    EXPECT_TRUE(e->Backends.empty());
    EXPECT_NE(EncodeConfig(*e).find("\"backends\": []"), std::string::npos);
  }
}

TEST_F(ConfigTest, BadFilesGiveDefaultsAndAnErrorAndStayOnDisk) {
  // A wrong type in a plain field, or for a whole section, fails the entire load, in contrast to
  // the bad items inside a section that are skipped. The 20-digit interval does not fit a 64-bit
  // integer, and an empty file is an error although a missing one is not.
  const std::string cases[] = {
      R"({"backends": [{"id": "d1", "port": "8080"}]})",
      R"({"backends": [{"id": "d1", "enabled": "yes"}]})",
      R"({"backends": {"id": "d1"}})",
      R"({"backends": ["d1"]})",
      R"({"theme": 5})",
      R"({"refresh_interval_sec": 5.5})",
      R"({"refresh_interval_sec": 99999999999999999999})",
      R"({"update_check_enabled": "true"})",
      R"({"page_sort": ["name"]})",
      R"({"notify": ["12"]})",
      R"([1, 2])",
      R"({"backends": [{"id": "d1", "name": "tronc)",
      "",
      "{\"language\": \"it\"} trailing",
  };
  for (const auto& content : cases) {
    writeFile(path(), content);
    auto [cfg, err, ignored] = Load(storage);
    EXPECT_TRUE(err.has_value()) << content;
    // Nothing parsed before the error may leak through: the last case has a valid language "it"
    // ahead of the trailing text, yet the result is still the plain defaults.
    EXPECT_EQ(cfg, DefaultConfig()) << content;
    EXPECT_EQ(readFile(path()), content) << "a load never rewrites the file";
  }
}

TEST_F(ConfigTest, PasswordsRoundTripThroughTheSecretStore) {
  DiagCapture diag;
  AppConfig c = DefaultConfig();
  c.Backends = {server("domoticz_1", "Casa", "s3cr3t-casa"), server("domoticz_2", "Ufficio", "s3cr3t-ufficio")};
  ASSERT_TRUE(c.Save(storage));
  EXPECT_EQ(c.Backends[0].Password, "s3cr3t-casa") << "the caller's record keeps its passwords";

  const std::string file = readFile(path());
  // Not even the key may appear, so the file gives no hint that a password exists.
  EXPECT_EQ(file.find("password"), std::string::npos);
  EXPECT_EQ(file.find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/sec_backend_domoticz_1_password.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/sec_backend_domoticz_2_password.dat"));

  auto loaded = Load(storage);
  ASSERT_FALSE(loaded.error);
  // The comparison includes the passwords, which can only have come from the secret files, since
  // the JSON was just shown to lack them.
  EXPECT_EQ(loaded.config, c);

  // An empty password on save keeps the stored one.
  loaded.config.Backends[0].Password.clear();
  // A visible change to the same server proves that the save really took place while its empty
  // password left the secret alone.
  loaded.config.Backends[0].Name = "Casa al mare";
  ASSERT_TRUE(loaded.config.Save(storage));
  auto again = Load(storage).config;
  EXPECT_EQ(again.Backends[0].Name, "Casa al mare");
  EXPECT_EQ(again.Backends[0].Password, "s3cr3t-casa");

  // writeJSON and SaveGeneralSettings never touch secrets nor write passwords.
  again.Backends[1].Password = "changed-but-not-saved";
  // The changed password lives only in memory here, so the next load must still bring the one
  // stored by Save.
  ASSERT_TRUE(again.SaveGeneralSettings(storage));
  EXPECT_EQ(Load(storage).config.Backends[1].Password, "s3cr3t-ufficio");
  EXPECT_EQ(readFile(path()).find("changed"), std::string::npos);
  EXPECT_TRUE(diag.Lines().empty()) << diag.All();
}

TEST_F(ConfigTest, APasswordTypedIntoTheFileWinsOverTheStoredOne) {
  // Typed into the file by hand: the user's newer intent, whatever an
  // earlier run stored for that id.
  writeFile(path(), R"({"backends": [{"id": "a", "password": "in-file"}, {"id": "b", "password": "typed-later"}]})");
  // Only "b" has a stored secret, so the two servers cover a typed password with and without a
  // competing one.
  ASSERT_TRUE(SecureStore(storage).SetSecret(PasswordSecretName("b"), "in-store"));
  auto c = Load(storage).config;
  EXPECT_EQ(c.Backends[0].Password, "in-file");
  EXPECT_EQ(c.Backends[1].Password, "typed-later");
}

TEST_F(ConfigTest, UnreadableSecretWarnsWithoutLeaking) {
  AppConfig c;
  c.Backends = {server("domoticz_1", "Casa", "top-secret-pw")};
  ASSERT_TRUE(c.Save(storage));
  const std::string secretFile = dir.path() + "/sec_backend_domoticz_1_password.dat";
  std::string bytes = readFile(secretFile);
  // Flips a single bit of the encrypted file. Decryption must then be refused as a whole rather
  // than yield a slightly wrong password.
  bytes[20] = static_cast<char>(bytes[20] ^ 0x40);
  writeFile(secretFile, bytes);

  // Capturing starts after the save and the damage, so the two lines counted below belong to the
  // load alone.
  DiagCapture diag;
  auto [loaded, err, ignored] = Load(storage);
  EXPECT_FALSE(err.has_value()) << "a bad secret is not a load error";
  ASSERT_EQ(loaded.Backends.size(), 1u);
  EXPECT_EQ(loaded.Backends[0].Password, "");
  // Asserted before indexing: one line names the server by id with the cause, the next tells the
  // user by server name what to do.
  ASSERT_EQ(diag.Lines().size(), 2u);
  EXPECT_EQ(diag.Lines()[0],
            "WARN: impossibile decifrare password per backend domoticz_1 : cipher: message authentication failed");
  EXPECT_EQ(diag.Lines()[1], "HINT: riaprire Impostazioni e ri-salvare la password del backend Casa");
  EXPECT_EQ(diag.All().find("top-secret-pw"), std::string::npos);
}

TEST_F(ConfigTest, ListOperations) {
  AppConfig c;
  c.UpsertBackend(server("a", "A"));
  c.UpsertBackend(server("b", "B"));
  c.UpsertBackend(server("c", "C"));
  c.UpsertBackend(server("a", "A2"));
  ASSERT_EQ(c.Backends.size(), 3u);
  EXPECT_EQ(c.Backends[0].Name, "A2") << "an existing id keeps its place";
  c.UpsertBackend(server("d", "D"));
  EXPECT_EQ(c.Backends.back().ID, "d");

  c.SetActive("b");
  EXPECT_EQ(c.ActiveBackend()->ID, "b");
  c.Backends[1].Enabled = false;
  EXPECT_EQ(c.ActiveBackend()->ID, "b") << "enabled is not looked at";
  // An unknown id matches no server but still clears the previous choice, so "b" is no longer
  // active and there is no active server at all.
  c.SetActive("zz");
  EXPECT_FALSE(c.ActiveBackend().has_value());

  c.Notify = {{"b", {"1"}}, {"c", {"2"}}};
  c.Energy = {{"b", {}}, {"c", {}}};
  // The list was a, b, c, d; without "b" three remain and "c" moves to index 1. Removing an
  // unknown id afterwards changes nothing.
  c.RemoveBackend("b");
  c.RemoveBackend("missing");
  ASSERT_EQ(c.Backends.size(), 3u);
  EXPECT_EQ(c.Backends[1].ID, "c");
  EXPECT_EQ(c.Notify, (std::map<std::string, std::vector<std::string>>{{"c", {"2"}}}))
      << "a removed server's notification marks go with it";
  EXPECT_EQ(c.Energy.size(), 1u) << "and its energy meters";
  EXPECT_TRUE(c.Energy.contains("c"));

  // Removing a server that is not listed still removes its secret.
  ASSERT_TRUE(SecureStore(storage).SetSecret(PasswordSecretName("ghost"), "pw"));
  c.RemoveBackendSecure("ghost", storage);
  EXPECT_EQ(c.Backends.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(SecureStore(storage).secretPath(PasswordSecretName("ghost"))));
}

TEST_F(ConfigTest, UpdateCheckBookkeepingPersists) {
  AppConfig c = DefaultConfig();
  c.SetUpdateCheckEnabled(false);
  c.MarkUpdateChecked("2026-12-15");
  ASSERT_TRUE(c.SaveGeneralSettings(storage));
  auto l = Load(storage).config;
  EXPECT_FALSE(l.IsUpdateCheckEnabled());
  EXPECT_FALSE(l.ShouldCheckForUpdateToday("2026-12-15"));
  // The check is still switched off at this point, so the date test looks at the date alone and
  // callers have to ask IsUpdateCheckEnabled as well.
  EXPECT_TRUE(l.ShouldCheckForUpdateToday("2026-12-16"));
  l.SetUpdateCheckEnabled(true);
  l.ResetUpdateCheckDate();
  ASSERT_TRUE(l.SaveGeneralSettings(storage));
  const std::string file = readFile(path());
  // Switching the check on is stored explicitly, although a record without the key also reads as
  // enabled. The reset date, by contrast, leaves no key behind.
  EXPECT_NE(file.find("\"update_check_enabled\": true"), std::string::npos);
  EXPECT_EQ(file.find("last_update_check_date"), std::string::npos);
}

TEST_F(ConfigTest, FailedWritesLeaveTheOldFileByteIdentical) {
  AppConfig c = DefaultConfig();
  c.Backends = {server("domoticz_1", "Casa")};
  ASSERT_TRUE(c.SaveGeneralSettings(storage));
  const std::string before = readFile(path());
  AppConfig bigger = c;
  // With 51 servers the encoded text is far longer than the 512-byte limit used below, so that
  // write is cut off part-way. It also differs from the old file, so an accidental success would
  // show.
  for (int i = 0; i < 50; ++i) bigger.Backends.push_back(server("domoticz_x" + std::to_string(i), "Server"));

  // 1. The temporary file cannot be made (no file descriptors left).
  {
    // The block ends the shortage before the file is read back, which needs a descriptor itself.
    nidora::testing::NoFreeFileDescriptors none;
    EXPECT_FALSE(bigger.SaveGeneralSettings(storage));
  }
  EXPECT_EQ(readFile(path()), before);

  // 2. The disk fills up in the middle of the write (a file size limit makes
  //    write() fail part-way, as a full disk does).
  {
    nidora::testing::FileSizeLimit small(512);
    auto r = bigger.SaveGeneralSettings(storage);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("write"), std::string::npos) << r.error().Message();
  }
  EXPECT_EQ(readFile(path()), before);
  EXPECT_EQ(nidora::testing::StrayTemporaries(dir.path()), std::vector<std::string>{}) << "no temporary file left behind";

  // 3. A read-only folder (only meaningful when not running as root).
  if (geteuid() != 0) {
    // Without write permission on the folder no new file can be created in it; root bypasses that
    // check. The mode is restored right after, because deleting the folder's contents needs it
    // too.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(bigger.SaveGeneralSettings(storage));
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(readFile(path()), before);
  }
  EXPECT_EQ(Load(storage).config.Backends.size(), 1u);
}

TEST_F(ConfigTest, FileIsAlwaysWrittenPrivate) {
  // A new file, and one that was readable by others (0644, 0666), are all
  // left at 0600 by the next write: the file names hosts and user names.
  for (mode_t before : {0600u, 0644u, 0666u, 0640u}) {
    // In the first round there is no file yet, so a chmod would fail; that round covers creation,
    // and the later ones loosen the file it left.
    if (before != 0600u) {
      ASSERT_EQ(chmod(path().c_str(), before), 0);
    }
    ASSERT_TRUE(DefaultConfig().SaveGeneralSettings(storage));
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << before;
  }
}

TEST_F(ConfigTest, ConcurrentReadersNeverSeeAPartialFile) {
  AppConfig a = DefaultConfig();
  // The two records hold 1 and 40 servers, so a reader that sees a mixture gets either a parse
  // error or some other count.
  a.Backends = {server("a", "A")};
  AppConfig b = DefaultConfig();
  for (int i = 0; i < 40; ++i) b.Backends.push_back(server("b" + std::to_string(i), "B"));
  // The file has to exist before the reader starts: a missing one loads as defaults with no
  // servers, which the reader would count as bad.
  ASSERT_TRUE(a.SaveGeneralSettings(storage));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      auto [cfg, err, ignored] = Load(storage);
      if (err || (cfg.Backends.size() != 1 && cfg.Backends.size() != 40)) bad++;
    }
  });
  // Even rounds write the 40-server record and odd ones the single server, so each write changes
  // the content under the reader.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE((i % 2 ? a : b).SaveGeneralSettings(storage));
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(ConfigTest, AFileKeptBehindASymbolicLinkIsWrittenWhereTheLinkLeadsAndTheLinkStays) {
  // config.json as a link into a dotfiles folder: relative, through a second
  // link, and leading to a file not made yet (the first write makes it).
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link (from the top folder) -> what it names
    std::string target;                                      // from the top folder
    bool targetExists;
  };
  // A leading "@" stands for the top folder, whose path is known only at run time, and so gives an
  // absolute link. Other targets are relative to the folder that holds the link:
  // "nidora/config.json" is looked up from dotfiles.
  const Case cases[] = {
      {"relative", {{"data/config.json", "../dotfiles/nidora/config.json"}}, "dotfiles/nidora/config.json", true},
      {"two links", {{"data/config.json", "@/dotfiles/current"}, {"dotfiles/current", "nidora/config.json"}},
       "dotfiles/nidora/config.json", true},
      {"to nothing yet", {{"data/config.json", "../dotfiles/nidora/config.json"}}, "dotfiles/nidora/config.json",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nidora::testing::TempDir top;
    std::filesystem::create_directories(top.path() + "/data");
    std::filesystem::create_directories(top.path() + "/dotfiles/nidora");
    const std::string target = top.path() + "/" + c.target;
    if (c.targetExists) {
      writeFile(target, R"({"theme": "dark"})");
      // Starts out readable by others, so the 0600 check after the write also shows that the mode
      // is tightened on the target behind the link.
      ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }
    for (const auto& [link, to] : c.links)
      std::filesystem::create_symlink(to.starts_with('@') ? top.path() + to.substr(1) : to, top.path() + "/" + link);
    FakeStorage linked(top.path() + "/data");
    auto loaded = Load(linked);
    ASSERT_FALSE(loaded.error);
    // A link to nothing yet is treated like a missing file: no error, and the default theme. An
    // existing target shows its "dark" theme, so the link was followed.
    EXPECT_EQ(loaded.config.Theme, c.targetExists ? "dark" : "system");

    AppConfig cfg = loaded.config;
    cfg.Backends = {server("domoticz_1", "Casa")};
    for (const char* language : {"it", "en"}) {  // the second write too
      cfg.Language = language;
      ASSERT_TRUE(cfg.SaveGeneralSettings(linked));
      for (const auto& [link, to] : c.links) {
        // Renaming a new file over config.json would turn the link into a regular file, and the
        // second write would then no longer reach the target. Every link in the chain is checked,
        // along with where it points.
        ASSERT_TRUE(std::filesystem::is_symlink(top.path() + "/" + link)) << link;
        EXPECT_EQ(std::filesystem::read_symlink(top.path() + "/" + link).string(),
                  to.starts_with('@') ? top.path() + to.substr(1) : to);
      }
      EXPECT_EQ(readFile(target), EncodeConfig(cfg));
      struct stat st {};
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(Load(linked).config, cfg);
    }
    // Both folders are searched, since a temporary file could be left beside the link or beside
    // its target.
    EXPECT_EQ(nidora::testing::StrayTemporaries(top.path() + "/data"), std::vector<std::string>{});
    EXPECT_EQ(nidora::testing::StrayTemporaries(top.path() + "/dotfiles/nidora"), std::vector<std::string>{});
  }
}
