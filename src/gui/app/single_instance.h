#pragma once

#include <chrono>
#include <functional>
#include <string>

class QObject;
class QString;

namespace nidora::app {

// One running program per user session: the first start holds a lock on a
// folder of the user's own and listens on a local socket there; a later
// start finds it, asks it to show its window and ends. A socket left behind
// by a program that crashed answers nobody, its lock went with it, and it is
// replaced. The folder is $XDG_RUNTIME_DIR/com.nidora.app (else one of the
// user's own under /tmp), readable by the user only.
class SingleInstance {
 public:
  enum class Role {
    First,        // this process runs the program
    HandedOver,   // another process was running and shows its window now
    Unreachable,  // another process runs and did not answer in time: this one must not run beside it
  };

  // `folder`: where the socket lives (tests); empty: the default place.
  explicit SingleInstance(std::string folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Before the toolkit starts. A running program takes the connection
  // within about a second (kConnect) and answers within another (kAnswer);
  // one that holds the folder without listening (starting, or ending) is
  // waited for up to kStarting. Nothing is taken over on a time-out: only a
  // socket nobody listens on, in a folder nobody holds, is replaced.
  Role Claim();

  // With the toolkit running (First only): listens from `after` on, on the
  // event loop (the window's first frame does not wait for the local
  // socket's libraries); `show` runs on the UI thread each time a later
  // start asks. Listening ends with the event loop.
  void Listen(std::function<void()> show, std::chrono::milliseconds after = kListenDelay);
  // Whether the socket is listening (UI thread).
  bool Listening() const { return listener_ != nullptr; }
  const std::string& SocketPath() const { return path_; }

  static constexpr std::chrono::milliseconds kConnect{1000};
  static constexpr std::chrono::milliseconds kAnswer{1000};
  static constexpr std::chrono::milliseconds kStarting{3000};
  static constexpr std::chrono::milliseconds kListenDelay{300};

 private:
  // Takes the folder's lock (true also where the folder has no locks).
  bool lockFolder();

  std::string folder_;
  std::string path_;
  int folderFd_ = -1;
  bool claimed_ = false;
  QObject* guard_ = nullptr;     // lives while this object does (UI thread)
  QObject* listener_ = nullptr;  // the module's server, a child of guard_
};

}  // namespace nidora::app

// The local socket's module: a QLocalServer at `path` (the user's access
// only) that calls `show` for each "show" asked, on the calling thread, and
// stops listening when the event loop ends. Null, with `error` set, when it
// cannot listen.
extern "C" QObject* nidora_instance_listen(const QString* path, const std::function<void()>* show, QString* error);
