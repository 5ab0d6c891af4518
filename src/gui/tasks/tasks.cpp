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
// The thread of RunInOrder, made on first use and kept until the process
// ends, with the number of functions handed to it and not finished yet.
struct OrderedWorker {
  CallDispatcher* dispatcher = nullptr;
  std::mutex mu;  // the standard ones: ThreadSanitizer follows them
  std::condition_variable idle;
  int pending = 0;
};
OrderedWorker& orderedWorker() {
  static OrderedWorker* w = [] {
    auto* worker = new OrderedWorker();
    worker->dispatcher = StartWorkerThread(QStringLiteral("config"));
    return worker;
  }();
  return *w;
}
}  // namespace

void RunInOrder(std::function<void()> fn) {
  if (!fn) return;
  OrderedWorker& w = orderedWorker();
  {
    std::lock_guard lock(w.mu);
    ++w.pending;
  }
  w.dispatcher->Post([&w, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // captures go now, on this thread
    std::lock_guard lock(w.mu);
    if (--w.pending == 0) w.idle.notify_all();
  });
}

namespace {
// The thread of RunWithKeyring: a plain one, since what runs there only
// waits (for the keyring's own thread) and needs no event loop; made at
// start, before the toolkit application exists.
struct KeyringLane {
  std::mutex mu;
  std::condition_variable wake, idle;
  std::deque<std::function<void()>> queue;
  int pending = 0;
};
KeyringLane& keyringLane() {
  static KeyringLane* l = [] {
    auto* lane = new KeyringLane();  // lives as long as the process
    std::thread([lane] {
      pthread_setname_np(pthread_self(), "config-keyring");
      for (;;) {
        std::function<void()> fn;
        {
          std::unique_lock lock(lane->mu);
          lane->wake.wait(lock, [&] { return !lane->queue.empty(); });
          fn = std::move(lane->queue.front());
          lane->queue.pop_front();
        }
        fn();
        fn = nullptr;  // captures go now, on this thread
        std::lock_guard lock(lane->mu);
        if (--lane->pending == 0) lane->idle.notify_all();
      }
    }).detach();
    return lane;
  }();
  return *l;
}

bool keyringLaneIdle(std::chrono::steady_clock::time_point deadline) {
  KeyringLane& lane = keyringLane();
  std::unique_lock lock(lane.mu);
  return lane.idle.wait_until(lock, deadline, [&] { return lane.pending == 0; });
}
}  // namespace

void RunWithKeyring(std::function<void()> fn) {
  if (!fn) return;
  KeyringLane& lane = keyringLane();
  std::lock_guard lock(lane.mu);
  ++lane.pending;
  lane.queue.push_back(std::move(fn));
  lane.wake.notify_one();
}

bool WaitForKeyringWork(int timeoutMs) {
  return keyringLaneIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

void StartWorkers() {
  (void)orderedWorker();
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
  OrderedWorker& w = orderedWorker();
  std::unique_lock lock(w.mu);
  return w.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.pending == 0; });
}

bool WaitForBackgroundTasks(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  OrderedWorker& w = orderedWorker();
  // In-order work (of either lane) may start pool tasks and the other way
  // round: wait until all are quiet at the same time.
  for (;;) {
    if (!keyringLaneIdle(deadline)) return false;
    {
      std::unique_lock lock(w.mu);
      if (!w.idle.wait_until(lock, deadline, [&] { return w.pending == 0; })) return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool done = pool().waitForDone(static_cast<int>(std::max<std::int64_t>(0, left.count())));
    base::HappensAfter(&pool());
    if (!done) return false;
    if (!keyringLaneIdle(std::chrono::steady_clock::now())) continue;
    std::lock_guard lock(w.mu);
    if (w.pending == 0) return true;
  }
}

}  // namespace nidora::tasks
