#pragma once

#include <functional>
#include <string>

class QSocketNotifier;

namespace nidora::app {

// One running program per user session: the first start listens on a
// local socket of its own; a later start finds it, asks it to show its
// window and ends. A socket left behind by a program that crashed answers
// nobody and is replaced. The socket lives in $XDG_RUNTIME_DIR/com.nidora.app
// (else in a folder of the user's own under /tmp), readable by the user only.
class SingleInstance {
 public:
  enum class Role {
    First,       // this process runs the program
    HandedOver,  // another process was running and shows its window now
  };

  // `folder`: where the socket lives (tests); empty: the default place.
  explicit SingleInstance(std::string folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Before the toolkit starts. Blocks at most about a second.
  Role Claim();
  // With the toolkit running (First only): `show` runs on the UI thread each
  // time a later start asks.
  void Listen(std::function<void()> show);
  const std::string& SocketPath() const { return path_; }

 private:
  void accept();

  std::string folder_;
  std::string path_;
  int listening_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::function<void()> show_;
};

}  // namespace nidora::app
