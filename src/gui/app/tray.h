#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace nidora::model {
class DeviceStore;
}

namespace nidora::app {

// The program in the desktop's tray (StatusNotifierItem where the desktop
// offers one): a menu with the favourites and their state (a click switches
// one through the store's command path), the pages, Show and Quit; the
// tooltip says how the connection stands. Without a tray on the desktop the
// icon is not made and nothing of this appears.
class Tray : public QObject {
  Q_OBJECT

 public:
  struct Page {
    QString title;
    std::function<void()> show;  // shows the window on the page
  };
  struct Hooks {
    std::vector<Page> pages;
    std::function<void()> showWindow;
    // A device that needs the window (a protected one asks for its
    // passcode there; an alarm panel opens its dialog).
    std::function<void(const std::string& id)> showDevice;
    std::function<void()> quit;
  };

  // `available`: whether to show the icon (the desktop has a tray).
  Tray(model::DeviceStore& store, Hooks hooks, bool available, QObject* parent = nullptr);
  ~Tray() override;

  bool Available() const { return icon_ != nullptr; }
  // Shows the icon (the desktop has a tray) or takes it away.
  void SetAvailable(bool available);
  // The menu as the tray shows it (rebuilt when the favourites change).
  QMenu* Menu() const { return menu_.get(); }
  void SetToolTip(const QString& text);
  QString ToolTip() const { return toolTip_; }
  // Shows a message from the tray (when no notification service is there).
  void ShowMessage(const QString& title, const QString& text);

 signals:
  // The user clicked the icon itself (not its menu).
  void iconActivated();

 private:
  void rebuildSoon();
  void rebuild();
  void tap(const std::string& id);

  model::DeviceStore& store_;
  Hooks hooks_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  QTimer* rebuildTimer_ = nullptr;
  QAction* favouritesEnd_ = nullptr;  // the separator after the favourites
  std::vector<QAction*> favourites_;
  std::set<std::string> listed_;  // the ids the menu shows
  QString toolTip_;
};

}  // namespace nidora::app
