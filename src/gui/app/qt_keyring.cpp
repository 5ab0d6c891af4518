#include "app/qt_keyring.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/keychain_job.h"
#include "i18n/i18n.h"
#include "modules/modules.h"
#include "tasks/tasks.h"

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#endif

namespace nidora::app {

tasks::CallDispatcher* keyringWorker();

using Answer = backend::config::Keyring::Answer;
using Outcome = backend::config::Keyring::Outcome;

namespace {

// How long a caller waits for the keyring before it is told that the keyring
// does not answer; the time its own prompt is open does not count.
std::atomic<int> gJobTimeLimitMs{10'000};

// What callers wait on: their call's answer, and whether the keyring is
// asking the user. A job is never destroyed while the keyring may still
// answer it: the late answer of a job its caller stopped waiting for
// (abandoned) is taken and dropped.
struct Waits {
  std::mutex mu;
  std::condition_variable changed;
  bool asking = false;
  int inFlight = 0;
  int abandoned = 0;
};
Waits& waits() {
  static auto* w = new Waits();  // lives as long as the process
  return *w;
}

struct Call {
  // Guarded by waits().mu.
  bool done = false;
  bool abandoned = false;
  Answer answer;
};

KeyringPrompts* prompts() {
  static auto* p = new KeyringPrompts();  // lives as long as the process
  return p;
}

void setAsking(bool asking) {
  Waits& w = waits();
  {
    std::lock_guard lock(w.mu);
    if (w.asking == asking) return;
    w.asking = asking;
  }
  w.changed.notify_all();
  emit prompts()->askingChanged(asking);
}

Answer fromKeychain(KeychainRequest::Op op, const KeychainResult& r) {
  switch (r.kind) {
    case KeychainResult::Kind::Ok:
      return {Outcome::Ok, op == KeychainRequest::Op::Read ? r.value.toStdString() : "", ""};
    case KeychainResult::Kind::NotFound:
      if (op == KeychainRequest::Op::Remove) return {Outcome::Ok, "", ""};
      return {Outcome::NotFound, "", ""};
    case KeychainResult::Kind::Unavailable:
      return {Outcome::Unavailable, "", r.error.toStdString()};
    case KeychainResult::Kind::Failed:
      break;
  }
  return {Outcome::Failed, "", r.error.toStdString()};
}

#ifdef Q_OS_LINUX
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceIface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kPromptIface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kCollectionIface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kNoObject = QStringLiteral("/");

// The Secret Service must be on the session bus (running or startable);
// without that QtKeychain may try other stores or wait, so the fallback is
// chosen at once.
bool secretServiceReachable() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (bus.interface()->isServiceRegistered(kSecrets).value()) return true;
  const auto activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kSecrets);
}

// A bus error as an answer: a call the keyring let time out is no answer,
// anything else a refusal.
Answer busError(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.TimedOut"))
    return {Outcome::NoAnswer, "", "il portachiavi non ha risposto"};
  return {Outcome::Failed, "", "errore del portachiavi: " + name.toStdString() + ": " + reply.errorMessage().toStdString()};
}

QString objectPath(const QVariant& v) { return v.value<QDBusObjectPath>().path(); }
#endif

// One call's work on the keyring thread: the keyring's own prompt when it
// must ask the user first, then the item through QtKeychain.
class Job : public QObject {
  Q_OBJECT
 public:
  Job(std::shared_ptr<Call> call, KeychainRequest request) : call_(std::move(call)), request_(std::move(request)) {}

  void Start();
  // Closes the open prompt: the call answers Dismissed.
  void Dismiss();

 private slots:
  void promptCompleted(bool dismissed, const QDBusVariant& result);

 private:
  void finish(Answer answer);
  void runKeychain();
#ifdef Q_OS_LINUX
  void ask(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then);
  void afterAlias(const QDBusMessage& reply);
  void afterLocked(const QString& collection, const QDBusMessage& reply);
  void afterUnlockOrCreate(const QDBusMessage& reply);
  void openPrompt(const QString& path);
  void closePrompt();

