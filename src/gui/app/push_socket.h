#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace nidora::app {

// What a push socket is opened with.
struct PushSocketTarget {
  QString url;      // ws:// or wss://
  QString origin;
  QByteArray cookie;  // empty: none
  QString protocol;
  // Hex SHA-256 of the only certificate accepted (no authority is asked);
  // empty: the system's authorities decide.
  QByteArray certificateSha256;
  qint64 maxMessageBytes = 0;
};

// What a push socket tells, each at most once per event, on the UI thread.
struct PushSocketEvents {
  std::function<void()> connected;
  std::function<void()> dropped;  // an error or the close (possibly both)
  std::function<void()> pong;
  std::function<void(const QString&)> text;
};

// One WebSocket to the server. It lives in a module of its own, loaded with
// the first socket: the toolkit's network libraries (and their Kerberos and
// proxy libraries) are not loaded before the window.
class PushSocket {
 public:
  virtual ~PushSocket() = default;
  virtual void Open(const PushSocketTarget& target) = 0;
  virtual void Ping() = 0;
  // Closes at once; no event follows.
  virtual void Abort() = 0;
};

// A new socket; null when the module cannot be loaded (`error` says why).
// Thread-safe loading. The object returned belongs to the UI thread; the
// WebSocket it drives lives on a thread of the sockets' own, so that its
// hand-shake and messages do not wait for the UI thread's paints, and its
// events reach the UI thread in order (none after Abort).
std::unique_ptr<PushSocket> NewPushSocket(PushSocketEvents events, QString* error = nullptr);

// Loads the module and readies the toolkit's TLS support, on the calling
// thread (a background one): opening the first socket then costs the UI
// thread nothing of it.
void PreparePushSockets();

}  // namespace nidora::app

// The module's one entry point.
extern "C" nidora::app::PushSocket* nidora_push_socket_new(nidora::app::PushSocketEvents* events);
extern "C" void nidora_push_prepare();
