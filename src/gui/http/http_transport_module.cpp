// The transport module: every HTTP request and TLS hand-shake of the program
// through Qt Network, on one network thread with one QNetworkAccessManager
// (one connection cache for the whole program). Only the toolkit is linked
// here; what a request means stays in the core.
#include <QCoreApplication>
#include <QEvent>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/sync_annotations.h"
#include "http/tls_trust.h"
#include "net/transport_module.h"

namespace {

namespace net = nidora::net;
namespace tls = nidora::tls;
// simdjson reads up to this many bytes past the end of its input: the body
// keeps that much spare room, so parsing works on it in place.
constexpr std::size_t kParsePadding = 64;
constexpr std::size_t kMaxCookies = 32;
constexpr std::size_t kReadAhead = 256 << 10;


// ------------------------------------------------------------ the thread

// Runs the jobs posted to it on its thread, in order. The hand-over is told
// to ThreadSanitizer, which cannot see through Qt's event queue.
class Dispatcher final : public QObject {
 public:
  void Post(std::function<void()> job) {
    auto* e = new Job(std::move(job));
    nidora::base::HappensBefore(e);
    QCoreApplication::postEvent(this, e);
  }

 protected:
  bool event(QEvent* e) override {
    nidora::base::HappensAfter(e);
    if (e->type() != kJob) return QObject::event(e);
    static_cast<Job*>(e)->job();
    return true;
  }

 private:
  static constexpr QEvent::Type kJob = static_cast<QEvent::Type>(QEvent::User + 7);
  struct Job final : QEvent {
    explicit Job(std::function<void()> j) : QEvent(kJob), job(std::move(j)) {}
    std::function<void()> job;
  };
};

// A thread of the module's own, where nobody gave one: a QThread beside the
// program's toolkit application, or, in a process without one (the core's
// tests, a benchmark), a thread that runs a QCoreApplication of its own.
class OwnThread {
 public:
  static OwnThread& Get() {
    static OwnThread* t = new OwnThread();  // lives as long as the process
    return *t;
  }
  void Post(std::function<void()> job) { dispatcher_->Post(std::move(job)); }

 private:
  OwnThread() {
    if (QCoreApplication::instance() != nullptr) {
      auto* thread = new QThread();
      thread->setObjectName(QStringLiteral("network"));
      thread->start();
      dispatcher_ = new Dispatcher();
      dispatcher_->moveToThread(thread);
      return;
    }
    std::promise<Dispatcher*> ready;
    std::thread([&ready] {
      static int argc = 1;
      static char name[] = "nidora-network";
      static char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      Dispatcher dispatcher;
      ready.set_value(&dispatcher);
      app.exec();
    }).detach();
    dispatcher_ = ready.get_future().get();
    // The thread stays until the process ends, idle between jobs.
  }
  Dispatcher* dispatcher_ = nullptr;
};

// ------------------------------------------------------------ requests

// A request under way, on the network thread.
struct Pending {
  net::Engine::Done done;
  QByteArray pin;  // empty: the system's authorities decide
  std::size_t maxBody = 0;
  net::Response response;
  bool tooLarge = false;
  bool mismatch = false;  // a pin, and another certificate
  QByteArray seen;        // the certificate the server presented, when looked at
  bool untrusted = false;  // no pin, and the certificate did not verify

  void Finish(net::Outcome o) {
    if (!done) return;
    auto d = std::move(done);
    done = nullptr;
    d(std::move(o));
  }
};

net::Outcome failure(std::string_view kind, std::string message) {
  net::Outcome o;
  o.kind = kind;
  o.message = std::move(message);
  return o;
}

std::string_view kindOf(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProtocolFailure:
      return net::kNoAnswer;
    case QNetworkReply::TimeoutError:
      return net::kTimedOut;
    case QNetworkReply::SslHandshakeFailedError:
      return net::kTLSFailed;
    default:
      return {};
  }
}

// Plain words for what went wrong, without the address (Qt's own texts
// name the whole address, query and all).
const char* wordsFor(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError: return "connessione rifiutata";
    case QNetworkReply::RemoteHostClosedError: return "connessione chiusa dal server senza risposta";
    case QNetworkReply::HostNotFoundError: return "nome del server sconosciuto";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return "rete non disponibile";
    case QNetworkReply::TimeoutError: return "tempo scaduto";
    case QNetworkReply::SslHandshakeFailedError: return "handshake TLS non riuscito";
    case QNetworkReply::ProtocolFailure: return "risposta non HTTP";
    case QNetworkReply::ProtocolUnknownError: return "protocollo non supportato";
    default: return "errore di rete";
  }
}

