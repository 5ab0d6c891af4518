// Replacing a file whole: writers at the same time (threads of one program,
// two programs) each write all of their content and none is lost or cut; a
// reader meanwhile sees one whole content or another; a failed write leaves
// the file as it was; a file kept behind a symbolic link is replaced where
// the link leads, and the link stays.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "fake_storage.h"
#include "write_contents.h"
#include "write_faults.h"

extern char** environ;

namespace fs = std::filesystem;
using nidora::base::ReadWholeFile;
using nidora::base::WriteFileAtomic;
using nidora::testing::IsWholeWriteContent;
using nidora::testing::readFile;
using nidora::testing::StrayTemporaries;
using nidora::testing::TempDir;
using nidora::testing::WriteContent;
using nidora::testing::writeFile;

namespace {

// Reads `path` over and over until `done`, counting what is not one whole
// content (a missing file, an empty one, a cut or mixed one).
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~Reader() { Stop(); }
  int Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return bad_;
  }
  int Reads() const { return reads_; }

 private:
  void run() {
    while (!done_) {
      auto text = ReadWholeFile(path_);
      ++reads_;
      if (!text || !*text || !IsWholeWriteContent(**text)) ++bad_;
    }
  }
  std::string path_;
  std::atomic<bool> done_{false};
  std::atomic<int> bad_{0};
  std::atomic<int> reads_{0};
  std::thread thread_;
};

}  // namespace

TEST(WriteFileAtomic, WritersAtTheSameTimeEachWriteWholeContentsAndLoseNone) {
  TempDir dir;
  const std::string path = dir.path() + "/list.json";
  ASSERT_TRUE(WriteFileAtomic(path, WriteContent("first", 0), 0600));

  // Threads of one program.
  {
    constexpr int kThreads = 4, kWrites = 150;
    Reader reader(path);
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int n = 0; n < kWrites; ++n)
          if (!WriteFileAtomic(path, WriteContent("thread" + std::to_string(t), n), 0600)) ++failed;
      });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failed.load(), 0) << "every write went through";
    EXPECT_EQ(reader.Stop(), 0) << "of " << reader.Reads() << " reads";
    // The last content is the last write of one of the writers.
    const std::string last = readFile(path);
    bool someonesLast = false;
    for (int t = 0; t < kThreads; ++t) someonesLast |= last == WriteContent("thread" + std::to_string(t), kWrites - 1);
    EXPECT_TRUE(someonesLast) << last.substr(0, last.find('\n'));
    EXPECT_EQ(StrayTemporaries(dir.path()), std::vector<std::string>{});
  }

  // Two programs (a second start of the program beside the first).
  {
    Reader reader(path);
    std::vector<pid_t> programs;
    for (const char* tag : {"one", "two"}) {
      std::string program = NIDORA_FILE_WRITER, file = path, name = tag, count = "300";
      char* argv[] = {program.data(), file.data(), name.data(), count.data(), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
      programs.push_back(pid);
    }
    for (pid_t pid : programs) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write of the other program failed";
    }
    EXPECT_EQ(reader.Stop(), 0) << "of " << reader.Reads() << " reads";
    const std::string last = readFile(path);
    EXPECT_TRUE(last == WriteContent("one", 299) || last == WriteContent("two", 299)) << last.substr(0, 8);
    EXPECT_EQ(StrayTemporaries(dir.path()), std::vector<std::string>{});
  }
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheFileAsItWasAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.path() + "/secret.dat";
  ASSERT_TRUE(WriteFileAtomic(path, "old content", 0600));
  struct Case {
    const char* what;
    std::function<nidora::base::Result<void>()> write;
  };
  const std::string big(64 * 1024, 'x');
  const Case cases[] = {
      {"no file can be opened",
       [&] {
         nidora::testing::NoFreeFileDescriptors none;
         return WriteFileAtomic(path, big, 0600);
       }},
      {"the disk fills up part-way",
       [&] {
         nidora::testing::FileSizeLimit limit(1024);
         return WriteFileAtomic(path, big, 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.write());
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_EQ(StrayTemporaries(dir.path()), std::vector<std::string>{});
  }
  // A folder where the file should be: the rename fails, the folder stays.
  fs::create_directory(dir.path() + "/folder");
  EXPECT_FALSE(WriteFileAtomic(dir.path() + "/folder", "text", 0600));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/folder"));
  EXPECT_EQ(StrayTemporaries(dir.path()), std::vector<std::string>{});
  // Links that lead round in a circle: nothing is written anywhere.
  fs::create_symlink("loop-b", dir.path() + "/loop-a");
  fs::create_symlink("loop-a", dir.path() + "/loop-b");
  auto loop = WriteFileAtomic(dir.path() + "/loop-a", "text", 0600);
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().Message().find("loop-a"), std::string::npos) << loop.error().Message();
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/loop-a"));
  EXPECT_EQ(StrayTemporaries(dir.path()), std::vector<std::string>{});
}
