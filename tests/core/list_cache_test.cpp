// The cached device list: what a server's list becomes on disk comes back
// equal, and a file of another server, another version or a damaged one is
// refused (the caller then ignores it and writes it anew).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "backend/domoticz/convert.h"
#include "backend/mock/mock_provider.h"
#include "fake_domoticz.h"
#include "fake_storage.h"
#include "sync/list_cache.h"

using nidora::models::Device;
using nidora::sync::DecodeListCache;
using nidora::sync::EncodeListCache;

TEST(ListCache, ListsComeBackEqual) {
  auto live = nidora::backend::domoticz::decodeDeviceList(nidora::testing::fixture("getdevices_all.json"));
  ASSERT_TRUE(live);
  // Covers three sources: the mock devices, a decoded server reply and an empty list, which must
  // come back as an empty list and not as an error.
  const std::vector<std::vector<Device>> lists = {nidora::backend::mock::generateMockDevices(), *live, {}};
  for (const auto& devices : lists) {
    const std::string text = EncodeListCache("domoticz_1", 1765800000, devices);
    auto back = DecodeListCache(text, "domoticz_1");
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->savedAt, 1765800000);
    // Has to stop the test on a difference, as the loop below indexes both lists by the same i.
    ASSERT_EQ(back->devices.size(), devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(back->devices[i], devices[i]) << devices[i].Name;
  }
}

TEST(ListCache, AFileOfAnotherServerVersionOrShapeIsRefused) {
  const std::string good = EncodeListCache("domoticz_1", 1, nidora::backend::mock::generateMockDevices());
  // Shows that the unchanged text is accepted, so the refusals below come from what each case
  // alters.
  ASSERT_TRUE(DecodeListCache(good, "domoticz_1"));
  // The first cases are no complete JSON object; the later ones are well formed but wrong in one
  // respect, such as the version, the server, a missing device array or a field of the wrong type
  // or range. One bad device is enough to have the text refused.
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

// Takes the keys from the header's source text, so a key declared there but absent from
// CacheableMetaKeys fails here without anyone having to extend this test.
TEST(ListCache, EveryMetadataKeyCanBeKept) {
  std::ifstream header(std::string(NIDORA_SOURCE_DIR) + "/src/core/models/device.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  // Group 1 captures the key's text. The raw string needs its own delimiter because the pattern
  // itself contains a parenthesis followed by a quote, which would end a plain one.
  const std::regex key(R"re(inline constexpr MetaKey kMeta\w+\{"([a-z_0-9]+)"\})re");
  int seen = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), key); it != std::sregex_iterator(); ++it) {
    ++seen;
    const auto& known = nidora::sync::CacheableMetaKeys();
    EXPECT_NE(std::find(known.begin(), known.end(), (*it)[1].str()), known.end()) << (*it)[1].str();
  }
  // If the header could not be opened or the pattern no longer matched, the loop would check
  // nothing and pass; this floor catches that.
  EXPECT_GT(seen, 40);
}

namespace {
// Bytes this process has read from files so far (the kernel's count).
long long bytesRead() {
  // The file holds pairs of a name and a number, which the loop reads two at a time. The count
  // covers the whole process, so a read made on another thread is included. Where the file is not
  // available the result is -1 and the caller leaves out its check.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}
}  // namespace

TEST(ListCache, OnlyARegularFileOfABoundedSizeIsRead) {
  nidora::testing::TempDir dir;
  const std::string path = dir.path() + "/devices.json";
  const std::string good = EncodeListCache("domoticz_1", 1765800000, nidora::backend::mock::generateMockDevices());
  const auto read = [&] {
    // Run aside and waited for a bounded time: a read that blocks fails the
    // test instead of holding it (a writer then lets a FIFO's open go).
    auto pending = std::async(std::launch::async, [&] { return nidora::sync::ReadListCacheFile(path); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the read blocked";
      // Opening the FIFO for writing releases a reader stuck in open, and closing it again gives
      // that reader an end of file. O_NONBLOCK keeps this open from blocking in turn when no
      // reader is there.
      if (int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
    return pending.get();
  };

  // No file: nothing saved. A file, or a link to one: its list.
  auto none = read();
  // Two levels: the outer result tells whether the read went without error, the inner value
  // whether there was a file at all.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  nidora::testing::writeFile(dir.path() + "/real.json", good);
  std::filesystem::create_symlink("real.json", path);
  auto linked = read();
  ASSERT_TRUE(linked && *linked);
  EXPECT_EQ(**linked, good);
  // Removes the link itself, not its target, so the next case finds a regular file at the path.
  std::filesystem::remove(path);
  nidora::testing::writeFile(path, good);
  auto plain = read();
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(**plain, good);

  // Anything else is refused at once.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO nobody writes to", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a device that never ends", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a folder", [&] { std::filesystem::create_directory(path); }},
      {"a file larger than any saved list",
       [&] {
         // Starts from the content that was read back above, which leaves the size as the only
         // reason to refuse it.
         nidora::testing::writeFile(path, good);
         std::filesystem::resize_file(path, std::uintmax_t{1} << 30);  // 1 GiB, sparse
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, including a folder. A symbolic link is removed without
    // being followed, so the device it names is not touched.
    std::filesystem::remove_all(path);
    c.make();
    const long long before = bytesRead();
    auto r = read();
    EXPECT_FALSE(r);
    if (before >= 0) {
      // Being refused is not enough: a reader that took in the 1 GiB file and then rejected it
      // would exceed this 1 MiB allowance. The few bytes of reading the counter itself fit well
      // within it.
      EXPECT_LT(bytesRead() - before, 1 << 20) << "read without need";
    }
  }
}
