#pragma once

#include <QObject>
#include <string>

#include "pages/general_settings.h"

class QMainWindow;

namespace nidora::backend::config {
class AppStorage;
class ConfigStore;
}  // namespace nidora::backend::config
namespace nidora::model {
class DeviceStore;
}

namespace nidora::app {

class DesktopNotifications;
class ServerConnection;
class Tray;

// The program on the desktop: its window's size and place, bringing it to
// the front, its close (into the tray, or out of the program), the tray
// icon (made once the window is up: its menu, its tooltip with the
// connection's state, a click on it), the notifications about marked
// devices and their marks kept per server, the start at login, and the
// desktop's light or dark appearance followed by the theme. The single
// instance is SingleInstance's (main.cpp). UI thread.
class DesktopPresence : public QObject {
  Q_OBJECT

 public:
  // `lifetime`: what background results and desktop signals are delivered
  // to, and dropped with.
  DesktopPresence(backend::config::AppStorage& storage, backend::config::ConfigStore& config,
                  model::DeviceStore& store, ServerConnection& servers, QObject* lifetime);
  ~DesktopPresence() override;

  // Follows the desktop's appearance, before the window is built when its
  // colours depend on it (the theme "system"), else once the window is up.
  void FollowAppearance();
  // "dark", "light" or anything else for the system's choice.
  void ApplyTheme(const std::string& name);
  // The window's close goes into the tray when there is one and the user
  // wants it; the tray is made a while after (or when first needed).
  void Dock(QMainWindow& window);
  // Notifications about marked devices from now on, with the active
  // server's marks.
  void StartNotifications();

  // The window's size and place from the preferences (1000×700 without a
  // saved one), and back into them (when the program quits).
  void RestoreWindowGeometry();
  void SaveWindowGeometry();
  // Whether a start stays in the tray without its window: `hidden` (a start
  // at login) where there is a tray and the program is set to live there.
  bool StaysInTray(bool hidden);
  // Shows the window in front, restored and active (another start of the
  // program asked for it).
  void BringToFront();
  // The window in front on a page that shows device `id` (a click on a
  // notification about it, or a protected device in the tray's menu).
  void ShowDevice(const std::string& id);

  DesktopNotifications& Notifications() const { return *notifications_; }
  // The tray icon and its menu, made on first use or once the window is up.
  Tray& TrayIcon() {
    ensureTray();
    return *tray_;
  }
  // Whether the desktop has a tray (checked once the window is up, or when
  // first asked; tests set it).
  void SetTrayAvailable(bool available);
  // Closing the window keeps the program in the tray (where there is one).
  bool CloseToTray() const;
  void SetCloseToTray(bool on);
  // Whether closing the window hides it in the tray (else the program quits).
  bool KeepsRunningWhenClosed() const;
  // The settings' Desktop part: the tray option and the start at login.
  pages::GeneralSettings::DesktopOptions SettingsOptions();
  // The store marks the devices to notify about of the active server.
  void ApplyNotifyMarks();

 signals:
  // The window is in front; page `id` (or a page that shows device `id`)
  // is wanted there.
  void pageWanted(const std::string& id);
  void deviceWanted(const std::string& id);

 private:
  // The desktop's light or dark preference, followed while the theme is
  // "system". Read before the first frame when `wait` (the window's colours
  // depend on it), else asked without waiting.
  void followDesktopAppearance(bool wait);
  // The tray waits for the first frame: its menu, and asking the desktop
  // whether it has a tray at all, are not needed to show the window. Made on
  // first use before that.
  void ensureTray();
  // The window's close button: into the tray or out of the program.
  bool onWindowClose();

  backend::config::AppStorage* storage_;
  backend::config::ConfigStore* config_;
  model::DeviceStore* store_;
  ServerConnection& servers_;
  QObject* lifetime_;
  QMainWindow* window_ = nullptr;
  DesktopNotifications* notifications_ = nullptr;  // owned by lifetime_
  Tray* tray_ = nullptr;                           // owned by lifetime_
};

}  // namespace nidora::app
