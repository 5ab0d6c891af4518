// The local socket's module: the first program's end of the single-instance
// socket, a QLocalServer served on the event loop. Only the toolkit's
// network library is linked here; when to listen and what "show" does stay
// with SingleInstance.
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "app/single_instance.h"

namespace {

constexpr char kShow[] = "show\n";
constexpr qsizetype kRequestMax = 16;
// A client that has not asked within this is let go; at most this many at once.
constexpr int kRequestMs = 1000;
constexpr int kClientsMax = 64;

class Listener final : public QLocalServer {
 public:
  explicit Listener(std::function<void()> show) : show_(std::move(show)) {
    connect(this, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* client = nextPendingConnection()) serve(client);
    });
    // The program stops answering once its event loop ends: a later start
    // then finds nobody listening and waits for this process to go.
    if (QCoreApplication* app = QCoreApplication::instance())
      connect(app, &QCoreApplication::aboutToQuit, this, &QLocalServer::close);
  }

 private:
  // Every client is read as its bytes come, never waited for: one that
  // sends nothing, or goes before the answer, costs the event loop nothing.
  void serve(QLocalSocket* client) {
    if (clients_ >= kClientsMax) {
      client->abort();
      client->deleteLater();
      return;
    }
    ++clients_;
    connect(client, &QObject::destroyed, this, [this] { --clients_; });
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::errorOccurred, client, [client](QLocalSocket::LocalSocketError) {
      client->abort();
      client->deleteLater();
    });
    QTimer::singleShot(kRequestMs, client, [client] {
      client->abort();
      client->deleteLater();
    });
    connect(client, &QLocalSocket::readyRead, client, [this, client] {
      const QByteArray asked = client->peek(kRequestMax);
      if (asked.startsWith(kShow)) {
        client->read(asked.size());
        // The answer may find the client gone: the write then fails (the
        // toolkit sends without SIGPIPE) and the client is let go.
        client->write("ok\n");
        client->disconnectFromServer();
        if (show_) show_();
      } else if (asked.size() >= kRequestMax || !QByteArray(kShow).startsWith(asked)) {
        client->abort();
        client->deleteLater();
      }
    });
  }

  std::function<void()> show_;
  int clients_ = 0;
};

}  // namespace

extern "C" QObject* nidora_instance_listen(const QString* path, const std::function<void()>* show, QString* error) {
  auto listener = std::make_unique<Listener>(show ? *show : std::function<void()>());
  // The socket is made with the user's access only (and the folder is the
  // user's alone); one already there is not removed here: the claim removed
  // a dead one, a live one belongs to another program.
  listener->setSocketOptions(QLocalServer::UserAccessOption);
  if (!listener->listen(*path)) {
    if (error) *error = listener->errorString();
    return nullptr;
  }
  return listener.release();
}
