#include "app/push_link.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include "tasks/tasks.h"

namespace nidora::app {

PushLink::PushLink(Source source) : PushLink(std::move(source), Timing{}) {}

PushLink::PushLink(Source source, Timing timing)
    : source_(std::move(source)),
      timing_(timing),
      retry_(new QTimer(this)),
      handshake_(new QTimer(this)),
      ping_(new QTimer(this)),
      pongWait_(new QTimer(this)),
      stable_(new QTimer(this)),
      backoff_(timing.retryFirst, timing.retryMax) {
  retry_->setSingleShot(true);
  QObject::connect(retry_, &QTimer::timeout, this, [this] { Update(); });
  handshake_->setSingleShot(true);
  handshake_->setInterval(timing_.handshake);
  QObject::connect(handshake_, &QTimer::timeout, this, [this] { dropped(); });
  ping_->setInterval(timing_.ping);
  QObject::connect(ping_, &QTimer::timeout, this, [this] {
    if (!socket_) return;
    socket_->ping();
    if (!pongWait_->isActive()) pongWait_->start();
  });
  pongWait_->setSingleShot(true);
  pongWait_->setInterval(timing_.pongWait);
  QObject::connect(pongWait_, &QTimer::timeout, this, [this] { dropped(); });
  stable_->setSingleShot(true);
  stable_->setInterval(timing_.stableAfter);
  QObject::connect(stable_, &QTimer::timeout, this, [this] { backoff_.Reset(); });
}

void PushLink::Prepare() {
  tasks::RunInBackground([] { (void)QSslConfiguration::defaultConfiguration(); });
}

PushLink::~PushLink() {
  // Nobody is told any more: the pages go with the application.
  blockSignals(true);
  close();
}

bool PushLink::RetryScheduled() const { return retry_->isActive(); }

void PushLink::Update() {
  const backend::ProviderPtr provider = source_.active ? source_.active() : nullptr;
  const std::uint64_t generation = source_.generation ? source_.generation() : 0;
  const std::optional<backend::PushEndpoint> endpoint = provider ? provider->Push() : std::nullopt;
  if (!endpoint) {
    retry_->stop();
    backoff_.Reset();
    close();
    return;
  }
  // The open (or opening) socket of the same server stays; a renewed session
  // cookie does not matter to a socket already signed in.
  const bool same = socket_ && provider_.lock() == provider && generation == generation_ && endpoint_ &&
                    endpoint_->Url == endpoint->Url && endpoint_->Origin == endpoint->Origin;
  if (same) return;
  if (retry_->isActive() && provider_.lock() == provider && generation == generation_) return;  // waiting
  close();
  retry_->stop();
  provider_ = provider;
  generation_ = generation;
  open(*endpoint);
}

void PushLink::open(const backend::PushEndpoint& endpoint) {
  endpoint_ = endpoint;
  socket_ = new QWebSocket(QString::fromStdString(endpoint.Origin), QWebSocketProtocol::VersionLatest, this);
  // Like every request of the program: straight to the server.
  socket_->setProxy(QNetworkProxy::NoProxy);
  socket_->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
  QWebSocket* s = socket_;
  QObject::connect(s, &QWebSocket::connected, this, [this, s] {
    if (s != socket_) return;
    handshake_->stop();
    ping_->start();
    stable_->start();
    setUp(true);
  });
  // Any sign of life answers the question a ping asks.
  QObject::connect(s, &QWebSocket::pong, this, [this, s] {
    if (s == socket_) pongWait_->stop();
  });
  QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
    if (s == socket_) dropped();
  });
  // (Qt 6.4 names the signal error().)
  QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, s](QAbstractSocket::SocketError) {
    if (s == socket_) dropped();
  });
  QObject::connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& message) {
    if (s != socket_) return;
    pongWait_->stop();
    received(message);
  });
  if (!endpoint.CertificateSha256.empty()) {
    // The certificate the user trusted for this server, and no other: no
    // authority is asked, so every certificate raises errors, and they are
    // let pass for exactly that one before the upgrade (and its cookie) goes.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    s->setSslConfiguration(tls);
    const QByteArray pin = QByteArray::fromStdString(endpoint.CertificateSha256);
    QObject::connect(s, &QWebSocket::sslErrors, s, [s, pin](const QList<QSslError>&) {
      const QSslCertificate peer = s->sslConfiguration().peerCertificate();
      if (!peer.isNull() && peer.digest(QCryptographicHash::Sha256).toHex() == pin) s->ignoreSslErrors();
    });
  }
  QNetworkRequest request(QUrl(QString::fromStdString(endpoint.Url)));
  if (!endpoint.Cookie.empty()) request.setRawHeader("Cookie", QByteArray::fromStdString(endpoint.Cookie));
  QWebSocketHandshakeOptions options;
  options.setSubprotocols({QString::fromStdString(endpoint.Protocol)});
  handshake_->start();
  s->open(request, options);
}

QWebSocket* PushLink::takeSocket() {
  QWebSocket* s = socket_;
  socket_ = nullptr;
  for (QTimer* t : {handshake_, ping_, pongWait_, stable_}) t->stop();
  if (s) {
    s->disconnect(this);
    s->deleteLater();
  }
  return s;
}

void PushLink::close() {
  QWebSocket* s = takeSocket();
  if (!s) return;
  s->abort();
  setUp(false);
}

void PushLink::setUp(bool up) {
  if (up_ == up) return;
  up_ = up;
  emit upChanged(up);
}

void PushLink::dropped() {
  // Called for the error and again for the close that follows: once is enough.
  QWebSocket* gone = takeSocket();
  if (!gone) return;
  gone->abort();
  ++drops_;
  // The wait starts before anyone hears of the drop: an Update() it leads to
  // waits too instead of opening at once.
  lastDelay_ = backoff_.Next();
  retry_->start(lastDelay_);
  setUp(false);
}

void PushLink::received(const QString& message) {
  auto provider = provider_.lock();
  if (!provider) return;
  const QByteArray utf8 = message.toUtf8();
  auto records = provider->DecodePush(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (!records) {
    ++rejected_;
    return;
  }
  if (!records->empty()) emit devicesPushed(*records, generation_);
}

}  // namespace nidora::app
