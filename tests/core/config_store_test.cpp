// The configuration's one owner, and the registry that makes providers.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/config/config_store.h"
#include "backend/mock/mock_provider.h"
#include "backend/registry.h"
#include "fake_storage.h"
#include "write_faults.h"

using namespace nidora::backend;
using namespace nidora::backend::config;
using nidora::testing::FakeStorage;
using nidora::testing::readFile;
using nidora::testing::TempDir;
using nidora::testing::writeFile;

TEST(ConfigStore, ChangesAreWrittenAnnouncedAndKeptInMemory) {
  TempDir dir;
  FakeStorage storage(dir.path());
  // The file starts with one backend, d1, so the d2 added further down lands at index 1.
  writeFile(ConfigPath(storage), R"({"backends": [{"id": "d1", "name": "Casa"}], "card_size": "normal"})");
  ConfigStore store(storage);
  ASSERT_FALSE(store.LoadError());

  std::vector<AppConfig> heard;
  // Each announced config is copied, so heard[0] keeps the state of its own change whatever later
  // updates do.
  store.OnChanged([&](const AppConfig& c) { heard.push_back(c); });

  // A change reaches the file, the listeners and every later reader, without
  // reading the file again.
  ASSERT_TRUE(store.Update([](AppConfig& c) { c.CardSize = "large"; }));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].CardSize, "large");
  EXPECT_NE(readFile(ConfigPath(storage)).find("\"card_size\": \"large\""), std::string::npos);
  // Overwriting the file behind the store's back shows that Current() answers from memory. The
  // "{}" also serves as a marker: the no-op update below would replace it if it wrote anything.
  writeFile(ConfigPath(storage), "{}");
  EXPECT_EQ(store.Current().CardSize, "large");

  // Nothing changed: nothing written, nobody told.
  ASSERT_TRUE(store.Update([](AppConfig& c) { c.CardSize = "large"; }));
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(readFile(ConfigPath(storage)), "{}");

  // A server with its password: stored, not written into the file.
  BackendEntry e;
  e.ID = "d2";
  e.Password = "pw-d2";
  ASSERT_TRUE(store.UpdateServers([&](AppConfig& c) { c.UpsertBackend(e); }));
  EXPECT_EQ(readFile(ConfigPath(storage)).find("pw-d2"), std::string::npos);
  // A fresh Load gets the password back although the file lacks it. Finding d2 at index 1 also
  // shows that the save wrote the whole config from memory, d1 included, over the "{}".
  EXPECT_EQ(Load(storage).config.Backends.at(1).Password, "pw-d2");

  // A write that fails changes nothing in memory and tells nobody.
  {
    nidora::testing::NoFreeFileDescriptors none;
    EXPECT_FALSE(store.Update([](AppConfig& c) { c.Theme = "dark"; }));
  }
  EXPECT_EQ(store.Current().Theme, "");
  // Two announcements in all: the card size and the added server.
  EXPECT_EQ(heard.size(), 2u);
}

TEST(ConfigStore, AnUnreadableFileStaysUntouched) {
  TempDir dir;
  FakeStorage storage(dir.path());
  writeFile(ConfigPath(storage), "{not json");
  ConfigStore store(storage);
  ASSERT_TRUE(store.LoadError());
  // Defaults stand in for the unreadable file, but Update refuses to save, so they never replace
  // what the user wrote.
  EXPECT_EQ(store.Current(), DefaultConfig());
  EXPECT_FALSE(store.Update([](AppConfig& c) { c.CardSize = "large"; }));
  EXPECT_EQ(readFile(ConfigPath(storage)), "{not json");
  ForgetReadFailure(storage);
}

TEST(BackendRegistry, MakesProvidersByType) {
  BackendRegistry registry;
  int made = 0;
  registry.Register("demo", [&](const BackendEntry&) {
    ++made;
    return std::make_shared<mock::MockProvider>();
  });
  BackendEntry e;
  e.Type = "demo";
  ASSERT_TRUE(registry.Create(e));
  // One Create runs the factory once; registering alone does not run it.
  EXPECT_EQ(made, 1);
  e.Type = "homeassistant";
  EXPECT_FALSE(registry.Knows("homeassistant"));
  auto r = registry.Create(e);
  ASSERT_FALSE(r);
  // The error carries the requested type after a fixed text, compared here word for word.
  EXPECT_EQ(r.error().Message(), "tipo di backend non supportato: homeassistant");
}
