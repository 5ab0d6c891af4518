// One program per session: a second start hands over to the first and
// ends; a socket left by a crashed program is taken over; a running program
// is never taken over, whatever its clients do and however busy it is.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/single_instance.h"
#include "gui_util.h"
#include "program_run.h"

using nidora::app::SingleInstance;
using nidora::testing::ProgramHome;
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
  WaitUntil([&] { return done.load(); }, 8000);
  second.join();
  return role;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// A client of the socket at `path`, connected (non-blocking); -1 when the
// connection was not taken (`why` says errno).
int connectTo(const std::string& path, int* why = nullptr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = addressOf(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (why) *why = errno;
  ::close(fd);
  return -1;
}

// Waits up to `ms` for `fd` to be readable; what recv then gives (-1: nothing).
ssize_t readWithin(int fd, int ms, char* into, size_t size) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return -1;
  return ::recv(fd, into, size, 0);
}

// A proper hand-over, as a second start makes it: true once answered.
bool handOver(const std::string& path) {
  const int fd = connectTo(path);
  if (fd < 0) return false;
  char answer[8];
  const bool answered = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5 && readWithin(fd, 1000, answer, sizeof answer) > 0;
  ::close(fd);
  return answered;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether `p` still runs (its end is looked for now: QProcess learns of it
// only when asked or from the event loop).
bool stillRunning(QProcess& p) { return !p.waitForFinished(50) && p.state() == QProcess::Running; }

// The real program, started and answering on its socket.
std::unique_ptr<QProcess> startAnswering(const ProgramHome& home) {
  auto first = home.Start();
  QElapsedTimer waited;
  waited.start();
  while (!handOver(home.SocketPath()) && waited.elapsed() < 10000 && first->state() == QProcess::Running)
    QThread::msleep(20);
  return first;
}

// A later start of the program, waited for up to `ms`; its exit code (-1:
// still running then, stopped; -2: it crashed) and what it wrote to stderr.
int secondStart(const ProgramHome& home, int ms, std::string* err = nullptr) {
  auto second = home.Start();
  const bool ended = second->waitForFinished(ms);
  if (err) *err = second->readAllStandardError().toStdString();
  if (!ended) {
    second->kill();
    second->waitForFinished(5000);
    return -1;
  }
  return second->exitStatus() == QProcess::NormalExit ? second->exitCode() : -2;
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
  first.Listen([&] { ++shown; }, std::chrono::milliseconds(0));
  ASSERT_TRUE(WaitUntil([&] { return first.Listening(); }));
  ASSERT_EQ(::stat(first.SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is the user's alone";

  std::chrono::milliseconds took{};
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver);
  EXPECT_LT(took.count(), 1000);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver);
  EXPECT_EQ(shown, 2) << "the first keeps listening";
}

TEST(SingleInstance, AStartWhileTheFirstIsStillStartingWaitsForIt) {
  QTemporaryDir dir;
  const std::string folder = dir.filePath("run").toStdString();
  SingleInstance first(folder);
  ASSERT_EQ(first.Claim(), SingleInstance::Role::First);
  int shown = 0;
  // The first is building its window: it holds the folder, nobody listens yet.
  first.Listen([&] { ++shown; }, std::chrono::milliseconds(300));
  std::chrono::milliseconds took{};
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver) << "waited for, not replaced";
  EXPECT_EQ(shown, 1);
  EXPECT_GE(took.count(), 250);
}

TEST(SingleInstance, ASocketLeftByACrashedProgramIsTakenOver) {
  QTemporaryDir dir;
  const std::string folder = dir.filePath("run").toStdString();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A program that crashed: its socket file stays, nobody listens.
  const std::string path = folder + "/instance.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = addressOf(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);

  SingleInstance next(folder);
  EXPECT_EQ(next.Claim(), SingleInstance::Role::First) << "a dead socket is not a running program";
  int shown = 0;
  next.Listen([&] { ++shown; }, std::chrono::milliseconds(0));
  ASSERT_TRUE(WaitUntil([&] { return next.Listening(); }));
  std::chrono::milliseconds took{};
  EXPECT_EQ(claimElsewhere(folder, &took), SingleInstance::Role::HandedOver);
  EXPECT_EQ(shown, 1);
}

// Clients of the running program's socket that do not behave as a second
// start: after them, the program still runs and a proper second start
// still reaches it at once (it shows the window and ends with 0).
TEST(ProgramInstance, ClientsThatGoAtOnceOrSayNothingNeitherEndNorHoldTheProgram) {
  struct Case {
    const char* name;
    int clients;
    bool ask;    // sends "show"
    bool close;  // and goes at once, before the answer
  };
  for (const Case& c : {Case{"asks and goes at once", 3, true, true}, Case{"connects and says nothing", 8, false, false}}) {
    SCOPED_TRACE(c.name);
    ProgramHome home;
    auto first = startAnswering(home);
    ASSERT_TRUE(stillRunning(*first)) << first->readAllStandardError().toStdString();
    std::vector<int> held;
    for (int i = 0; i < c.clients; ++i) {
      const int fd = connectTo(home.SocketPath());
      ASSERT_GE(fd, 0);
      if (c.ask) {
        ASSERT_EQ(::send(fd, "show\n", 5, MSG_NOSIGNAL), 5);
      }
      if (c.close) ::close(fd);
      else held.push_back(fd);
    }
    QElapsedTimer reached;
    reached.start();
    EXPECT_EQ(secondStart(home, 5000), 0) << "a second start reaches the running program";
    EXPECT_LT(reached.elapsed(), 1500);
    EXPECT_TRUE(stillRunning(*first)) << "ended with status " << first->exitCode()
                                      << (first->exitStatus() == QProcess::CrashExit ? " (a signal)" : "");
    // A client that says nothing is let go within a bound.
    for (const int fd : held) {
      char byte;
      EXPECT_EQ(readWithin(fd, 3000, &byte, 1), 0) << "closed by the program";
      ::close(fd);
    }
    first->terminate();
    EXPECT_TRUE(first->waitForFinished(5000));
  }
}

// A program whose UI thread is busy (here: stopped) still holds its socket:
// a second start ends within its bound, with a line on standard error, and
// neither takes the socket over nor runs beside it; once free, the first
// answers again. Also when its queue of connections is full.
TEST(ProgramInstance, ABusyProgramIsNeitherReplacedNorRunBeside) {
  for (const bool queueFull : {false, true}) {
    SCOPED_TRACE(queueFull ? "queue full" : "busy");
    ProgramHome home;
    auto first = startAnswering(home);
    ASSERT_TRUE(stillRunning(*first)) << first->readAllStandardError().toStdString();
    const ino_t socket = inodeOf(home.SocketPath());
    ASSERT_NE(socket, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), SIGSTOP), 0);
    std::vector<int> queued;
    if (queueFull) {
      int why = 0;
      for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(home.SocketPath(), &why);
        if (fd < 0) break;
        queued.push_back(fd);
      }
      ASSERT_EQ(why, EAGAIN) << "the queue took every connection";
    }
    std::string err;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(secondStart(home, 5000, &err), 1);
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_NE(err.find("Nidora è già in esecuzione ma non ha risposto in tempo"), std::string::npos) << err;
    EXPECT_EQ(inodeOf(home.SocketPath()), socket) << "the socket is the running program's still";
    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    for (const int fd : queued) ::close(fd);
    EXPECT_EQ(secondStart(home, 5000), 0) << "free again, the first answers";
    EXPECT_TRUE(stillRunning(*first));
    first->terminate();
    EXPECT_TRUE(first->waitForFinished(5000));
  }
}

TEST(ProgramInstance, TheSocketOfAProgramThatCrashedIsReplaced) {
  ProgramHome home;
  auto crashed = startAnswering(home);
  ASSERT_TRUE(stillRunning(*crashed));
  const ino_t old = inodeOf(home.SocketPath());
  crashed->kill();
  ASSERT_TRUE(crashed->waitForFinished(5000));
  ASSERT_EQ(inodeOf(home.SocketPath()), old) << "the file stays behind";

  auto next = startAnswering(home);
  EXPECT_TRUE(stillRunning(*next)) << "it runs the program";
  EXPECT_EQ(secondStart(home, 5000), 0) << "and answers later starts";
  next->terminate();
  EXPECT_TRUE(next->waitForFinished(5000));
}
