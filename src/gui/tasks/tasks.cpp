#include "tasks/tasks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThreadPool>

#include "base/sync_annotations.h"

namespace nidora::tasks {

namespace {
// Network calls block their thread for up to their deadline (15 s for a
// connect), so the pool is much larger than the number of cores.
constexpr int kBackgroundThreads = 32;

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

void RunInBackground(std::function<void()> fn) {
  if (!fn) return;
  auto* task = new Task(std::move(fn));
  base::HappensBefore(task);
  pool().start(task);
}

bool WaitForBackgroundTasks(int timeoutMs) {
  const bool done = pool().waitForDone(timeoutMs);
  base::HappensAfter(&pool());
  return done;
}

}  // namespace nidora::tasks
