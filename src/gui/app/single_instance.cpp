#include "app/single_instance.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "base/diag.h"
#include "modules/modules.h"
#include "tasks/tasks.h"

namespace nidora::app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kShow[] = "show\n";

std::string defaultFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/com.nidora.app";
  return "/tmp/com.nidora.app-" + std::to_string(::getuid());
}

// The folder, made for the user alone; false when it is someone else's.
bool ownFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

bool addressOf(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

int msUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

enum class Reach {
  Shown,          // the running program answered
  NobodyListens,  // no socket, or nobody listening on it
  NoAnswer,       // somebody listens but did not take the connection, or answer, in time
};

// Asks the program listening at `addr` to show itself.
Reach handOver(const sockaddr_un& addr, Clock::time_point connectBy) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Reach::NoAnswer;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A listener whose queue is full turns the connection away for now
  // (EAGAIN) rather than making it wait: asked again until `connectBy`.
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return Reach::NobodyListens;
    if (errno != EAGAIN && errno != EINTR) return Reach::NoAnswer;
    if (Clock::now() >= connectBy) return Reach::NoAnswer;
    std::this_thread::sleep_for(10ms);
  }
  if (::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kShow - 1))
    return Reach::NoAnswer;
  const auto answerBy = Clock::now() + SingleInstance::kAnswer;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, msUntil(answerBy));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return Reach::NoAnswer;
    char answer[8];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got > 0 ? Reach::Shown : Reach::NoAnswer;
  }
}

struct Module {
  decltype(&::nidora_instance_listen) listen = nullptr;
  QString error;
};

const Module& module() {
  static const Module m = [] {
    Module loaded;
    modules::Load(QStringLiteral("libnidora_instance.so"),
                  {{"nidora_instance_listen", reinterpret_cast<void**>(&loaded.listen)}}, &loaded.error);
    return loaded;
  }();
  return m;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder) : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {
  path_ = folder_ + "/instance.sock";
}

SingleInstance::~SingleInstance() {
  delete guard_;  // the server with it: its socket file goes
  if (folderFd_ >= 0) ::close(folderFd_);
}

bool SingleInstance::lockFolder() {
  if (folderFd_ < 0) folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return true;
  if (::flock(folderFd_, LOCK_EX | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;
}

SingleInstance::Role SingleInstance::Claim() {
  // Without a folder of our own nothing can be shared: this process runs.
  if (!ownFolder(folder_)) return Role::First;
  sockaddr_un addr;
  if (!addressOf(path_, addr)) return Role::First;
  const auto start = Clock::now();
  for (;;) {
    switch (handOver(addr, start + kConnect)) {
      case Reach::Shown:
        return Role::HandedOver;
      case Reach::NoAnswer:
        // Alive but busy (or stopped): never replaced, and never run beside.
        return Role::Unreachable;
      case Reach::NobodyListens:
        break;
    }
    // Nobody listens. A program that crashed left its socket but not its
    // lock; one that holds the lock is starting (it listens shortly) or
    // ending (it lets go shortly).
    if (lockFolder()) {
      (void)::unlink(path_.c_str());
      claimed_ = true;
      return Role::First;
    }
    if (Clock::now() >= start + kStarting) return Role::Unreachable;
    std::this_thread::sleep_for(20ms);
  }
}

void SingleInstance::Listen(std::function<void()> show, std::chrono::milliseconds after) {
  if (!claimed_ || guard_) return;
  guard_ = new QObject();
  QTimer::singleShot(after, guard_, [this, show = std::move(show)] {
    // The module (the toolkit's network library) loads on a background
    // thread; the server is made on this one.
    tasks::RunThen(
        guard_, [] { return &module(); },
        [this, show](const Module* m) {
          QString error;
          if (m->listen) {
            const QString path = QString::fromStdString(path_);
            listener_ = m->listen(&path, &show, &error);
          } else {
            error = m->error;
          }
          if (!listener_) {
            base::Diag("WARN: un secondo avvio non potrà mostrare questa finestra: " + error.toStdString());
            return;
          }
          listener_->setParent(guard_);
          QObject::connect(listener_, &QObject::destroyed, guard_, [this] { listener_ = nullptr; });
        });
  });
}

}  // namespace nidora::app
