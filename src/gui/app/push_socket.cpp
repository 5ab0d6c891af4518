#include "app/push_socket.h"

#include <QPointer>

#include "app/network.h"
#include "modules/modules.h"
#include "tasks/tasks.h"

namespace nidora::app {

namespace {

struct Module {
  decltype(&::nidora_push_socket_new) make = nullptr;
  decltype(&::nidora_push_prepare) prepare = nullptr;
  QString error;
};

// Loaded once, on first use, and a failure is kept too. Initialisation of a local static is
// thread-safe, so a background preparation and the first socket can meet here.
const Module& module() {
  static const Module m = [] {
    Module loaded;
    modules::Load(QStringLiteral("libnidora_push.so"),
                  {{"nidora_push_socket_new", reinterpret_cast<void**>(&loaded.make)},
                   {"nidora_push_prepare", reinterpret_cast<void**>(&loaded.prepare)}},
                  &loaded.error);
    return loaded;
  }();
  return m;
}

// The sockets run on the network thread. A socket on the UI thread takes
// each step of its hand-shake between two of that thread's jobs, and at
// start those are the window's building and its first paint: there the
// hand-shake goes on meanwhile, and the socket is up (or down) by the time
// the window is drawn.
tasks::CallDispatcher* socketThread() { return NetworkThread(); }

// The module's socket, made, used and let go of on the sockets' thread only.
struct Remote {
  std::unique_ptr<PushSocket> socket;
};

// What the owner holds on the UI thread. Its calls go to the sockets'
// thread in order; the socket's events come back to the UI thread, in order,
// and those of an open since aborted are dropped there.
class ThreadedSocket final : public PushSocket {
 public:
  ThreadedSocket(decltype(&::nidora_push_socket_new) make, PushSocketEvents events)
      : make_(make), events_(std::move(events)) {}
  ~ThreadedSocket() override { Abort(); }

  void Open(const PushSocketTarget& target) override {
    Abort();
    guard_ = std::make_unique<QObject>();
    PushSocketEvents relayed = relay(QPointer<QObject>(guard_.get()));
    remote_ = std::make_shared<Remote>();
    socketThread()->Post([make = make_, remote = remote_, relayed = std::move(relayed), target]() mutable {
      remote->socket.reset(make(&relayed));
      remote->socket->Open(target);
    });
  }

  void Ping() override {
    if (!remote_) return;
    socketThread()->Post([remote = remote_] {
      if (remote->socket) remote->socket->Ping();
    });
  }

  void Abort() override {
    guard_.reset();  // whatever the socket said and is still on its way is dropped
    if (!remote_) return;
    socketThread()->Post([remote = std::move(remote_)] { remote->socket.reset(); });
  }

 private:
  // The owner's callbacks, each called on the UI thread while `guard` lives.
  PushSocketEvents relay(const QPointer<QObject>& guard) const {
    auto later = [guard](auto fn) {
      return [guard, fn](const auto&... args) {
        tasks::PostToUi([guard, fn, args...] {
          if (guard && fn) fn(args...);
        });
      };
    };
    return {later(events_.connected), later(events_.dropped), later(events_.pong), later(events_.text)};
  }

  decltype(&::nidora_push_socket_new) make_;
  PushSocketEvents events_;
  std::unique_ptr<QObject> guard_;
  std::shared_ptr<Remote> remote_;
};

}  // namespace

std::unique_ptr<PushSocket> NewPushSocket(PushSocketEvents events, QString* error) {
  const Module& m = module();
  if (!m.make) {
    if (error) *error = m.error;
    return nullptr;
  }
  return std::make_unique<ThreadedSocket>(m.make, std::move(events));
}

void PreparePushSockets() {
  (void)socketThread();
  if (const Module& m = module(); m.prepare) m.prepare();
}

}  // namespace nidora::app
