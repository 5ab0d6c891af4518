/*
 * Keeps one menu alive for the whole life of the object and hangs it on a tray icon that comes and
 * goes with the desktop's tray. The pages, Show and Quit are built once in the constructor; the
 * favourites above them are thrown away and made anew from the store. The store's signals ask for
 * that through a timer, so a burst of changes ends in one rebuild. A click carries only a device
 * id, which is looked up in the store again before anything is switched or opened.
 */
#include "app/tray.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "display/state_text.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "widgets/device_card.h"
#include "widgets/widgets.h"

namespace nidora::app {

namespace m = nidora::models;

namespace {
// A long list of favourites stays in the window: the menu holds the first.
constexpr int kMaxFavourites = 25;

QString textOf(const char* key) { return QString::fromStdString(i18n::T(key)); }

// A missing entry, one that holds no boolean and one that holds false all count as not protected.
bool isProtected(const m::Device& d) {
  const m::Value* guarded = d.Meta(m::kMetaProtected);
  return guarded && guarded->AsBool() && *guarded->AsBool();
}

}  // namespace

Tray::Tray(model::DeviceStore& store, Hooks hooks, bool available, QObject* parent)
    : QObject(parent), store_(store), hooks_(std::move(hooks)), menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName(QStringLiteral("trayMenu"));
  menu_->setAccessibleName(textOf("tray.menu"));
  // Added before everything else, so that what rebuild inserts in front of it lands at the top of
  // the menu.
  favouritesEnd_ = menu_->addSeparator();

  QMenu* pages = menu_->addMenu(textOf("tray.pages"));
  pages->setObjectName(QStringLiteral("trayPages"));
  for (const Page& page : hooks_.pages) {
    QAction* go = pages->addAction(page.title);
    connect(go, &QAction::triggered, this, [show = page.show] {
      if (show) show();
    });
  }
  menu_->addSeparator();
  QAction* show = menu_->addAction(textOf("tray.show"));
  show->setObjectName(QStringLiteral("trayShow"));
  connect(show, &QAction::triggered, this, [this] {
    if (hooks_.showWindow) hooks_.showWindow();
  });
  QAction* quit = menu_->addAction(textOf("tray.quit"));
  quit->setObjectName(QStringLiteral("trayQuit"));
  connect(quit, &QAction::triggered, this, [this] {
    if (hooks_.quit) hooks_.quit();
  });

  rebuildTimer_ = new QTimer(this);
  rebuildTimer_->setSingleShot(true);
  // Zero fires once control is back in the event loop: several signals in one turn share a
  // rebuild.
  rebuildTimer_->setInterval(0);
  connect(rebuildTimer_, &QTimer::timeout, this, &Tray::rebuild);
  connect(&store_, &model::DeviceStore::listReset, this, &Tray::rebuildSoon);
  connect(&store_, &model::DeviceStore::rowsChanged, this, [this](const QList<int>& rows) {
    // Only a change of a favourite (or of what is a favourite) shows here.
    const auto& devices = store_.Devices();
    for (int row : rows) {
      if (row < 0 || row >= static_cast<int>(devices.size())) continue;
      const m::Device& d = devices[static_cast<std::size_t>(row)];
      // A device that has just lost its mark is no longer a favourite but still stands in the
      // menu; listed_ catches that case.
      if (d.Favorite || listed_.contains(d.ID)) {
        rebuildSoon();
        return;
      }
    }
  });
  rebuild();
  SetAvailable(available);
}

void Tray::SetAvailable(bool available) {
  // The icon's existence is the state itself, so asking for the same state twice changes nothing.
  if (available == (icon_ != nullptr)) return;
  if (!available) {
    delete icon_;
    icon_ = nullptr;
    return;
  }
  icon_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  icon_->setContextMenu(menu_.get());
  // The text may have been set while there was no icon; toolTip_ kept it until now.
  icon_->setToolTip(widgets::PlainToolTip(toolTip_));
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit iconActivated();
  });
  icon_->show();
}

