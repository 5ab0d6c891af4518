#include "app/push_link.h"

#include <QTimer>

#include "base/diag.h"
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
    socket_->Ping();
    if (!pongWait_->isActive()) pongWait_->start();
  });
  pongWait_->setSingleShot(true);
  pongWait_->setInterval(timing_.pongWait);
  QObject::connect(pongWait_, &QTimer::timeout, this, [this] { dropped(); });
  stable_->setSingleShot(true);
  stable_->setInterval(timing_.stableAfter);
  QObject::connect(stable_, &QTimer::timeout, this, [this] { backoff_.Reset(); });
}

void PushLink::Prepare(std::function<void()> first) {
  tasks::RunInBackground([first = std::move(first)] {
    if (first) first();
    PreparePushSockets();
  });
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
  // Events of a socket let go of since are not this one's.
  const std::uint64_t id = ++socketSerial_;
  auto current = [this, id] { return socket_ && id == socketSerial_; };
  PushSocketEvents events;
  events.connected = [this, current] {
    if (!current()) return;
    handshake_->stop();
    ping_->start();
    stable_->start();
    setUp(true);
  };
  // Any sign of life answers the question a ping asks.
  events.pong = [this, current] {
    if (current()) pongWait_->stop();
  };
  events.dropped = [this, current] {
    if (current()) dropped();
  };
  events.text = [this, current](const QString& message) {
    if (!current()) return;
    pongWait_->stop();
    received(message);
  };
  QString why;
  socket_ = source_.makeSocket ? source_.makeSocket(std::move(events), &why) : NewPushSocket(std::move(events), &why);
  if (!socket_) {
    // Changes then come with the refresh alone; tried again as after a drop.
    base::Diag("WARN: socket degli aggiornamenti non disponibile: " + why.toStdString());
    lastDelay_ = backoff_.Next();
    retry_->start(lastDelay_);
    return;
  }
  PushSocketTarget target;
  target.url = QString::fromStdString(endpoint.Url);
  target.origin = QString::fromStdString(endpoint.Origin);
  target.cookie = QByteArray::fromStdString(endpoint.Cookie);
  target.protocol = QString::fromStdString(endpoint.Protocol);
  target.certificateSha256 = QByteArray::fromStdString(endpoint.CertificateSha256);
  target.maxMessageBytes = kMaxMessageBytes;
  handshake_->start();
  socket_->Open(target);
}

std::unique_ptr<PushSocket> PushLink::takeSocket() {
  for (QTimer* t : {handshake_, ping_, pongWait_, stable_}) t->stop();
  std::unique_ptr<PushSocket> s = std::move(socket_);
  if (s) s->Abort();
  return s;
}

void PushLink::close() {
  if (!takeSocket()) return;
  setUp(false);
}

void PushLink::setUp(bool up) {
  if (up_ == up) return;
  up_ = up;
  emit upChanged(up);
}

void PushLink::dropped() {
  // Called for the error and again for the close that follows: once is enough.
  if (!takeSocket()) return;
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
