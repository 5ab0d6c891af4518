#include "app/qt_keyring.h"

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>
#include <memory>

#include "app/keychain_job.h"
#include "modules/modules.h"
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
  static tasks::CallDispatcher* worker = tasks::StartWorkerThread(QStringLiteral("keyring"));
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

  KeychainRequest request;
  request.op = op == Op::Read    ? KeychainRequest::Op::Read
               : op == Op::Write ? KeychainRequest::Op::Write
                                 : KeychainRequest::Op::Remove;
  request.service = service_;
  request.key = QString::fromStdString(key);
  request.value = QString::fromStdString(value);

  // The job lives until the keyring answered it, whoever still waits; an
  // answer that comes after this call gave up reaches nobody here.
  struct Wait {
    bool done = false;
    bool abandoned = false;
    KeychainResult result;
    QPointer<QEventLoop> loop;
  };
  auto wait = std::make_shared<Wait>();
  QEventLoop loop;
  wait->loop = &loop;
  ++gJobsInFlight;
  QString why;
  const bool started = StartKeychainJob(
      request,
      [wait](const KeychainResult& result) {
        --gJobsInFlight;
        if (wait->abandoned) --gJobsAbandoned;
        wait->done = true;
        wait->result = result;
        if (wait->loop) wait->loop->quit();
      },
      &why);
  if (!started) {
    --gJobsInFlight;
    return {Outcome::Unavailable, "", "portachiavi non disponibile: " + why.toStdString()};
  }
  if (!wait->done) {
    QTimer::singleShot(gJobTimeLimitMs.load(), &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (!wait->done) {
    wait->abandoned = true;
    ++gJobsAbandoned;
    return {Outcome::NoAnswer, "", "il portachiavi non ha risposto in tempo (forse attende di essere sbloccato)"};
  }

  const KeychainResult& r = wait->result;
  switch (r.kind) {
    case KeychainResult::Kind::Ok:
      return {Outcome::Ok, op == Op::Read ? r.value.toStdString() : "", ""};
    case KeychainResult::Kind::NotFound:
      if (op == Op::Remove) return {Outcome::Ok, "", ""};
      return {Outcome::NotFound, "", ""};
    case KeychainResult::Kind::Unavailable:
      return {Outcome::Unavailable, "", r.error.toStdString()};
    case KeychainResult::Kind::Failed:
      break;
  }
  return {Outcome::Failed, "", r.error.toStdString()};
}

bool StartKeychainJob(const KeychainRequest& request, std::function<void(const KeychainResult&)> done,
                      QString* error) {
  static const auto start = [] {
    std::pair<decltype(&::nidora_keychain_start), QString> loaded{nullptr, {}};
    modules::Load(QStringLiteral("libnidora_keychain.so"),
                  {{"nidora_keychain_start", reinterpret_cast<void**>(&loaded.first)}}, &loaded.second);
    return loaded;
  }();
  if (!start.first) {
    if (error) *error = start.second;
    return false;
  }
  start.first(&request, &done);
  return true;
}

void QtKeyring::SetTimeLimit(std::chrono::milliseconds limit) { gJobTimeLimitMs = static_cast<int>(limit.count()); }

int QtKeyring::JobsInFlight() { return gJobsInFlight.load(); }

}  // namespace nidora::app
