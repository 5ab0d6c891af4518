#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backend/backoff.h"
#include "backend/manager.h"

class QTimer;
class QWebSocket;

namespace nidora::app {

// Keeps the active server's push socket open while the server is connected
// and hands the device records it pushes to the pages. When the socket
// drops, it is opened again after 2 s, doubling up to 60 s. Only listens:
// nothing is ever sent on the socket, so the server's pushes are never
// narrowed to some devices. UI thread only.
class PushLink : public QObject {
 public:
  struct Hooks {
    std::function<backend::ProviderPtr()> active;    // null: none
    std::function<std::uint64_t()> generation;      // the active provider's
    // Records pushed by the provider of `generation`, checked and converted.
    std::function<void(const std::vector<models::Device>&, std::uint64_t generation)> devices;
    std::function<void(bool up)> upChanged;
  };

  // Pushes larger than this are dropped (a device's answer is ~2 KB).
  static constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;

  explicit PushLink(Hooks hooks);
  ~PushLink() override;

  // Reads the active provider's state: opens its socket when it is
  // connected and has one, closes it otherwise.
  void Update();
  bool IsUp() const { return up_; }
  bool RetryScheduled() const;
  std::chrono::milliseconds RetryDelay() const { return lastDelay_; }
  // Messages that did not decode (dropped).
  int Rejected() const { return rejected_; }

 private:
  void open(const backend::PushEndpoint& endpoint);
  // Detaches the current socket (deleted later); null when there is none.
  QWebSocket* takeSocket();
  void close();
  void setUp(bool up);
  void dropped();
  void received(const QString& message);

  Hooks hooks_;
  QWebSocket* socket_ = nullptr;  // the current one; replaced on every open
  QTimer* retry_;
  backend::Backoff backoff_;
  std::chrono::milliseconds lastDelay_{0};
  std::optional<backend::PushEndpoint> endpoint_;
  std::weak_ptr<backend::Provider> provider_;
  std::uint64_t generation_ = 0;
  bool up_ = false;
  int rejected_ = 0;
};

}  // namespace nidora::app
