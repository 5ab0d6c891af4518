#include "app/qt_keyring.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <future>

#include "tasks/tasks.h"

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif

namespace nidora::app {

using Outcome = backend::config::Keyring::Outcome;

namespace {

// A keyring that does not answer within this time counts as absent.
constexpr int kJobTimeoutMs = 10'000;

#ifdef Q_OS_LINUX
// The Secret Service must be on the session bus (running or startable);
// without that QtKeychain may try other stores or wait, so the fallback is
// chosen at once.
bool secretServiceReachable() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  const QString name = QStringLiteral("org.freedesktop.secrets");
  if (bus.interface()->isServiceRegistered(name).value()) return true;
  const auto activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(name);
}
#endif

}  // namespace

// The one thread where keyring jobs run, and a dispatcher living there.
// Started on first use and left running until the process exits.
tasks::CallDispatcher* keyringWorker() {
  static tasks::CallDispatcher* worker = [] {
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("keyring"));
    auto* w = new tasks::CallDispatcher();
    w->moveToThread(thread);
    thread->start();
    return w;
  }();
  return worker;
}

QtKeyring::QtKeyring(QString service) : service_(std::move(service)) {}

QtKeyring::~QtKeyring() = default;

backend::config::Keyring::Answer QtKeyring::Read(const std::string& key) { return run(Op::Read, key, {}); }
backend::config::Keyring::Answer QtKeyring::Write(const std::string& key, const std::string& value) {
  return run(Op::Write, key, value);
}
backend::config::Keyring::Answer QtKeyring::Remove(const std::string& key) { return run(Op::Remove, key, {}); }

backend::config::Keyring::Answer QtKeyring::run(Op op, const std::string& key, const std::string& value) {
  tasks::CallDispatcher* worker = keyringWorker();
  if (QThread::currentThread() == worker->thread()) return runHere(op, key, value);
  std::promise<Answer> answer;
  auto done = answer.get_future();
  worker->Post([&] { answer.set_value(runHere(op, key, value)); });
  return done.get();
}

backend::config::Keyring::Answer QtKeyring::runHere(Op op, const std::string& key, const std::string& value) {
#ifdef Q_OS_LINUX
  if (!secretServiceReachable()) return {Outcome::Unavailable, "", "nessun Secret Service sul bus di sessione"};
#endif
  std::unique_ptr<QKeychain::Job> job;
  switch (op) {
    case Op::Read:
      job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
      break;
    case Op::Write: {
      auto w = std::make_unique<QKeychain::WritePasswordJob>(service_);
      w->setTextData(QString::fromStdString(value));
      job = std::move(w);
      break;
    }
    case Op::Remove:
      job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
      break;
  }
  job->setAutoDelete(false);
  job->setInsecureFallback(false);  // never a plain-text copy
  job->setKey(QString::fromStdString(key));

  QEventLoop loop;
  bool done = false;
  QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(kJobTimeoutMs, &loop, &QEventLoop::quit);
  job->start();
  if (!done) loop.exec();
  if (!done) return {Outcome::Unavailable, "", "il portachiavi non ha risposto in tempo"};

  switch (job->error()) {
    case QKeychain::NoError: {
      Answer a{Outcome::Ok, "", ""};
      if (op == Op::Read) a.value = static_cast<QKeychain::ReadPasswordJob*>(job.get())->textData().toStdString();
      return a;
    }
    case QKeychain::EntryNotFound:
      if (op == Op::Remove) return {Outcome::Ok, "", ""};
      return {Outcome::NotFound, "", ""};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return {Outcome::Unavailable, "", job->errorString().toStdString()};
    default:
      return {Outcome::Failed, "", job->errorString().toStdString()};
  }
}

}  // namespace nidora::app
