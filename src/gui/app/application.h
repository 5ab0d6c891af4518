#pragma once

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "update/update_check.h"
#include <string>

#include "app/platform.h"
#include "app/provider_list.h"
#include "app/desktop_presence.h"
#include "app/navigator.h"
#include "app/server_connection.h"
#include "backend/config/app_storage.h"
#include "backend/config/config_store.h"
#include "backend/registry.h"
#include "shell/app_layout.h"
#include "backend/service.h"
#include "errorlog/error_log.h"
#include "pages/page.h"

class QAction;
class QApplication;
class QMainWindow;
class QStackedWidget;
class QTimer;

namespace nidora::pages {
class SettingsPage;
}
namespace nidora::backend::mock {
class MockProvider;
}
namespace nidora::model {
class DeviceStore;
}

namespace nidora::app {

class SavedDeviceList;
struct PageSpec;
const std::vector<PageSpec>& PageTable();

// The spine of the program: the toolkit application, the one window, the
// device service, the error log and the page registry, built in a fixed order
// by New. Lives until the process ends.
class Application {
 public:
  // Builds everything on the main thread, before the event loop. `icon`
  // makes the window's icon once the toolkit is up (may be null: no icon).
  static std::unique_ptr<Application> New(QIcon (*icon)());
  ~Application();

  // Sizes and shows the window, then runs the event loop until it quits;
  // returns once the last writes reached their files and the servers'
  // sessions are closed (each within a bound).
  // `hidden`: a start at login that stays in the tray, when there is one
  // and the program is set to live there.
  int Run(bool hidden = false);

  QMainWindow* Window() const { return window_.get(); }
  shell::AppLayout& Layout() const { return *layout_; }
  backend::Service& Service() const { return *service_; }
  // The devices of the active server, for every page.
  model::DeviceStore& Store() const { return *store_; }
  errorlog::ErrorLog& ErrLog() const { return *errLog_; }
  backend::config::AppStorage& Storage() const { return *storage_; }
  // The configuration's one owner: what the program runs with.
  backend::config::ConfigStore& Config() const { return *config_; }
  // The connection to the servers: providers, switching, passwords,
  // certificate trust, link state.
  ServerConnection& Servers() const { return *servers_; }
  // Navigation: the pages of the page table, sidebar, search, order, keys.
  Navigator& Navigation() const { return *navigation_; }
  // The platform the program runs on.
  Platform& Host() const { return *platform_; }
  // Replaces the platform (tests).
  void SetPlatform(std::unique_ptr<Platform> platform) { platform_ = std::move(platform); }

  // The program on the desktop: its window, tray, notifications, start at
  // login, appearance.
  DesktopPresence& Desktop() const { return *desktop_; }

  // The daily update check: asks the endpoint unless turned off or already
  // done today; records the day only when the endpoint answered, and shows
  // the update dialog when there is a newer version. UI thread; the request
  // runs on a background task. `Run` calls it shortly after start.
  void checkForUpdate();
  // Where the update check asks (tests point it at a loopback server).
  void SetUpdateEndpoint(update::Endpoint endpoint);

 private:
  friend const std::vector<PageSpec>& PageTable();
  Application() = default;

  void setupLifecycle();
  void onForeground();
  std::shared_ptr<pages::Page> makeSettingsPage();
  // Posts `fn` to the UI thread, dropped if the application is gone by then.
  void postToUi(std::function<void()> fn);

  std::unique_ptr<QApplication> ownedApp_;  // null when a toolkit app already existed (tests)
  // Lives exactly as long as the application: what background results are
  // delivered to, and dropped with.
  std::unique_ptr<QObject> lifetime_;
  std::unique_ptr<backend::config::AppStorage> storage_;
  std::unique_ptr<backend::config::ConfigStore> config_;
  backend::BackendRegistry registry_;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<shell::AppLayout> layout_;
  std::unique_ptr<Platform> platform_ = NewPlatform();
  errorlog::Stamp backgroundedAt_;
  bool everBackgrounded_ = false;
  std::unique_ptr<QTimer> foregroundTimer_;
  std::shared_ptr<backend::Service> service_;
  std::unique_ptr<model::DeviceStore> store_;
  std::shared_ptr<pages::SettingsPage> settings_;
  std::shared_ptr<errorlog::ErrorLog> errLog_;
  std::unique_ptr<Navigator> navigation_;
  update::Endpoint updateEndpoint_ = update::DefaultEndpoint();
  std::unique_ptr<ServerConnection> servers_;
  std::unique_ptr<DesktopPresence> desktop_;
  // The list the first frame shows, and the saved list kept for the next start.
  std::unique_ptr<SavedDeviceList> savedList_;
};

}  // namespace nidora::app