// The icon is a child of this object, and children are deleted only after the members, menu_ among
// them, are gone; hence the explicit delete.
Tray::~Tray() {
  // The icon goes before the menu it shows.
  delete icon_;
  icon_ = nullptr;
}

void Tray::SetToolTip(const QString& text) {
  toolTip_ = text;
  if (icon_) icon_->setToolTip(widgets::PlainToolTip(text));
}

void Tray::ShowMessage(const QString& title, const QString& text) {
  if (icon_) icon_->showMessage(title, text, QSystemTrayIcon::Information, 8000);
}

void Tray::rebuildSoon() {
  // A rebuild already waiting covers this change too, since it reads the store when it runs.
  if (!rebuildTimer_->isActive()) rebuildTimer_->start();
}

void Tray::rebuild() {
  for (QAction* a : favourites_) {
    menu_->removeAction(a);
    // Out of the menu at once, but deleted later, so an action whose signal is still being
    // delivered stays valid until then.
    a->deleteLater();
  }
  favourites_.clear();
  listed_.clear();
  std::vector<QAction*> made;
  int count = 0;
  bool more = false;
  for (const m::Device& d : store_.Devices()) {
    if (!d.Favorite) continue;
    // Tested before counting: 25 favourites fill the menu with `more` still false, and a 26th sets
    // it and ends the loop.
    if (count == kMaxFavourites) {
      more = true;
      break;
    }
    ++count;
    const std::string state = display::DeviceStateText(d);
    const QString text = QString::fromStdString(state.empty() ? d.Name : d.Name + " — " + state);
    auto* action = new QAction(widgets::PlainActionText(text), menu_.get());
    action->setData(QString::fromStdString(d.ID));
    // Sensors are listed for their reading; what can be switched switches.
    action->setEnabled(d.Controllable && !d.ReadOnly);
    const display::ControlKind kind = display::ControlKindOf(d);
    if (kind == display::ControlKind::OnOff || kind == display::ControlKind::Dimmer ||
        kind == display::ControlKind::Color || kind == display::ControlKind::Group) {
      action->setCheckable(true);
      // Qt flips the mark by itself on a click; the next rebuild sets it from the device's status
      // again.
      action->setChecked(d.Status == m::kStatusOn);
    }
    // Captures the id and not the device, because the store's list can change while the menu is
    // open.
    connect(action, &QAction::triggered, this, [this, id = d.ID] { tap(id); });
    made.push_back(action);
    listed_.insert(d.ID);
  }
  if (made.empty()) {
    auto* none = new QAction(textOf("tray.no_favourites"), menu_.get());
    none->setEnabled(false);
    made.push_back(none);
  } else if (more) {
    auto* rest = new QAction(textOf("tray.more"), menu_.get());
    connect(rest, &QAction::triggered, this, [this] {
      // Opens whichever page comes first in the hooks, so their order matters here.
      if (!hooks_.pages.empty() && hooks_.pages.front().show) hooks_.pages.front().show();
    });
    made.push_back(rest);
  }
  // Each goes right before the same separator, which keeps the order of `made`.
  for (QAction* a : made) menu_->insertAction(favouritesEnd_, a);
  favourites_ = std::move(made);
}

// A device that has left the store since the menu was built is ignored. One whose tap opens a
// dialog goes to showDevice alone and is not toggled.
void Tray::tap(const std::string& id) {
  const m::Device* d = store_.Find(id);
  if (!d) return;
  if (widgets::TapOpensDialog(*d)) {
    if (hooks_.showDevice) hooks_.showDevice(id);
    return;
  }
  // The passcode prompt opens over the window: it comes to the front first.
  if (isProtected(*d) && hooks_.showDevice) hooks_.showDevice(id);
  store_.Toggle(id);
}

}  // namespace nidora::app
