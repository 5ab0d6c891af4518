#include "app/desktop_presence.h"

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/autostart.h"
#include "app/change_notifier.h"
#include "app/desktop_appearance.h"
#include "app/desktop_notifications.h"
#include "app/link_keeper.h"
#include "app/metadata.h"
#include "app/page_table.h"
#include "app/server_connection.h"
#include "app/tray.h"
#include "backend/config/app_storage.h"
#include "backend/config/config_store.h"
#include "base/diag.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "style/theme.h"
#include "tasks/tasks.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Diag;
namespace config = backend::config;

namespace {
// When the desktop's appearance is asked if the window does not depend on it.
constexpr auto kDesktopAskDelay = 300ms;
// When the tray is made if nothing asked for it before.
constexpr auto kTrayDelay = 300ms;

constexpr char kGeometryPreference[] = "window.geometry";
constexpr char kCloseToTrayPreference[] = "window.close_to_tray";
constexpr char kToldInTrayPreference[] = "window.told_in_tray";

// The window's close, asked first: `keep` true leaves the window open (it
// hid into the tray instead).
class CloseHook : public QObject {
 public:
  CloseHook(QObject* parent, std::function<bool()> keep) : QObject(parent), keep_(std::move(keep)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && keep_()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> keep_;
};

}  // namespace

DesktopPresence::DesktopPresence(config::AppStorage& storage, config::ConfigStore& config, model::DeviceStore& store,
                                 ServerConnection& servers, QObject* lifetime)
    : storage_(&storage), config_(&config), store_(&store), servers_(servers), lifetime_(lifetime) {
  // The marks follow the active server.
  QObject::connect(&servers_, &ServerConnection::listReloading, this, &DesktopPresence::ApplyNotifyMarks);
}

DesktopPresence::~DesktopPresence() = default;

void DesktopPresence::FollowAppearance() {
  // A theme chosen in the settings does not depend on the desktop's: the
  // desktop (and its session bus) is asked once the window is up.
  const std::string theme = config_->LoadError() ? std::string() : config_->Current().GetTheme();
  if (theme == "light" || theme == "dark")
    QTimer::singleShot(kDesktopAskDelay, lifetime_, [this] { followDesktopAppearance(false); });
  else
    followDesktopAppearance(/*wait=*/true);
}

void DesktopPresence::Dock(QMainWindow& window) {
  window_ = &window;
  // The window's close goes into the tray when there is one and the user
  // wants it (the tray itself comes once the window is up).
  window_->installEventFilter(new CloseHook(window_, [this] { return onWindowClose(); }));
  QTimer::singleShot(kTrayDelay, lifetime_, [this] { ensureTray(); });
}

bool DesktopPresence::StaysInTray(bool hidden) {
  if (!hidden) return false;
  // A start that stays hidden needs to know now whether there is a tray.
  ensureTray();
  return KeepsRunningWhenClosed();
}

pages::GeneralSettings::DesktopOptions DesktopPresence::SettingsOptions() {
  pages::GeneralSettings::DesktopOptions desktop;
  ensureTray();
  desktop.trayAvailable = tray_->Available();
  desktop.closeToTray = CloseToTray();
  desktop.startAtLogin = AutostartEnabled();
  desktop.setCloseToTray = [this](bool on) { SetCloseToTray(on); };
  desktop.setStartAtLogin = [this](bool on) { return SetAutostart(on, CloseToTray()); };
  return desktop;
}

void DesktopPresence::ApplyTheme(const std::string& name) { style::ApplyTheme(qApp, name); }

void DesktopPresence::followDesktopAppearance(bool wait) {
  auto* appearance = new DesktopAppearance(QDBusConnection::sessionBus(), lifetime_);
  // While the theme follows the system, a change of the desktop's
  // preference recolours the window at once.
  QObject::connect(appearance, &DesktopAppearance::changed, lifetime_,
                   [this](std::optional<style::ThemeVariant> preference) {
                     style::SetDesktopPreference(preference);
                     const std::string theme = config_->Current().GetTheme();
                     if (style::VariantForName(theme) != style::CurrentTheme().Variant()) ApplyTheme(theme);
                   });
  // Asked before the first frame, briefly, when the colours depend on it: a
  // running portal answers at once. A portal started on demand answers
  // later, and the window follows then.
  const auto preference = wait ? appearance->Read(std::chrono::milliseconds(250)) : std::nullopt;
  style::SetDesktopPreference(preference);
  if (!preference) appearance->ReadLater();
}

void DesktopPresence::RestoreWindowGeometry() {
  const std::string saved = storage_->GetPreference(kGeometryPreference);
  if (saved.empty() || !window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(saved))))
    window_->resize(1000, 700);
}

void DesktopPresence::SaveWindowGeometry() {
  storage_->SetPreference(kGeometryPreference, window_->saveGeometry().toBase64().toStdString());
}

