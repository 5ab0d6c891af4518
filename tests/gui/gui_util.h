#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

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

}  // namespace nidora::testing
