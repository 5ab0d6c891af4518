// The push socket module: a QWebSocket behind the PushSocket interface.
// Only the toolkit is linked here; everything the program decides about the
// socket (when to open, ping, give up) stays in PushLink.
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include "app/push_socket.h"
#include "http/tls_trust.h"

namespace {

class WebSocket final : public nidora::app::PushSocket {
 public:
  explicit WebSocket(nidora::app::PushSocketEvents events) : events_(std::move(events)) {}
  ~WebSocket() override { Abort(); }

  void Open(const nidora::app::PushSocketTarget& target) override {
    Abort();
    socket_ = new QWebSocket(target.origin, QWebSocketProtocol::VersionLatest);
    // Like every request of the program: straight to the server.
    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->setMaxAllowedIncomingMessageSize(target.maxMessageBytes);
    QWebSocket* s = socket_;
    // Each connection holds its own copy of the callback: the owner may let
    // this object go from inside one (the socket itself goes later).
    QObject::connect(s, &QWebSocket::connected, s, [fn = events_.connected] {
      if (fn) fn();
    });
    // Any sign of life answers the question a ping asks.
    QObject::connect(s, &QWebSocket::pong, s, [fn = events_.pong] {
      if (fn) fn();
    });
    QObject::connect(s, &QWebSocket::disconnected, s, [fn = events_.dropped] {
      if (fn) fn();
    });
    // (Qt 6.4 names the signal error().)
    QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), s,
                     [fn = events_.dropped](QAbstractSocket::SocketError) {
                       if (fn) fn();
                     });
    QObject::connect(s, &QWebSocket::textMessageReceived, s, [fn = events_.text](const QString& message) {
      if (fn) fn(message);
    });
    if (!target.certificateSha256.isEmpty()) {
      // The certificate the user trusted for this server, and no other, as
      // for every request: the errors are let pass for exactly that one
      // before the upgrade (and its cookie) goes.
      s->setSslConfiguration(nidora::tls::ConfigurationFor(target.certificateSha256));
      const QByteArray pin = target.certificateSha256;
      QObject::connect(s, &QWebSocket::sslErrors, s, [s, pin](const QList<QSslError>&) {
        if (nidora::tls::IsPinned(s->sslConfiguration().peerCertificate(), pin)) s->ignoreSslErrors();
      });
    }
    QNetworkRequest request{QUrl(target.url)};
    if (!target.cookie.isEmpty()) request.setRawHeader("Cookie", target.cookie);
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({target.protocol});
    s->open(request, options);
  }

  void Ping() override {
    if (socket_) socket_->ping();
  }

  void Abort() override {
    QWebSocket* s = socket_;
    socket_ = nullptr;
    if (!s) return;
    // Nobody is told: the owner is closing it.
    QObject::disconnect(s, nullptr, nullptr, nullptr);
    s->abort();
    s->deleteLater();
  }

 private:
  nidora::app::PushSocketEvents events_;
  QWebSocket* socket_ = nullptr;
};

}  // namespace

extern "C" Q_DECL_EXPORT nidora::app::PushSocket* nidora_push_socket_new(nidora::app::PushSocketEvents* events) {
  return new WebSocket(std::move(*events));
}

extern "C" Q_DECL_EXPORT void nidora_push_prepare() { (void)QSslConfiguration::defaultConfiguration(); }
