#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "errorlog/error_log.h"

class QWidget;

namespace nidora::model {
class DeviceStore;
}

namespace nidora::app {

class LinkKeeper;

// The program leaving the foreground and coming back (a phone's app
// switcher, the desktop's active window): back in front, the connection is
// looked at again, the errors piled up while away are dropped, a fresh
// start is muted for a moment while connections come back, and polling
// starts again shortly after. UI thread.
class AppLifecycle {
 public:
  // `lifetime`: what the restart of polling is delivered to, and dropped with.
  AppLifecycle(LinkKeeper& link, errorlog::ErrorLog& errLog, model::DeviceStore& store, QObject* lifetime);

  // Follows the toolkit's application state from now on (while `window` lives).
  void Follow(QWidget& window);

 private:
  void onForeground();

  LinkKeeper& link_;
  errorlog::ErrorLog* errLog_;
  model::DeviceStore* store_;
  QObject* lifetime_;
  errorlog::Stamp backgroundedAt_;
  bool everBackgrounded_ = false;
  std::unique_ptr<QTimer> foregroundTimer_;
};

}  // namespace nidora::app
