#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/push_socket.h"
#include "backend/backoff.h"
#include "backend/manager.h"

class QTimer;

namespace nidora::app {

// Keeps the active server's push socket open while the server is connected
// and hands the device records it pushes to the pages. A socket that does
// not finish its handshake in time, or does not answer a ping within its
// wait, counts as dropped (after a suspend, a NAT that forgot the
// connection). When the socket drops, it is opened again after 2 s,
// doubling up to 60 s; the wait starts over only once a socket stayed up a
// minute (a proxy that accepts and closes at once is not hammered). Only
// listens: nothing but pings is ever sent on the socket, so the server's
// pushes are never narrowed to some devices. UI thread only.
class PushLink : public QObject {
  Q_OBJECT

 public:
  // What the link reads of the program.
  struct Source {
    std::function<backend::ProviderPtr()> active;  // null: none
    std::function<std::uint64_t()> generation;    // the active provider's
    // Makes a socket; unset: NewPushSocket (the module).
    std::function<std::unique_ptr<PushSocket>(PushSocketEvents, QString*)> makeSocket;
  };

  // Pushes larger than this are dropped (a device's answer is ~2 KB).
  static constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;

  struct Timing {
    std::chrono::milliseconds ping{30'000};        // a ping this often while up
    std::chrono::milliseconds pongWait{10'000};    // dead without a pong by then
    std::chrono::milliseconds handshake{10'000};   // dead without a handshake by then
    std::chrono::milliseconds stableAfter{60'000}; // up this long: the wait starts over
    std::chrono::milliseconds retryFirst = backend::Backoff::kFirst;
    std::chrono::milliseconds retryMax = backend::Backoff::kMax;
  };

  explicit PushLink(Source source);
  PushLink(Source source, Timing timing);
  ~PushLink() override;

  // Loads the socket's module and readies the toolkit's TLS support on a
  // background thread. A socket, even one without TLS, loads both when made:
  // done here while the window is built, opening the first socket does not
  // hold up the UI thread. `first`, when given, runs before on the same
  // task: a load that is needed sooner (each takes the loader's lock in turn).
  static void Prepare(std::function<void()> first = nullptr);

  // Reads the active provider's state: opens its socket when it is
  // connected and has one, closes it otherwise.
  void Update();
  bool IsUp() const { return up_; }
  bool RetryScheduled() const;
  std::chrono::milliseconds RetryDelay() const { return lastDelay_; }
  // Messages that did not decode (dropped).
  int Rejected() const { return rejected_; }
  // Sockets counted as dropped so far.
  int Drops() const { return drops_; }

 signals:
  // Records pushed by the provider of `generation`, checked and converted.
  void devicesPushed(const std::vector<nidora::models::Device>& devices, quint64 generation);
  // The socket came up or went down.
  void upChanged(bool up);

 private:
  void open(const backend::PushEndpoint& endpoint);
  // Detaches the current socket, closed and silent; null when there is none.
  std::unique_ptr<PushSocket> takeSocket();
  void close();
  void setUp(bool up);
  void dropped();
  void received(const QString& message);

  Source source_;
  Timing timing_;
  std::unique_ptr<PushSocket> socket_;  // the current one; replaced on every open
  std::uint64_t socketSerial_ = 0;        // of the current one
  QTimer* retry_;
  QTimer* handshake_;  // from the open to the handshake
  QTimer* ping_;       // while up
  QTimer* pongWait_;   // from a ping to its pong
  QTimer* stable_;     // from the handshake to a minute up
  backend::Backoff backoff_;
  std::chrono::milliseconds lastDelay_{0};
  std::optional<backend::PushEndpoint> endpoint_;
  std::weak_ptr<backend::Provider> provider_;
  std::uint64_t generation_ = 0;
  bool up_ = false;
  int rejected_ = 0;
  int drops_ = 0;
};

}  // namespace nidora::app
