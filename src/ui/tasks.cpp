#include "ui/tasks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace nidora::ui {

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
}  // namespace

void PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !fn) return;
  // Queued calls on one receiver are delivered in posting order.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void RunInBackground(std::function<void()> fn) {
  if (!fn) return;
  pool().start(std::move(fn));
}

bool WaitForBackgroundTasks(int timeoutMs) { return pool().waitForDone(timeoutMs); }

}  // namespace nidora::ui
