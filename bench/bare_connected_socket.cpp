// nidora_bare_connected's connection, in a module of its own as the
// program's is: Qt Network and Qt WebSockets load only when the connection
// needs them. One network thread, as the program's: one request, then the
// push socket.
#include <QLabel>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

extern "C" Q_DECL_EXPORT void bare_socket_prepare() { (void)QSslConfiguration::defaultConfiguration(); }

extern "C" Q_DECL_EXPORT void bare_socket_open(QLabel* label, int port) {
  auto* thread = new QThread();
  thread->setObjectName(QStringLiteral("network"));
  thread->start();
  auto* anchor = new QObject();
  anchor->moveToThread(thread);
  QMetaObject::invokeMethod(anchor, [label, port, anchor] {
    auto* nam = new QNetworkAccessManager(anchor);
    nam->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest question(QUrl(QStringLiteral("http://127.0.0.1:%1/json.htm?type=command&param=getversion").arg(port)));
    question.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = nam->get(question);
    QObject::connect(reply, &QNetworkReply::finished, anchor, [reply, label, port, anchor] {
      reply->readAll();
      reply->deleteLater();
      const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
      // What a Domoticz server asks of the socket: the web screens' origin
      // and their sub-protocol.
      auto* s = new QWebSocket(origin, QWebSocketProtocol::VersionLatest, anchor);
      s->setProxy(QNetworkProxy::NoProxy);
      auto say = [label](QString text) {
        QMetaObject::invokeMethod(label, [label, text] { label->setText(text); });
      };
      QObject::connect(s, &QWebSocket::connected, anchor, [say] { say(QStringLiteral("Connected · live")); });
      QObject::connect(s, &QWebSocket::disconnected, anchor, [say] { say(QStringLiteral("No socket")); });
      QWebSocketHandshakeOptions options;
      options.setSubprotocols({QStringLiteral("domoticz")});
      s->open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/json").arg(port))), options);
    });
  });
}
