// nidora_bare_connected's push socket, in a module of its own as the
// program's is: Qt WebSockets loads only when the connection needs it.
#include <QLabel>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

extern "C" Q_DECL_EXPORT void bare_socket_prepare() { (void)QSslConfiguration::defaultConfiguration(); }

extern "C" Q_DECL_EXPORT void bare_socket_open(QLabel* label, int port) {
  const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
  // What a Domoticz server asks of the socket: the web screens' origin and
  // their sub-protocol.
  auto* s = new QWebSocket(origin, QWebSocketProtocol::VersionLatest, label);
  s->setProxy(QNetworkProxy::NoProxy);
  QObject::connect(s, &QWebSocket::connected, label, [label] { label->setText(QStringLiteral("Connected · live")); });
  QObject::connect(s, &QWebSocket::disconnected, label, [label] { label->setText(QStringLiteral("No socket")); });
  QWebSocketHandshakeOptions options;
  options.setSubprotocols({QStringLiteral("domoticz")});
  s->open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/json").arg(port))), options);
}
