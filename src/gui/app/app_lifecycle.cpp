/*
 * Watches Qt's application state: leaving the foreground stamps the time, and coming back clears
 * the errors since that stamp and restarts polling through a half-second timer.
 */
#include "app/app_lifecycle.h"

#include <QGuiApplication>
#include <QWidget>
#include <chrono>

#include "app/link_keeper.h"
#include "base/diag.h"
#include "model/device_store.h"
#include "tasks/tasks.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Diag;

AppLifecycle::AppLifecycle(LinkKeeper& link, errorlog::ErrorLog& errLog, model::DeviceStore& store, QObject* lifetime)
    : link_(link), errLog_(&errLog), store_(&store), lifetime_(lifetime) {}

void AppLifecycle::Follow(QWidget& window) {
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &window, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) {
      onForeground();
    } else {
      // Runs for each state other than active, so going inactive and then suspended moves the
      // stamp to the later moment.
      backgroundedAt_ = errLog_->Now();
      everBackgrounded_ = true;
    }
  });
}

void AppLifecycle::onForeground() {
  link_.OnForeground();
  Diag("App in foreground — pulizia errori di background, suppressione 8s e restart ticker");
  // Errors piled up while away are dropped, and a fresh start is muted for a
  // moment while connections come back.
  if (everBackgrounded_) errLog_->ClearSince(backgroundedAt_);
  errLog_->SuppressFor(8s);
  // Polling stays off until the timer fires, and is not started then if no view is shown.
  store_->StopPolling();
  // Made and connected once, then reused: another connection at each return would start polling
  // several times per timeout.
  if (!foregroundTimer_) {
    foregroundTimer_ = std::make_unique<QTimer>();
    foregroundTimer_->setSingleShot(true);
    QObject::connect(foregroundTimer_.get(), &QTimer::timeout, [this] {
      tasks::PostTo(lifetime_, [this] {
        if (store_->ViewsShown() > 0) store_->StartPolling();
      });
    });
  }
  foregroundTimer_->start(500);  // a restart still pending is replaced
}

}  // namespace nidora::app
