#include "app/qt_keyring.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <future>
#include <memory>

#include "tasks/tasks.h"

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif

namespace nidora::app {

using Outcome = backend::config::Keyring::Outcome;

namespace {

// How long a caller waits for the keyring before it is told that the keyring
// does not answer (it may be waiting to be unlocked).
std::atomic<int> gJobTimeLimitMs{10'000};
// Jobs started and not finished yet, and those of them a caller stopped
// waiting for. A job is never destroyed while the keyring may still answer
// it: the late answer is taken and dropped.
std::atomic<int> gJobsInFlight{0};
std::atomic<int> gJobsAbandoned{0};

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
  // QtKeychain runs its jobs one after another: behind a job the keyring has
  // not answered, a new one would only wait as long again.
  if (gJobsAbandoned.load() > 0) return {Outcome::NoAnswer, "", "il portachiavi non risponde (forse è bloccato)"};

  QKeychain::Job* job = nullptr;
  switch (op) {
    case Op::Read:
      job = new QKeychain::ReadPasswordJob(service_);
      break;
    case Op::Write: {
      auto* w = new QKeychain::WritePasswordJob(service_);
      w->setTextData(QString::fromStdString(value));
      job = w;
      break;
    }
    case Op::Remove:
      job = new QKeychain::DeletePasswordJob(service_);
      break;
  }
  job->setAutoDelete(false);
  job->setInsecureFallback(false);  // never a plain-text copy
  job->setKey(QString::fromStdString(key));
  // The job lives until the keyring answered it, whoever still waits.
  ++gJobsInFlight;
  auto abandoned = std::make_shared<bool>(false);
  QObject::connect(job, &QKeychain::Job::finished, job, [job, abandoned] {
    --gJobsInFlight;
    if (*abandoned) --gJobsAbandoned;
    job->deleteLater();
  });

  QEventLoop loop;
  bool done = false;
  // Tied to the loop: once this call gave up, a late answer reaches nobody here.
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(gJobTimeLimitMs.load(), &loop, &QEventLoop::quit);
  job->start();
  if (!done) loop.exec();
  if (!done) {
    *abandoned = true;
    ++gJobsAbandoned;
    return {Outcome::NoAnswer, "", "il portachiavi non ha risposto in tempo (forse attende di essere sbloccato)"};
  }

  // Finished: the job is deleted only once this thread's own loop runs again.
  switch (job->error()) {
    case QKeychain::NoError: {
      Answer a{Outcome::Ok, "", ""};
      if (op == Op::Read) a.value = static_cast<QKeychain::ReadPasswordJob*>(job)->textData().toStdString();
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

void QtKeyring::SetTimeLimit(std::chrono::milliseconds limit) { gJobTimeLimitMs = static_cast<int>(limit.count()); }

int QtKeyring::JobsInFlight() { return gJobsInFlight.load(); }

}  // namespace nidora::app
