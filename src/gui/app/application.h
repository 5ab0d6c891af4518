#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "app/daily_update_check.h"
#include "app/desktop_presence.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/server_connection.h"
#include "backend/config/app_storage.h"
#include "backend/config/config_store.h"
#include "backend/registry.h"
#include "backend/service.h"
#include "errorlog/error_log.h"
#include "shell/app_layout.h"
#include "update/update_check.h"

class QApplication;
class QIcon;
class QMainWindow;

namespace nidora::pages {
class Page;
class SettingsPage;
}  // namespace nidora::pages
namespace nidora::model {
class DeviceStore;
}

namespace nidora::app {

class AppLifecycle;
class SavedDeviceList;
struct PageSpec;
const std::vector<PageSpec>& PageTable();

// The program's composition root: the toolkit application, the one window,
// the configuration, the device service and store, the error log, and the
// classes that each keep one concern of the program (the connection to the
// servers, being on the desktop, navigation, the saved device list, the
// daily update check, the foreground), built and wired in a fixed order by
// New; Run runs the event loop. Lives until the process ends.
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
  // The platform the program runs on.
  Platform& Host() const { return *platform_; }
  // Replaces the platform (tests).
  void SetPlatform(std::unique_ptr<Platform> platform) { platform_ = std::move(platform); }

  // The connection to the servers: providers, switching, passwords,
  // certificate trust, link state.
  ServerConnection& Servers() const { return *servers_; }
  // The program on the desktop: its window, tray, notifications, start at
  // login, appearance.
  DesktopPresence& Desktop() const { return *desktop_; }
  // Navigation: the pages of the page table, sidebar, search, order, keys.
  Navigator& Navigation() const { return *navigation_; }
  // The daily update check (`Run` asks it shortly after start).
  DailyUpdateCheck& Updates() const { return *updates_; }
  // Where the update checks ask, the daily one and the settings' "Check
  // now" (tests point them at a loopback server).
  void SetUpdateEndpoint(update::Endpoint endpoint);

 private:
  friend const std::vector<PageSpec>& PageTable();
  Application() = default;

  // The settings page, wired to the parts its changes go to.
  std::shared_ptr<pages::Page> makeSettingsPage();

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
  std::shared_ptr<backend::Service> service_;
  std::unique_ptr<model::DeviceStore> store_;
  std::shared_ptr<pages::SettingsPage> settings_;
  std::shared_ptr<errorlog::ErrorLog> errLog_;
  std::unique_ptr<Navigator> navigation_;
  std::unique_ptr<DailyUpdateCheck> updates_;
  std::unique_ptr<ServerConnection> servers_;
  std::unique_ptr<DesktopPresence> desktop_;
  // The list the first frame shows, and the saved list kept for the next start.
  std::unique_ptr<SavedDeviceList> savedList_;
  std::unique_ptr<AppLifecycle> lifecycle_;
};

}  // namespace nidora::app