// What lives on the network thread: the one access manager, and what is
// under way there. Touched on that thread only.
class Network {
 public:
  void Start(std::uint64_t id, const net::Request& request, const std::string& pinned, std::size_t maxBody,
             net::Engine::Done done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->pin = QByteArray::fromStdString(pinned);
    pending->maxBody = maxBody;
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || (!https && url.scheme() != QLatin1String("http"))) {
      pending->Finish(failure({}, "indirizzo non valido"));
      return;
    }
    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt's own transfer time-out only measures silence; the whole request's
    // limit is the caller's.
    r.setTransferTimeout(0);
    for (const std::string& h : request.headers) {
      const auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string_view value = std::string_view(h).substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.setRawHeader(QByteArray::fromStdString(h.substr(0, colon)), QByteArray(value.data(), qsizetype(value.size())));
    }
    if (request.useBasicAuth)
      r.setRawHeader("Authorization",
                     "Basic " + QByteArray::fromStdString(request.username + ":" + request.password).toBase64());
    if (https) r.setSslConfiguration(tls::ConfigurationFor(pending->pin));
    // A connection kept from a request made with another pin (or none) was
    // checked against that one: the hand-shake is made again.
    const QString origin = url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':') +
                           QString::number(url.port(https ? 443 : 80));
    const auto last = pins_.find(origin);
    if (last != pins_.end() && last->second != pending->pin) nam().clearConnectionCache();
    pins_[origin] = pending->pin;

    QNetworkReply* reply;
    if (request.form.empty()) {
      reply = nam().get(r);
    } else {
      r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
      reply = nam().post(r, QByteArray::fromStdString(request.form));
    }
    // The toolkit reads ahead only this far: an answer without end fills
    // neither its buffer nor ours.
    reply->setReadBufferSize(qint64(kReadAhead));
    under_[id] = reply;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, pending](const QList<QSslError>&) {
      const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
      pending->seen = tls::Sha256Hex(peer);
      if (!pending->pin.isEmpty()) {
        if (tls::IsPinned(peer, pending->pin)) reply->ignoreSslErrors();
        else pending->mismatch = true;
        return;
      }
      pending->untrusted = true;
    });
    // A second look once the session is up: the pinned certificate, or the
    // connection ends before the request is answered.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, pending] {
      if (pending->pin.isEmpty()) return;
      const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
      if (!tls::IsPinned(peer, pending->pin)) {
        pending->seen = tls::Sha256Hex(peer);
        pending->mismatch = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, pending] {
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && length.toULongLong() > pending->maxBody) {
        pending->tooLarge = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, pending] { take(*reply, *pending); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, id, reply, pending] {
      take(*reply, *pending);
      under_.erase(id);
      pending->Finish(outcome(*reply, *pending));
      reply->deleteLater();
    });
  }

  void LookAtCertificate(std::uint64_t id, const std::string& host, int port, net::Engine::Done done) {
    auto* socket = new QSslSocket();
    under_[id] = socket;
    socket->setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // No authority at all: the certificate always raises errors, which are
    // never let pass, so the hand-shake ends there and nothing is sent.
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    auto finish = [this, id, socket, done = std::make_shared<net::Engine::Done>(std::move(done))](net::Outcome o) {
      under_.erase(id);
      QObject::disconnect(socket, nullptr, nullptr, nullptr);
      socket->abort();
      socket->deleteLater();
      if (*done) {
        auto d = std::move(*done);
        *done = nullptr;
        d(std::move(o));
      }
    };
    QObject::connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket,
                     [socket, finish](const QList<QSslError>&) {
                       net::Outcome o;
                       o.certificate = tls::Sha256Hex(socket->peerCertificate()).toStdString();
                       if (o.certificate.empty()) o = failure(net::kTLSFailed, "nessun certificato presentato");
                       finish(std::move(o));
                     });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, finish] {
      net::Outcome o;
      o.certificate = tls::Sha256Hex(socket->peerCertificate()).toStdString();
      finish(std::move(o));
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [finish](QAbstractSocket::SocketError e) {
      const bool away = e == QAbstractSocket::ConnectionRefusedError || e == QAbstractSocket::HostNotFoundError ||
                        e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::NetworkError ||
                        e == QAbstractSocket::SocketTimeoutError;
      finish(away ? failure(net::kNoAnswer, "nessuna risposta") : failure(net::kTLSFailed, "handshake TLS non riuscito"));
    });
    socket->connectToHostEncrypted(QString::fromStdString(host), quint16(port));
  }

  void Abort(std::uint64_t id) {
    const auto it = under_.find(id);
    if (it == under_.end()) return;
    QPointer<QObject> what = it->second;
    under_.erase(it);
    if (auto* reply = qobject_cast<QNetworkReply*>(what.data())) {
      reply->abort();
    } else if (auto* socket = qobject_cast<QSslSocket*>(what.data())) {
      QObject::disconnect(socket, nullptr, nullptr, nullptr);
      socket->abort();
      socket->deleteLater();
    }
  }

  void CloseIdleConnections() {
    if (nam_) nam_->clearConnectionCache();
  }

 private:
  QNetworkAccessManager& nam() {
    if (!nam_) {
      nam_ = std::make_unique<QNetworkAccessManager>();
      // Straight to the server, never a proxy of the environment or the system.
      nam_->setProxy(QNetworkProxy::NoProxy);
      nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
      nam_->setStrictTransportSecurityEnabled(false);
      // The jar stays empty: the session's cookie is the caller's, sent and
      // read as headers.
      nam_->setCookieJar(new QNetworkCookieJar());
    }
    return *nam_;
  }

  // The body read so far, within its bound.
  static void take(QNetworkReply& reply, Pending& p) {
    if (p.tooLarge) return;
    const qint64 n = reply.bytesAvailable();
    if (n <= 0) return;
    std::string& body = p.response.body;
    if (body.size() + std::size_t(n) > p.maxBody) {
      p.tooLarge = true;
      reply.abort();
      return;
    }
    if (body.capacity() < body.size() + std::size_t(n) + kParsePadding)
      body.reserve(std::max(body.capacity() * 2, body.size() + std::size_t(n) + kParsePadding));
    const std::size_t at = body.size();
    body.resize(at + std::size_t(n));
    const qint64 got = reply.read(body.data() + at, n);
    body.resize(at + std::size_t(std::max<qint64>(got, 0)));
  }

  static net::Outcome outcome(QNetworkReply& reply, Pending& p) {
    if (p.mismatch)
      return failure(net::kCertificateChanged,
                     "il certificato del server non è quello accettato (SHA-256 " + p.seen.toStdString() + ")");
    if (p.tooLarge)
      return failure(net::kTooLarge, "risposta troppo grande: oltre " + std::to_string(p.maxBody >> 20) + " MiB");
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
      // An answer, whatever its status (Qt calls a 401 or a 404 an error).
      net::Outcome o;
      o.answered = true;
      o.response = std::move(p.response);
      o.response.status = status.toInt();
      for (const auto& [name, value] : reply.rawHeaderPairs()) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0) {
          // Several Set-Cookie headers come joined by a line break.
          for (const QByteArray& one : value.split('\n')) {
            const QByteArray c = one.trimmed();
            if (!c.isEmpty() && o.response.setCookies.size() < kMaxCookies) o.response.setCookies.push_back(c.toStdString());
          }
        } else if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
          o.response.contentType = value.toStdString();
        }
      }
      return o;
    }
    const QNetworkReply::NetworkError e = reply.error();
    if (e == QNetworkReply::SslHandshakeFailedError && p.untrusted)
      return failure(net::kCertificate,
                     "certificato non verificato: non firmato da un'autorità riconosciuta o non per questo nome "
                     "(SHA-256 " + p.seen.toStdString() + ")");
    return failure(kindOf(e), wordsFor(e));
  }

  std::unique_ptr<QNetworkAccessManager> nam_;
  std::map<QString, QByteArray> pins_;  // the pin each origin was last asked with
  std::map<std::uint64_t, QPointer<QObject>> under_;  // what Abort can end
};

