// A stand-in for a keyring as a client sees it on the session bus: it owns
// org.freedesktop.secrets and answers in one of two ways.
//
//   nidora_slow_secrets <delay-ms>     answer each call with an error after
//                                      the delay (a login keyring waiting for
//                                      an unlock nobody gives, a hung daemon)
//   nidora_slow_secrets never          never answer
//   nidora_slow_secrets create         a keyring never used on this desktop:
//                                      there is no default keyring, and making
//                                      one asks the user (a prompt)
//
// In "create" mode the prompt stays open until the test writes a line on
// standard input: "complete" (the user chose a password: the keyring exists
// from then on, items are stored in memory) or "dismiss" (the user closed the
// prompt). The stand-in prints "prompting" when a client shows the prompt,
// "dismissed" when a client dismisses it, and "stored <label>" for each item
// stored.
//
// Prints "ready" once it owns the name.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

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

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

const QString kCollection = QStringLiteral("/org/freedesktop/secrets/collection/default");
const QString kAlias = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kPrompt = QStringLiteral("/org/freedesktop/secrets/prompt/p1");
const QString kPromptIface = QStringLiteral("org.freedesktop.Secret.Prompt");

// Just enough of the Secret Service for a client to create the default
// keyring (through its prompt) and store items in it.
class ToBeCreated : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
    connection_ = connection;
    const QString member = m.member();
    const QString path = m.path();
    auto reply = [&](const QVariantList& args) { connection.send(m.createReply(args)); };
    auto error = [&](const QString& name, const QString& text) { connection.send(m.createErrorReply(name, text)); };
    const QVariant none = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));

    if (member == QStringLiteral("ReadAlias")) {
      reply({QVariant::fromValue(QDBusObjectPath(created_ ? kCollection : QStringLiteral("/")))});
    } else if (member == QStringLiteral("CreateCollection")) {
      if (created_) reply({QVariant::fromValue(QDBusObjectPath(kCollection)), none});
      else reply({none, QVariant::fromValue(QDBusObjectPath(kPrompt))});
    } else if (path == kPrompt && member == QStringLiteral("Prompt")) {
      reply({});
      say("prompting");
    } else if (path == kPrompt && member == QStringLiteral("Dismiss")) {
      reply({});
      say("dismissed");
      complete(true);
    } else if (member == QStringLiteral("GetAll")) {
      reply({QVariant::fromValue(QVariantMap())});
    } else if (member == QStringLiteral("Get") && m.arguments().value(1).toString() == QStringLiteral("Locked")) {
      reply({QVariant::fromValue(QDBusVariant(false))});
    } else if (member == QStringLiteral("OpenSession")) {
      if (m.arguments().value(0).toString() != QStringLiteral("plain"))
        error(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), QStringLiteral("plain only"));
      else
        reply({QVariant::fromValue(QDBusVariant(QString())),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))});
    } else if (member == QStringLiteral("CreateItem") && created_ && (path == kAlias || path == kCollection)) {
      const QVariantMap properties = qdbus_cast<QVariantMap>(m.arguments().value(0));
      const QString label = properties.value(QStringLiteral("org.freedesktop.Secret.Item.Label")).toString();
      std::printf("stored %s\n", qPrintable(label));
      std::fflush(stdout);
      reply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/default/%1")
                                                      .arg(++items_))),
             none});
    } else if (member == QStringLiteral("SearchItems")) {
      reply({QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QList<QDBusObjectPath>())});
    } else {
      error(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"), QStringLiteral("no such object"));
    }
    return true;
  }

  // The user answered the prompt (or closed it).
  void complete(bool dismissed) {
    if (answered_) return;
    answered_ = true;
    if (!dismissed) created_ = true;
    QDBusMessage done = QDBusMessage::createSignal(kPrompt, kPromptIface, QStringLiteral("Completed"));
    done << dismissed
         << QVariant::fromValue(QDBusVariant(dismissed ? QVariant(QString())
                                                       : QVariant::fromValue(QDBusObjectPath(kCollection))));
    connection_.send(done);
  }

 private:
  QDBusConnection connection_{QStringLiteral("none")};
  bool created_ = false;
  bool answered_ = false;
  int items_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("never");
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::unique_ptr<QDBusVirtualObject> service;
  ToBeCreated* keyring = nullptr;
  if (arg == QStringLiteral("create")) {
    service = std::make_unique<ToBeCreated>();
    keyring = static_cast<ToBeCreated*>(service.get());
  } else {
    service = std::make_unique<Silent>(arg == QStringLiteral("never") ? -1 : arg.toInt());
  }
  if (!bus.registerVirtualObject(QStringLiteral("/"), service.get(), QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
    std::fprintf(stderr, "cannot own org.freedesktop.secrets: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  // What the user does with the prompt, as the test says it.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char line[64] = {};
    const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    const QByteArray said = QByteArray(line, static_cast<int>(n)).trimmed();
    if (keyring && said == "complete") keyring->complete(false);
    if (keyring && said == "dismiss") keyring->complete(true);
  });
  say("ready");
  return QCoreApplication::exec();
}
