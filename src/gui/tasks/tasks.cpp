#include "tasks/tasks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "base/sync_annotations.h"

namespace nidora::tasks {

namespace {
// Network calls block their thread for up to their deadline (15 s for a
// connect), so the pool is much larger than the number of cores.
constexpr int kBackgroundThreads = 32;
// At start against one server: the connection, the push socket's module
// (after the transport's), the page's first fetch, the icons drawn ahead and
// the window's backing store made present. A thread made later, while a
// module loads, would wait for the load, and the pool makes it on the thread that
// asks: the UI thread. The demo's hand-shake, asked for while these five
// wait for each other, gets a thread of its own.
constexpr int kStartThreads = 5;

QThreadPool& pool() {
  static QThreadPool* p = [] {
    auto* tp = new QThreadPool();  // lives for the whole process
    tp->setMaxThreadCount(kBackgroundThreads);
    tp->setExpiryTimeout(30'000);
    return tp;
  }();
  return *p;
}

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One posted function; Qt deletes it after delivery.
class CallEvent : public QEvent {
 public:
  explicit CallEvent(std::function<void()> fn) : QEvent(kCallEvent), fn_(std::move(fn)) {}
  void run() { fn_(); }

 private:
  std::function<void()> fn_;
};

// One background task; the pool deletes it after it ran.
class Task : public QRunnable {
 public:
  explicit Task(std::function<void()> fn) : fn_(std::move(fn)) {}
  void run() override {
    base::HappensAfter(this);
    fn_();
    fn_ = nullptr;  // captures go now, on this thread
    base::HappensBefore(&pool());
  }

 private:
  std::function<void()> fn_;
};

// The dispatcher of the UI thread, made on first use wherever that happens.
CallDispatcher* uiDispatcher(QCoreApplication* app) {
  static CallDispatcher* d = [app] {
    auto* disp = new CallDispatcher();
    disp->moveToThread(app->thread());  // lives as long as the process
    return disp;
  }();
  return d;
}
}  // namespace

void CallDispatcher::Post(std::function<void()> fn) {
  if (!fn) return;
  auto* e = new CallEvent(std::move(fn));
  base::HappensBefore(e);
  // Events of one priority reach one receiver in posting order.
  QCoreApplication::postEvent(this, e);
}

bool CallDispatcher::event(QEvent* e) {
  base::HappensAfter(e);  // before the event's first field is read
  if (e->type() != kCallEvent) return QObject::event(e);
  static_cast<CallEvent*>(e)->run();
  return true;
}

CallDispatcher* StartWorkerThread(const QString& name) {
  auto* thread = new QThread();  // lives as long as the process
  thread->setObjectName(name);
  auto* dispatcher = new CallDispatcher();
  dispatcher->moveToThread(thread);
  thread->start();
  return dispatcher;
}

void PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !fn) return;
  uiDispatcher(app)->Post(std::move(fn));
}

void PostTo(QObject* context, std::function<void()> fn) {
  QPointer<QObject> guard(context);
  PostToUi([guard, fn = std::move(fn)] {
    if (guard) fn();
  });
}

namespace {
// A thread of its own that runs the functions handed to it in order, until
// the process ends: a plain one, since what runs there (configuration
// writes, the keyring's calls) only writes files or waits and needs no event
// loop; made at start, before the toolkit application exists. It counts the
// functions handed to it and not finished yet.
struct Lane {
  std::mutex mu;  // the standard ones: ThreadSanitizer follows them
  std::condition_variable wake, idle;
  std::deque<std::function<void()>> queue;
  int pending = 0;

  explicit Lane(const char* name) {
    std::thread([this, name] {
      pthread_setname_np(pthread_self(), name);
      for (;;) {
        std::function<void()> fn;
        {
          std::unique_lock lock(mu);
          wake.wait(lock, [&] { return !queue.empty(); });
          fn = std::move(queue.front());
          queue.pop_front();
        }
        fn();
        fn = nullptr;  // captures go now, on this thread
        std::lock_guard lock(mu);
        if (--pending == 0) idle.notify_all();
      }
    }).detach();
  }
  void Run(std::function<void()> fn) {
    std::lock_guard lock(mu);
    ++pending;
    queue.push_back(std::move(fn));
    wake.notify_one();
  }
  bool IdleBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    return idle.wait_until(lock, deadline, [&] { return pending == 0; });
  }
};

// The lane of RunInOrder, and the keyring's of RunWithKeyring (its calls may
// wait many seconds for the user; ordinary writes never wait behind them).
Lane& orderedLane() {
  static Lane* lane = new Lane("config");  // lives as long as the process
  return *lane;
}
Lane& keyringLane() {
  static Lane* lane = new Lane("config-keyring");
  return *lane;
}
}  // namespace

void RunInOrder(std::function<void()> fn) {
  if (fn) orderedLane().Run(std::move(fn));
}

void RunWithKeyring(std::function<void()> fn) {
  if (fn) keyringLane().Run(std::move(fn));
}

bool WaitForKeyringWork(int timeoutMs) {
  return keyringLane().IdleBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

void StartWorkers() {
  (void)orderedLane();
  (void)keyringLane();
  // Each of these waits for the others, so that the pool makes a thread for
  // every one; then they are idle, and the first tasks find them ready. A
  // pool that cannot make as many lets them go after a second.
  struct Gathering {
    std::mutex mu;
    std::condition_variable all;
    int arrived = 0;
  };
  auto gathering = std::make_shared<Gathering>();
  for (int i = 0; i < kStartThreads; ++i) {
    RunInBackground([gathering] {
      std::unique_lock lock(gathering->mu);
      if (++gathering->arrived == kStartThreads) gathering->all.notify_all();
      gathering->all.wait_for(lock, std::chrono::seconds(1), [&] { return gathering->arrived == kStartThreads; });
    });
  }
}

void RunInBackground(std::function<void()> fn) {
  if (!fn) return;
  auto* task = new Task(std::move(fn));
  base::HappensBefore(task);
  pool().start(task);
}

bool WaitForInOrder(int timeoutMs) {
  return orderedLane().IdleBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

bool WaitForBackgroundTasks(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // In-order work (of either lane) may start pool tasks and the other way
  // round: wait until all are quiet at the same time.
  for (;;) {
    if (!keyringLane().IdleBy(deadline) || !orderedLane().IdleBy(deadline)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool done = pool().waitForDone(static_cast<int>(std::max<std::int64_t>(0, left.count())));
    base::HappensAfter(&pool());
    if (!done) return false;
    const auto now = std::chrono::steady_clock::now();
    if (keyringLane().IdleBy(now) && orderedLane().IdleBy(now)) return true;
  }
}

}  // namespace nidora::tasks
