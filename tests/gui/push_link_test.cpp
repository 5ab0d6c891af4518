// The push socket against servers that misbehave the way networks do: one
// that never finishes the handshake, one that goes silent after it (a
// suspend and resume, a NAT that forgot the connection), one that accepts
// and closes at once (a proxy). A raw TCP stand-in on 127.0.0.1 plays each.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <thread>

#include "app/push_link.h"
#include "domoticz_front.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "stub_provider.h"

using namespace std::chrono_literals;
using namespace nidora;
using nidora::testing::WaitUntil;

namespace {

// A websocket server as far as the handshake goes, then as badly behaved
// as asked: it answers the upgrade (or not), and then neither reads nor
// answers anything, or closes at once.
class RawSocketServer : public QObject {
 public:
  enum class After { NoHandshake, Silent, CloseAtOnce };
  explicit RawSocketServer(After after) : after_(after) {
    QObject::connect(&tcp_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* c = tcp_.nextPendingConnection()) {
        c->setParent(this);
        ++accepted_;
        QObject::connect(c, &QTcpSocket::readyRead, c, [this, c] { onRead(c); });
      }
    });
    tcp_.listen(QHostAddress::LocalHost, 0);
  }
  int port() const { return tcp_.serverPort(); }
  int accepted() const { return accepted_; }

 private:
  void onRead(QTcpSocket* c) {
    if (c->property("upgraded").toBool() || after_ == After::NoHandshake) {
      c->readAll();  // frames and pings go unanswered
      return;
    }
    request_ += c->readAll();
    if (!request_.contains("\r\n\r\n")) return;
    QByteArray key;
    for (const QByteArray& line : request_.split('\n'))
      if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
    request_.clear();
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    c->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + accept + "\r\nSec-WebSocket-Protocol: domoticz\r\n\r\n");
    c->setProperty("upgraded", true);
    if (after_ == After::CloseAtOnce) {
      c->flush();
      c->disconnectFromHost();
    }
  }

  After after_;
  QTcpServer tcp_;
  QByteArray request_;
  int accepted_ = 0;
};

// A connected server whose socket is the stand-in's.
class SocketProvider : public nidora::testing::StubProvider {
 public:
  explicit SocketProvider(int port, std::string pin = {}) : port_(port), pin_(std::move(pin)) {}
  bool IsConnected() const override { return true; }
  std::optional<backend::PushEndpoint> Push() const override {
    backend::PushEndpoint p;
    const std::string scheme = pin_.empty() ? "ws" : "wss";
    p.Url = scheme + "://127.0.0.1:" + std::to_string(port_) + "/json";
    p.Origin = (pin_.empty() ? "http" : "https") + std::string("://127.0.0.1:") + std::to_string(port_);
    p.Protocol = "domoticz";
    p.CertificateSha256 = pin_;
    return p;
  }

 private:
  int port_;
  std::string pin_;
};

struct Link {
  explicit Link(int port, app::PushLink::Timing timing, std::string pin = {})
      : provider(std::make_shared<SocketProvider>(port, std::move(pin))) {
    app::PushLink::Source source;
    source.active = [this] { return provider; };
    source.generation = [] { return std::uint64_t{1}; };
    push = std::make_unique<app::PushLink>(std::move(source), timing);
    QObject::connect(push.get(), &app::PushLink::upChanged, [this](bool up) { ups += up ? 1 : 0; });
  }
  backend::ProviderPtr provider;
  std::unique_ptr<app::PushLink> push;
  int ups = 0;
};

app::PushLink::Timing quick() {
  app::PushLink::Timing t;
  t.ping = 100ms;
  t.pongWait = 150ms;
  t.handshake = 300ms;
  t.stableAfter = 10s;
  t.retryFirst = 50ms;
  t.retryMax = 800ms;
  return t;
}

}  // namespace

TEST(PushSocket, ADeadSocketIsNoticedAndNeverReadsLive) {
  struct Case {
    const char* what;
    RawSocketServer::After after;
    bool wasUp;  // the handshake went through first
  };
  const Case cases[] = {
      {"silent after the handshake (no pong)", RawSocketServer::After::Silent, true},
      {"no handshake at all", RawSocketServer::After::NoHandshake, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocketServer server(c.after);
    Link link(server.port(), quick());
    link.push->Update();
    if (c.wasUp) {
      ASSERT_TRUE(WaitUntil([&] { return link.push->IsUp(); }, 3000));
    }
    // Counted dead within its wait, and tried again later.
    ASSERT_TRUE(WaitUntil([&] { return link.push->Drops() >= 1; }, 3000));
    EXPECT_FALSE(link.push->IsUp()) << "the header must not say live";
    EXPECT_TRUE(link.push->RetryScheduled() || server.accepted() >= 2);
    EXPECT_EQ(link.ups, c.wasUp ? 1 : 0);
  }
}

TEST(PushSocket, ASocketThatClosesAtOnceBacksOffAndAStableOneStartsTheWaitOver) {
  // A proxy that accepts and closes: the waits grow instead of starting
  // over at every short-lived connection.
  RawSocketServer proxy(RawSocketServer::After::CloseAtOnce);
  Link link(proxy.port(), quick());
  link.push->Update();
  std::vector<std::chrono::milliseconds> waits;
  int seen = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (link.push->Drops() > seen) {
          seen = link.push->Drops();
          waits.push_back(link.push->RetryDelay());
        }
        return waits.size() >= 4;
      },
      10000));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 400ms}));

  // A socket that stayed up long enough: the next drop waits the first wait.
  app::PushLink::Timing t = quick();
  t.ping = 10s;  // no ping in the way
  t.stableAfter = 200ms;
  RawSocketServer quiet(RawSocketServer::After::Silent);
  Link stable(quiet.port(), t);
  stable.push->Update();
  ASSERT_TRUE(WaitUntil([&] { return stable.push->IsUp(); }, 3000));
  QTest::qWait(400);
  stable.provider = std::make_shared<SocketProvider>(proxy.port());  // the server now closes at once
  stable.push->Update();
  ASSERT_TRUE(WaitUntil([&] { return stable.push->Drops() >= 1; }, 3000));
  EXPECT_EQ(stable.push->RetryDelay(), 50ms);
}