void DesktopPresence::BringToFront() {
  QMainWindow* w = window_;
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  else w->show();
  w->raise();
  w->activateWindow();
  Diag("Finestra portata in primo piano");
}

void DesktopPresence::ShowDevice(const std::string& id) {
  BringToFront();
  emit deviceWanted(id);
}

void DesktopPresence::StartNotifications() {
  notifications_ = new DesktopNotifications(QDBusConnection::sessionBus(), lifetime_);
  new ChangeNotifier(
      *store_, [this] { return servers_.ActiveServerName(); },
      [n = notifications_](const DesktopNotifications::Message& message) { n->Show(message); }, lifetime_);
  QObject::connect(notifications_, &DesktopNotifications::activated, lifetime_,
                   [this](const QString& id) { ShowDevice(id.toStdString()); });
  // The control panel says when marking a device would show nothing.
  store_->SetNotificationsShown(notifications_->Available());
  QObject::connect(notifications_, &DesktopNotifications::availabilityChanged, store_,
                   [store = store_](bool available) { store->SetNotificationsShown(available); });
  // The marks are kept per server, written in the background; a file that
  // could not be read is left alone.
  QObject::connect(store_, &model::DeviceStore::notifyMarksChanged, lifetime_, [this] {
    if (config_->LoadError()) return;
    tasks::RunInOrder([config = config_, server = store_->NotifyServer(), marks = store_->NotifyMarks()] {
      auto r = config->Update([&](config::AppConfig& c) {
        if (marks.empty()) c.Notify.erase(server);
        else c.Notify[server] = marks;
      });
      if (!r) Diag("WARN: impossibile salvare i dispositivi da notificare: " + r.error().Message());
    });
  });
  ApplyNotifyMarks();
}

void DesktopPresence::ApplyNotifyMarks() {
  const std::string server = servers_.ActiveID();
  const config::AppConfig cfg = config_->Current();
  const auto it = cfg.Notify.find(server);
  store_->SetNotifyMarks(server, it == cfg.Notify.end() ? std::vector<std::string>() : it->second);
}

bool DesktopPresence::CloseToTray() const { return storage_->GetPreference(kCloseToTrayPreference) == "1"; }

void DesktopPresence::SetCloseToTray(bool on) {
  storage_->SetPreference(kCloseToTrayPreference, on ? "1" : "");
  // A start at login follows: hidden in the tray or with its window.
  if (AutostartEnabled())
    if (auto r = SetAutostart(true, on); !r) Diag("WARN: voce di avvio non aggiornata: " + r.error().Message());
}

bool DesktopPresence::KeepsRunningWhenClosed() const { return tray_ && tray_->Available() && CloseToTray(); }

void DesktopPresence::ensureTray() {
  if (tray_) return;
  Tray::Hooks hooks;
  for (const PageSpec& row : PageTable())
    hooks.pages.push_back({QString::fromStdString(i18n::T(row.titleKey)), [this, id = row.id] {
                             BringToFront();
                             emit pageWanted(id);
                           }});
  hooks.showWindow = [this] { BringToFront(); };
  hooks.showDevice = [this](const std::string& id) { ShowDevice(id); };
  hooks.quit = [] { QCoreApplication::quit(); };
  tray_ = new Tray(*store_, std::move(hooks), false, lifetime_);
  QObject::connect(tray_, &Tray::iconActivated, lifetime_, [this] {
    // A click on the icon: the window comes, or goes back into the tray.
    if (window_->isVisible() && window_->isActiveWindow() && KeepsRunningWhenClosed()) window_->hide();
    else BringToFront();
  });
  // The tooltip says the server and its state, from now on.
  const auto tellState = [this](const LinkView& view) {
    tray_->SetToolTip(QString::fromStdString(i18n::Tf("tray.tooltip", servers_.ActiveServerName(), view.headerText)));
  };
  QObject::connect(&servers_.Link(), &LinkKeeper::viewChanged, lifetime_, tellState);
  tellState(servers_.Link().View());
  SetTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
}

void DesktopPresence::SetTrayAvailable(bool available) {
  ensureTray();
  tray_->SetAvailable(available);
  // With a tray, the program ends by its Quit or by a close that does not
  // keep it there; a dialog closed while the window is hidden does not end it.
  qApp->setQuitOnLastWindowClosed(!tray_->Available());
}

bool DesktopPresence::onWindowClose() {
  if (!KeepsRunningWhenClosed()) {
    if (!qApp->quitOnLastWindowClosed()) QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return false;  // the window closes as usual
  }
  window_->hide();
  if (storage_->GetPreference(kToldInTrayPreference) != "1") {
    storage_->SetPreference(kToldInTrayPreference, "1");
    notifications_->Show({QString::fromLatin1(kAppName), QString::fromStdString(i18n::T("tray.still_running")), false, {}});
  }
  return true;  // taken: the window only hid
}

}  // namespace nidora::app
