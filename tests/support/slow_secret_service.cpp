// A stand-in for a keyring that is there but does not answer: it owns
// org.freedesktop.secrets on the session bus and answers every call with an
// error only after a delay, or never. What a login keyring waiting for its
// unlock prompt, or a hung daemon, looks like to a client.
//
//   nidora_slow_secrets <delay-ms>     answer each call after the delay
//   nidora_slow_secrets never          never answer
//
// Prints "ready" once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>
#include <cstdio>

namespace {

class Silent : public QDBusVirtualObject {
 public:
  explicit Silent(int delayMs) : delayMs_(delayMs) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (delayMs_ < 0) return true;  // taken, and never answered
    QTimer::singleShot(delayMs_, this, [message, connection] {
      connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("still locked")));
    });
    return true;
  }

 private:
  int delayMs_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("never");
  const int delay = arg == QStringLiteral("never") ? -1 : arg.toInt();
  QDBusConnection bus = QDBusConnection::sessionBus();
  Silent silent(delay);
  if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
    std::fprintf(stderr, "cannot own org.freedesktop.secrets: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
