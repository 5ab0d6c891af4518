#pragma once

#include <QByteArray>
#include <memory>

#include "backend/config/app_storage.h"
#include "backend/service.h"
#include "errorlog/error_log.h"

class QApplication;
class QMainWindow;

namespace nidora::app {

// The spine of the program: the toolkit application, the one window, the
// device service and the error log, built in a fixed order by New.
class Application {
 public:
  // Builds everything on the main thread, before the event loop. `icon` is
  // the PNG of the application icon (may be empty).
  static std::unique_ptr<Application> New(const QByteArray& icon);
  ~Application();

  // Sizes and shows the window, then runs the event loop until it quits.
  int Run();

  QMainWindow* Window() const { return window_.get(); }
  backend::Service& Service() const { return *service_; }
  errorlog::ErrorLog& ErrLog() const { return *errLog_; }
  backend::config::AppStorage& Storage() const { return *storage_; }

 private:
  Application() = default;

  // Registers the providers in the service's current manager and makes one
  // active.
  void initializeBackend();

  std::unique_ptr<QApplication> ownedApp_;  // null when a toolkit app already existed (tests)
  std::unique_ptr<backend::config::AppStorage> storage_;
  std::unique_ptr<QMainWindow> window_;
  std::shared_ptr<backend::Service> service_;
  std::shared_ptr<errorlog::ErrorLog> errLog_;
};

}  // namespace nidora::app
