// The cached device list: what a server's list becomes on disk comes back
// equal, and a file of another server, another version or a damaged one is
// refused (the caller then ignores it and writes it anew).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "backend/domoticz/convert.h"
#include "backend/mock/mock_provider.h"
#include "fake_domoticz.h"
#include "sync/list_cache.h"

using nidora::models::Device;
using nidora::sync::DecodeListCache;
using nidora::sync::EncodeListCache;

// Three kinds of list go through one encode and decode: the mock's devices, a decoded Domoticz
// answer and an empty list, which must come back as an empty list and not as an error. The
// fixture's result is asserted first because it is dereferenced to build the table.
TEST(ListCache, ListsComeBackEqual) {
  auto live = nidora::backend::domoticz::decodeDeviceList(nidora::testing::fixture("getdevices_all.json"));
  ASSERT_TRUE(live);
  const std::vector<std::vector<Device>> lists = {nidora::backend::mock::generateMockDevices(), *live, {}};
  for (const auto& devices : lists) {
    const std::string text = EncodeListCache("domoticz_1", 1765800000, devices);
    auto back = DecodeListCache(text, "domoticz_1");
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->savedAt, 1765800000);
    // The sizes are asserted before the loop because it indexes both lists with the same i; a
    // shorter decoded list would be read past its end.
    ASSERT_EQ(back->devices.size(), devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(back->devices[i], devices[i]) << devices[i].Name;
  }
}

// The unchanged text must decode first. Otherwise a decoder that refuses everything would pass all
// the checks below.
TEST(ListCache, AFileOfAnotherServerVersionOrShapeIsRefused) {
  const std::string good = EncodeListCache("domoticz_1", 1, nidora::backend::mock::generateMockDevices());
  ASSERT_TRUE(DecodeListCache(good, "domoticz_1"));
  // The first four texts are not a complete JSON object. The rest are, and each has one fault:
  // version 2, no version, another server, no device list, or a single bad device. One device
  // without an id, with an object as its value, with alarm 99 or with a text as favourite is
  // enough to refuse the whole list.
  const std::string cases[] = {
      "",
      "{",
      good.substr(0, good.size() / 2),
      "[1, 2]",
      R"({"version": 2, "server": "domoticz_1", "devices": []})",
      R"({"server": "domoticz_1", "devices": []})",
      R"({"version": 1, "server": "domoticz_2", "devices": []})",
      R"({"version": 1, "server": "domoticz_1"})",
      R"({"version": 1, "server": "domoticz_1", "devices": [{"name": "no id"}]})",
      R"({"version": 1, "server": "domoticz_1", "devices": [{"id": "1", "value": {"x": 1}}]})",
      R"({"version": 1, "server": "domoticz_1", "devices": [{"id": "1", "alarm": 99}]})",
      R"({"version": 1, "server": "domoticz_1", "devices": [{"id": "1", "favorite": "yes"}]})",
  };
  for (const auto& text : cases) EXPECT_FALSE(DecodeListCache(text, "domoticz_1")) << text;
  EXPECT_FALSE(DecodeListCache(good, "domoticz_2")) << "another server's list";
}

// Reads the model header as text at run time and looks up each key declared there in
// CacheableMetaKeys, so a key added to the header but not to the cache's list fails here by name.
TEST(ListCache, EveryMetadataKeyCanBeKept) {
  std::ifstream header(std::string(NIDORA_SOURCE_DIR) + "/src/core/models/device.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  // The group in brackets captures the key between the quotes. The pattern fits one exact way of
  // writing the declaration, so a constant laid out differently is passed over without a word.
  const std::regex key(R"re(inline constexpr MetaKey kMeta\w+\{"([a-z_0-9]+)"\})re");
  int seen = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), key); it != std::sregex_iterator(); ++it) {
    ++seen;
    const auto& known = nidora::sync::CacheableMetaKeys();
    EXPECT_NE(std::find(known.begin(), known.end(), (*it)[1].str()), known.end()) << (*it)[1].str();
  }
  // A header that cannot be opened, or a pattern that no longer fits, gives a loop of zero rounds
  // that checks nothing; the count turns that into a failure.
  EXPECT_GT(seen, 40);
}