  QString prompt_;
  QDBusServiceWatcher* gone_ = nullptr;
#endif
  std::shared_ptr<Call> call_;
  KeychainRequest request_;
  bool finished_ = false;
};

// The jobs of the keyring thread: the one running, then the others in the
// order they came (touched on that thread only).
Job* gRunning = nullptr;
std::deque<Job*>& queued() {
  static std::deque<Job*> q;
  return q;
}

void startNext() {
  if (gRunning || queued().empty()) return;
  gRunning = queued().front();
  queued().pop_front();
  gRunning->Start();
}

void Job::Start() {
#ifdef Q_OS_LINUX
  if (!secretServiceReachable()) {
    finish({Outcome::Unavailable, "", "nessun Secret Service sul bus di sessione"});
    return;
  }
  // A keyring that must ask the user first (there is no default keyring
  // yet, or it is locked) is asked here, so that its prompt is known.
  ask(QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceIface, QStringLiteral("ReadAlias"))
          << QStringLiteral("default"),
      [this](const QDBusMessage& reply) { afterAlias(reply); });
#else
  runKeychain();
#endif
}

void Job::runKeychain() {
  QPointer<Job> self(this);
  QString why;
  const bool started = StartKeychainJob(
      request_,
      [self, op = request_.op](const KeychainResult& result) {
        if (self) self->finish(fromKeychain(op, result));
      },
      &why);
  if (!started) finish({Outcome::Unavailable, "", "portachiavi non disponibile: " + why.toStdString()});
}

void Job::finish(Answer answer) {
  if (finished_) return;
  finished_ = true;
#ifdef Q_OS_LINUX
  closePrompt();
#endif
  Waits& w = waits();
  {
    std::lock_guard lock(w.mu);
    call_->answer = std::move(answer);
    call_->done = true;
    --w.inFlight;
    if (call_->abandoned) --w.abandoned;
  }
  w.changed.notify_all();
  if (gRunning == this) gRunning = nullptr;
  deleteLater();
  // The next job starts once this call's stack is gone.
  keyringWorker()->Post([] { startNext(); });
}

void Job::Dismiss() {
#ifdef Q_OS_LINUX
  if (prompt_.isEmpty()) return;
  // The keyring closes its window; the call does not wait for it to say so.
  QDBusConnection::sessionBus().asyncCall(
      QDBusMessage::createMethodCall(kSecrets, prompt_, kPromptIface, QStringLiteral("Dismiss")));
  finish({Outcome::Dismissed, "", "richiesta del portachiavi annullata"});
#endif
}

void Job::promptCompleted(bool dismissed, const QDBusVariant&) {
#ifdef Q_OS_LINUX
  if (finished_) return;
  closePrompt();
  if (dismissed) {
    finish({Outcome::Dismissed, "", "la richiesta del portachiavi è stata chiusa senza risposta"});
    return;
  }
  runKeychain();
#else
  (void)dismissed;
#endif
}

#ifdef Q_OS_LINUX
void Job::ask(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then) {
  // The bus's own time-out (25 s) ends a call nobody answers; the caller
  // may have stopped waiting long before.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, then = std::move(then)] {
    watcher->deleteLater();
    if (!finished_) then(watcher->reply());
  });
}

void Job::afterAlias(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    finish(busError(reply));
    return;
  }
  const QString collection = objectPath(reply.arguments().at(0));
  if (collection.isEmpty() || collection == kNoObject) {
    // No default keyring: nothing can be in it. Storing makes one, and the
    // keyring asks the user for its password.
    if (request_.op != KeychainRequest::Op::Write) {
      runKeychain();
      return;
    }
    QVariantMap properties;
    properties.insert(kCollectionIface + QStringLiteral(".Label"),
                      QString::fromStdString(i18n::T("keyring.default_name")));
    ask(QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceIface, QStringLiteral("CreateCollection"))
            << properties << QStringLiteral("default"),
        [this](const QDBusMessage& created) { afterUnlockOrCreate(created); });
    return;
  }
  ask(QDBusMessage::createMethodCall(kSecrets, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("Get"))
          << kCollectionIface << QStringLiteral("Locked"),
      [this, collection](const QDBusMessage& locked) { afterLocked(collection, locked); });
}

void Job::afterLocked(const QString& collection, const QDBusMessage& reply) {
  // A keyring that cannot tell is left to QtKeychain.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    runKeychain();
    return;
  }
  QVariant locked = reply.arguments().at(0);
  if (locked.canConvert<QDBusVariant>()) locked = locked.value<QDBusVariant>().variant();
  if (!locked.toBool()) {
    runKeychain();
    return;
  }
  ask(QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceIface, QStringLiteral("Unlock"))
          << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)}),
      [this](const QDBusMessage& unlocked) { afterUnlockOrCreate(unlocked); });
}

