#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

#include "tasks/tasks.h"

namespace nidora::testing {

// Spins the Qt event loop until `cond` holds or `timeoutMs` passes; returns
// whether it held. Use as EXPECT_TRUE(WaitUntil(...)) / ASSERT_TRUE(...).
template <typename Cond>
bool WaitUntil(Cond&& cond, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Waits until every background task has finished and what they handed to
// the UI thread has run, including the tasks those hand-overs started in
// turn: then a check that "nothing happened" means something. Returns false
// when `timeoutMs` passed first (ASSERT_TRUE it). Timers still pending are
// not waited for.
inline bool Settle(int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  for (int quiet = 0; quiet < 3;) {
    if (deadline.hasExpired()) return false;
    if (!tasks::WaitForBackgroundTasks(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    quiet = tasks::WaitForBackgroundTasks(0) ? quiet + 1 : 0;
  }
  return true;
}

}  // namespace nidora::testing
