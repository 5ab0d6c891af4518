// One program per session: a second start hands over to the first and
// ends; a socket left by a crashed program is taken over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "app/single_instance.h"
#include "gui_util.h"

using nidora::app::SingleInstance;
using nidora::testing::WaitUntil;

namespace {

// The later start runs on a thread of its own: the first answers from the
// event loop of this one, as two processes would.
SingleInstance::Role claimElsewhere(const std::string& folder, std::chrono::milliseconds* took) {
  std::atomic<bool> done{false};
  SingleInstance::Role role = SingleInstance::Role::First;
  std::thread second([&] {
    const auto start = std::chrono::steady_clock::now();
    SingleInstance other(folder);
    role = other.Claim();
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    done = true;
  });
  WaitUntil([&] { return done.load(); }, 3000);
  second.join();
  return role;
}

}  // namespace

TEST(SingleInstance, ASecondStartHandsOverAndTheFirstShowsItsWindow) {
  QTemporaryDir dir;
  const std::string folder = dir.filePath("run").toStdString();
  SingleInstance first(folder);
  ASSERT_EQ(first.Claim(), SingleInstance::Role::First);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the user's alone";
  int shown = 0;
  first.Listen([&] { ++shown; });

  std::chrono::milliseconds took{};
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver);
  EXPECT_LT(took.count(), 1000);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver);
  EXPECT_EQ(shown, 2) << "the first keeps listening";
}

TEST(SingleInstance, ASocketLeftByACrashedProgramIsTakenOver) {
  QTemporaryDir dir;
  const std::string folder = dir.filePath("run").toStdString();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A program that crashed: its socket file stays, nobody listens.
  const std::string path = folder + "/instance.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);

  SingleInstance next(folder);
  EXPECT_EQ(next.Claim(), SingleInstance::Role::First) << "a dead socket is not a running program";
  int shown = 0;
  next.Listen([&] { ++shown; });
  std::chrono::milliseconds took{};
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver);
  EXPECT_EQ(shown, 1);
}
