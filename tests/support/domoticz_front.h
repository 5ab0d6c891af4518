#pragma once

#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/tasks.h"

namespace nidora::testing {

// The front door of a stand-in Domoticz on 127.0.0.1: like the real server,
// one port answers both the JSON requests and the websocket "/json". Plain
// requests are relayed byte for byte to the HTTP server at `httpPort` (a
// cpp-httplib FakeDomoticz); an upgrade to "/json" with the sub-protocol
// "domoticz" and an Origin becomes a websocket of this object's own (the
// server refuses anything else with 400 or 404). It runs on a thread of its
// own, so the program under test may block its UI thread while it answers.
class DomoticzFront {
 public:
  struct Peer {
    QString origin, protocol;
    QByteArray cookie;
  };

  // `port` 0: any free one.
  explicit DomoticzFront(int httpPort, int port = 0) {
    anchor_.moveToThread(&thread_);
    thread_.start();
    run([&] { door_ = new Door(httpPort, port); });
  }
  ~DomoticzFront() {
    run([&] { delete door_; });
    thread_.quit();
    thread_.wait();
  }
  DomoticzFront(const DomoticzFront&) = delete;
  DomoticzFront& operator=(const DomoticzFront&) = delete;

  int port() {
    int p = 0;
    run([&] { p = door_->port(); });
    return p;
  }
  void Push(const std::string& text) {
    run([&] { door_->Push(text); });
  }
  void CloseAll() {
    run([&] { door_->CloseAll(); });
  }
  // Pings every open socket; the client answers on its own, with no help
  // from the program (Pongs() counts the answers).
  void PingAll() {
    run([&] { door_->PingAll(); });
  }
  int Pongs() {
    int n = 0;
    run([&] { n = door_->Pongs(); });
    return n;
  }
  void RefuseUpgrades(bool refuse) {
    run([&] { door_->RefuseUpgrades(refuse); });
  }
  std::size_t OpenSockets() {
    std::size_t n = 0;
    run([&] { n = door_->OpenSockets(); });
    return n;
  }
  std::vector<Peer> Peers() {
    std::vector<Peer> out;
    run([&] { out = door_->Peers(); });
    return out;
  }

 private:
  // Runs `fn` on the front's thread and waits for it, through hand-overs
  // ThreadSanitizer can follow (Qt's own blocking call is invisible to it).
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
  Door(int httpPort, int port) : httpPort_(httpPort), ws_("Domoticz", QWebSocketServer::NonSecureMode) {
    ws_.setSupportedSubprotocols({"domoticz"});
    QObject::connect(&tcp_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* c = tcp_.nextPendingConnection()) accept(c);
    });
    QObject::connect(&ws_, &QWebSocketServer::newConnection, this, [this] {
      while (QWebSocket* s = ws_.nextPendingConnection()) {
        s->setParent(this);
        peers_.push_back({s->origin(), s->subprotocol(), s->request().rawHeader("Cookie")});
        sockets_.push_back(s);
        QObject::connect(s, &QWebSocket::pong, this, [this] { ++pongs_; });
        QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
          std::erase(sockets_, s);
          s->deleteLater();
        });
      }
    });
    tcp_.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
  }
  ~Door() override { CloseAll(); }

  int port() const { return tcp_.serverPort(); }
  // Sends a text frame to every open socket.
  void Push(const std::string& text) {
    for (QWebSocket* s : sockets_) s->sendTextMessage(QString::fromStdString(text));
  }
  void CloseAll() {
    for (QWebSocket* s : std::vector<QWebSocket*>(sockets_)) s->close();
  }
  void PingAll() {
    for (QWebSocket* s : sockets_) s->ping();
  }
  int Pongs() const { return pongs_; }
  // While set, upgrades are refused (404), as by a server without the socket.
  void RefuseUpgrades(bool refuse) { refuse_ = refuse; }
  std::size_t OpenSockets() const { return sockets_.size(); }
  const std::vector<Peer>& Peers() const { return peers_; }

 private:
  void accept(QTcpSocket* c) {
    c->setParent(this);
    QObject::connect(c, &QTcpSocket::readyRead, this, [this, c] { route(c); });
    if (c->bytesAvailable() > 0) route(c);
  }

  // Looks at the request head (without taking it) and routes the connection.
  void route(QTcpSocket* c) {
    const QByteArray head = c->peek(c->bytesAvailable());
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) return;  // not all there yet
    QObject::disconnect(c, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray lower = head.left(end).toLower();
    if (!lower.contains("\nupgrade: websocket")) {
      relay(c);
      return;
    }
    const bool rightPath = head.startsWith("GET /json ");
    const bool complete = lower.contains("\norigin:") && lower.contains("\nsec-websocket-protocol:");
    if (refuse_ || !rightPath || !complete) {
      c->write(!complete && rightPath && !refuse_ ? "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
                                                  : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      c->disconnectFromHost();
      return;
    }
    ws_.handleConnection(c);
  }

  void relay(QTcpSocket* c) {
    auto* up = new QTcpSocket(c);
    QObject::connect(up, &QTcpSocket::connected, c, [c, up] { up->write(c->readAll()); });
    QObject::connect(c, &QTcpSocket::readyRead, up, [c, up] {
      if (up->state() == QAbstractSocket::ConnectedState) up->write(c->readAll());
    });
    QObject::connect(up, &QTcpSocket::readyRead, c, [c, up] { c->write(up->readAll()); });
    QObject::connect(up, &QTcpSocket::disconnected, c, [c] { c->disconnectFromHost(); });
    QObject::connect(c, &QTcpSocket::disconnected, c, [c] { c->deleteLater(); });
    up->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(httpPort_));
  }

  int httpPort_;
  QTcpServer tcp_;
  QWebSocketServer ws_;
  std::vector<QWebSocket*> sockets_;
  std::vector<Peer> peers_;
  bool refuse_ = false;
  int pongs_ = 0;
 };

  QThread thread_;
  tasks::CallDispatcher anchor_;
  Door* door_ = nullptr;
};

}  // namespace nidora::testing