TEST(PushSocket, OverTLSOnlyTheTrustedCertificateIsAccepted) {
  // A server with a self-signed certificate, trusted by its fingerprint.
  nidora::testing::FakeDomoticz tls(/*tls=*/true);
  QFile certFile(QString::fromStdString(tls.certificatePath())), keyFile(QString::fromStdString(tls.keyPath()));
  ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(QSslCertificate(certFile.readAll()));
  config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  QWebSocketServer server(QStringLiteral("Domoticz"), QWebSocketServer::SecureMode);
  server.setSslConfiguration(config);
  server.setSupportedSubprotocols({QStringLiteral("domoticz")});
  int accepted = 0;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    while (QWebSocket* s = server.nextPendingConnection()) {
      ++accepted;
      s->setParent(&server);
    }
  });
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

  Link trusted(server.serverPort(), quick(), tls.certificateSha256());
  trusted.push->Update();
  EXPECT_TRUE(WaitUntil([&] { return trusted.push->IsUp(); }, 5000)) << "the trusted certificate is accepted";

  Link other(server.serverPort(), quick(), std::string(64, 'a'));
  other.push->Update();
  ASSERT_TRUE(WaitUntil([&] { return other.push->Drops() >= 1; }, 5000));
  EXPECT_FALSE(other.push->IsUp()) << "another certificate is refused";
  EXPECT_EQ(accepted, 1) << "no upgrade (nor its cookie) reached the server over the refused one";
}

TEST(PushSocket, TheHandshakeGoesOnWhileTheUiThreadIsBusy) {
  // At start the UI thread builds and paints the window right after the
  // socket is opened: the socket comes up meanwhile and says so once the UI
  // thread is free; one closed before then says nothing.
  nidora::testing::DomoticzFront front(/*httpPort=*/1);  // no plain request goes to it
  // Spins without running the UI thread's events, as a long job on it does,
  // until `cond` holds (at most 5 s).
  const auto busyUntil = [](const auto& cond) {
    const QDeadlineTimer deadline(5000);
    while (!cond())
      if (deadline.hasExpired()) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  };
  app::PushLink::Timing timing = quick();
  timing.handshake = 10s;  // however long the hand-shake takes on a loaded machine
  struct Case {
    const char* what;
    bool closedFirst;
  };
  for (const Case& c : {Case{"left open", false}, Case{"closed while its news waits", true}}) {
    SCOPED_TRACE(c.what);
    {
      const int pongs = front.Pongs();
      Link link(front.port(), timing);
      link.push->Update();
      ASSERT_TRUE(busyUntil([&] { return front.OpenSockets() == 1; })) << "upgraded while the UI thread was busy";
      // The client answers a ping on the sockets' thread once it has read
      // the server's hand-shake: its news is then waiting for the UI thread.
      front.PingAll();
      ASSERT_TRUE(busyUntil([&] { return front.Pongs() > pongs; })) << "the socket works while the UI thread is busy";
      EXPECT_FALSE(link.push->IsUp()) << "told on the UI thread, not before";
      if (c.closedFirst) {
        link.provider = std::make_shared<nidora::testing::StubProvider>();  // no socket any more
        link.push->Update();
        ASSERT_TRUE(nidora::testing::Settle());  // the news that was waiting has been handed over
        EXPECT_FALSE(link.push->IsUp());
      } else {
        EXPECT_TRUE(WaitUntil([&] { return link.push->IsUp(); }, 5000));
      }
      EXPECT_EQ(link.ups, c.closedFirst ? 0 : 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return front.OpenSockets() == 0; }, 3000)) << "the socket goes with its link";
  }
}

TEST(PushSocket, WithoutItsModuleTheLinkStaysDownAndTriesAgainLater) {
  // The module could not be loaded: no socket, no crash, never "live", and
  // tried again as after a drop rather than at every change of the link.
  auto provider = std::make_shared<SocketProvider>(1);
  int made = 0;
  app::PushLink::Source source;
  source.active = [&] { return backend::ProviderPtr(provider); };
  source.generation = [] { return std::uint64_t{1}; };
  source.makeSocket = [&](app::PushSocketEvents, QString* why) -> std::unique_ptr<app::PushSocket> {
    ++made;
    *why = "libnidora_push.so: cannot open shared object file";
    return nullptr;
  };
  app::PushLink link(std::move(source), quick());
  link.Update();
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(link.IsUp());
  EXPECT_TRUE(link.RetryScheduled());
  link.Update();  // the link changed meanwhile: still waiting
  EXPECT_EQ(made, 1);
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return made >= 3; }, 3000)) << "tried again, with a growing wait";
  EXPECT_GT(link.RetryDelay(), quick().retryFirst);
  EXPECT_FALSE(link.IsUp());
}