class QtEngine final : public net::Engine {
 public:
  explicit QtEngine(net::NetworkPost post) : post_(std::move(post)), network_(std::make_shared<Network>()) {}
  ~QtEngine() override {
    // The access manager goes on its own thread, after the jobs before it.
    post_([network = std::move(network_)]() mutable { network.reset(); });
  }

  std::uint64_t Start(const net::Request& request, const std::string& pinned, std::size_t maxBody, Done done) override {
    const std::uint64_t id = ++serial_;
    post_([network = network_, id, request, pinned, maxBody, done = std::move(done)]() mutable {
      network->Start(id, request, pinned, maxBody, std::move(done));
    });
    return id;
  }

  std::uint64_t LookAtCertificate(const std::string& host, int port, Done done) override {
    const std::uint64_t id = ++serial_;
    post_([network = network_, id, host, port, done = std::move(done)]() mutable {
      network->LookAtCertificate(id, host, port, std::move(done));
    });
    return id;
  }

  void Abort(std::uint64_t id) override {
    post_([network = network_, id] { network->Abort(id); });
  }

  void CloseIdleConnections(Done done) override {
    post_([network = network_, done = std::move(done)] {
      network->CloseIdleConnections();
      done(net::Outcome{});
    });
  }

 private:
  net::NetworkPost post_;
  std::shared_ptr<Network> network_;
  std::atomic<std::uint64_t> serial_{0};
};

}  // namespace

extern "C" Q_DECL_EXPORT net::Engine* nidora_http_engine_new(const net::NetworkPost* post) {
  if (post && *post) return new QtEngine(*post);
  return new QtEngine([](std::function<void()> job) { OwnThread::Get().Post(std::move(job)); });
}

extern "C" Q_DECL_EXPORT void nidora_http_prepare() { (void)QSslConfiguration::defaultConfiguration(); }