void Job::afterUnlockOrCreate(const QDBusMessage& reply) {
  // Both answer the object (or objects) done at once, and a prompt ("/"
  // when none is needed).
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
    finish(busError(reply));
    return;
  }
  const QString prompt = objectPath(reply.arguments().at(1));
  if (prompt.isEmpty() || prompt == kNoObject) {
    runKeychain();
    return;
  }
  openPrompt(prompt);
}

void Job::openPrompt(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  prompt_ = path;
  if (!bus.connect(kSecrets, prompt_, kPromptIface, QStringLiteral("Completed"), this,
                   SLOT(promptCompleted(bool, QDBusVariant)))) {
    prompt_.clear();
    finish({Outcome::Failed, "", "richiesta del portachiavi non seguibile sul bus"});
    return;
  }
  // A keyring that goes away while asking never says it is done.
  gone_ = new QDBusServiceWatcher(kSecrets, bus, QDBusServiceWatcher::WatchForUnregistration, this);
  connect(gone_, &QDBusServiceWatcher::serviceUnregistered, this,
          [this] { finish({Outcome::Failed, "", "il portachiavi è terminato mentre chiedeva la password"}); });
  setAsking(true);
  ask(QDBusMessage::createMethodCall(kSecrets, prompt_, kPromptIface, QStringLiteral("Prompt")) << QString(),
      [this](const QDBusMessage& shown) {
        if (shown.type() != QDBusMessage::ReplyMessage) finish(busError(shown));
      });
}

void Job::closePrompt() {
  if (prompt_.isEmpty()) return;
  QDBusConnection::sessionBus().disconnect(kSecrets, prompt_, kPromptIface, QStringLiteral("Completed"), this,
                                           SLOT(promptCompleted(bool, QDBusVariant)));
  prompt_.clear();
  delete gone_;
  gone_ = nullptr;
  setAsking(false);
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

Answer QtKeyring::Read(const std::string& key) { return run(Op::Read, key, {}); }
Answer QtKeyring::Write(const std::string& key, const std::string& value) { return run(Op::Write, key, value); }
Answer QtKeyring::Remove(const std::string& key) { return run(Op::Remove, key, {}); }

Answer QtKeyring::run(Op op, const std::string& key, const std::string& value) {
  tasks::CallDispatcher* worker = keyringWorker();
  if (QThread::currentThread() == worker->thread())
    return {Outcome::Failed, "", "portachiavi chiamato dal proprio thread"};
  Waits& w = waits();
  auto call = std::make_shared<Call>();
  {
    std::lock_guard lock(w.mu);
    // Jobs run one after another: behind a job the keyring has not
    // answered, a new one would only wait as long again.
    if (w.abandoned > 0) return {Outcome::NoAnswer, "", "il portachiavi non risponde (forse è bloccato)"};
    ++w.inFlight;
  }
  KeychainRequest request;
  request.op = op == Op::Read    ? KeychainRequest::Op::Read
               : op == Op::Write ? KeychainRequest::Op::Write
                                 : KeychainRequest::Op::Remove;
  request.service = service_;
  request.key = QString::fromStdString(key);
  request.value = QString::fromStdString(value);
  worker->Post([call, request] {
    queued().push_back(new Job(call, request));
    startNext();
  });

  const auto limit = [] { return std::chrono::milliseconds(gJobTimeLimitMs.load()); };
  std::unique_lock lock(w.mu);
  auto deadline = std::chrono::steady_clock::now() + limit();
  while (!call->done) {
    if (w.asking) {
      // The user is being asked: no limit while the prompt is open, and a
      // whole one for the keyring's answer once it is closed.
      w.changed.wait(lock, [&] { return call->done || !w.asking; });
      deadline = std::chrono::steady_clock::now() + limit();
      continue;
    }
    if (!w.changed.wait_until(lock, deadline, [&] { return call->done || w.asking; })) {
      call->abandoned = true;
      ++w.abandoned;
      return {Outcome::NoAnswer, "", "il portachiavi non ha risposto in tempo"};
    }
  }
  return call->answer;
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

int QtKeyring::JobsInFlight() {
  std::lock_guard lock(waits().mu);
  return waits().inFlight;
}

bool QtKeyring::Asking() {
  std::lock_guard lock(waits().mu);
  return waits().asking;
}

void QtKeyring::DismissPrompt() {
  if (!Asking()) return;
  keyringWorker()->Post([] {
    if (gRunning) gRunning->Dismiss();
  });
}

KeyringPrompts* QtKeyring::Prompts() { return prompts(); }

}  // namespace nidora::app

#include "qt_keyring.moc"
