#include "app/single_instance.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nidora::app {

namespace {

constexpr char kShow[] = "show\n";
constexpr int kAnswerMs = 1000;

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

// Asks the running program to show itself; true once it said so.
bool handOver(const std::string& path) {
  sockaddr_un addr;
  if (!addressOf(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, kShow, sizeof kShow - 1) == static_cast<ssize_t>(sizeof kShow - 1)) {
    pollfd p{fd, POLLIN, 0};
    char answer[8] = {};
    done = ::poll(&p, 1, kAnswerMs) == 1 && ::read(fd, answer, sizeof answer) > 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder) : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {
  path_ = folder_ + "/instance.sock";
}

SingleInstance::~SingleInstance() {
  delete notifier_;
  if (listening_ >= 0) {
    ::close(listening_);
    ::unlink(path_.c_str());
  }
}

SingleInstance::Role SingleInstance::Claim() {
  // Without a folder of our own nothing can be shared: this process runs.
  if (!ownFolder(folder_)) return Role::First;
  sockaddr_un addr;
  if (!addressOf(path_, addr)) return Role::First;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (handOver(path_)) return Role::HandedOver;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Role::First;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      listening_ = fd;
      return Role::First;
    }
    const int why = errno;
    ::close(fd);
    if (why != EADDRINUSE) return Role::First;
    // A socket nobody answers on (its program crashed) is replaced; one whose
    // program is starting right now answers on the next round.
    if (!handOver(path_)) ::unlink(path_.c_str());
    else return Role::HandedOver;
  }
  return Role::First;
}

void SingleInstance::Listen(std::function<void()> show) {
  show_ = std::move(show);
  if (listening_ < 0 || notifier_) return;
  notifier_ = new QSocketNotifier(listening_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { accept(); });
}

void SingleInstance::accept() {
  for (;;) {
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only this user's processes reach the folder; the request is one word.
    pollfd p{fd, POLLIN, 0};
    char request[16] = {};
    const bool asked = ::poll(&p, 1, kAnswerMs) == 1 && ::read(fd, request, sizeof request - 1) > 0 &&
                       std::strncmp(request, kShow, sizeof kShow - 1) == 0;
    if (asked) {
      (void)::write(fd, "ok\n", 3);
      if (show_) show_();
    }
    ::close(fd);
  }
}

}  // namespace nidora::app
