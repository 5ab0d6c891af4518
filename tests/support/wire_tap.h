#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "tasks/tasks.h"

namespace nidora::testing {

// A door in front of a stand-in server on 127.0.0.1 that passes every
// connection through to `targetPort` byte for byte and counts the bytes it
// passes, both ways: what really went over the socket, headers, frame
// headers, masks and pings included. A connection whose first request asks
// for a websocket upgrade counts as a push socket's (its hand-shake too);
// any other as plain requests'. It runs on a thread of its own.
class WireTap {
 public:
  explicit WireTap(int targetPort) {
    anchor_.moveToThread(&thread_);
    thread_.start();
    run([&] { door_ = new Door(targetPort, *this); });
  }
  ~WireTap() {
    run([&] { delete door_; });
    thread_.quit();
    thread_.wait();
  }
  WireTap(const WireTap&) = delete;
  WireTap& operator=(const WireTap&) = delete;

  int port() {
    int p = 0;
    run([&] { p = door_->port(); });
    return p;
  }
  // Bytes passed so far, both ways, on connections of plain requests and on
  // push sockets.
  std::size_t RequestBytes() const { return request_.load(); }
  std::size_t SocketBytes() const { return socket_.load(); }

 private:
  template <typename Fn>
  void run(Fn&& fn) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    anchor_.Post([&] {
      fn();
      std::lock_guard lock(mu);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }

  class Door : public QObject {
   public:
    Door(int targetPort, WireTap& tap) : target_(targetPort), tap_(tap) {
      QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* c = server_.nextPendingConnection()) pass(c);
      });
      server_.listen(QHostAddress::LocalHost, 0);
    }
    int port() const { return server_.serverPort(); }

   private:
    void pass(QTcpSocket* client) {
      client->setParent(this);
      auto* up = new QTcpSocket(client);
      // Which count the connection's bytes go to, decided once the head of
      // its first request is through (counted then).
      struct Line {
        std::atomic<std::size_t>* counter = nullptr;
        QByteArray head;
      };
      auto line = std::make_shared<Line>();
      const auto count = [this, line](const QByteArray& bytes) {
        if (line->counter) {
          *line->counter += static_cast<std::size_t>(bytes.size());
          return;
        }
        line->head += bytes;
        if (!line->head.contains("\r\n\r\n")) return;
        line->counter = line->head.toLower().contains("\nupgrade: websocket") ? &tap_.socket_ : &tap_.request_;
        *line->counter += static_cast<std::size_t>(line->head.size());
      };
      const auto toUp = [client, up, count] {
        if (up->state() != QAbstractSocket::ConnectedState) return;  // passed on once it is
        const QByteArray bytes = client->readAll();
        count(bytes);
        up->write(bytes);
      };
      QObject::connect(up, &QTcpSocket::connected, client, toUp);
      QObject::connect(client, &QTcpSocket::readyRead, up, toUp);
      QObject::connect(up, &QTcpSocket::readyRead, client, [client, up, count] {
        const QByteArray bytes = up->readAll();
        count(bytes);
        client->write(bytes);
      });
      QObject::connect(up, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
      QObject::connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
      up->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(target_));
    }

    int target_;
    WireTap& tap_;
    QTcpServer server_;
  };

  std::atomic<std::size_t> request_{0}, socket_{0};
  QThread thread_;
  tasks::CallDispatcher anchor_;
  Door* door_ = nullptr;
};

}  // namespace nidora::testing
