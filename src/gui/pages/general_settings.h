#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "backend/config/config_store.h"
#include "base/error.h"
#include "update/update_check.h"
#include "widgets/update_dialog.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace nidora::pages {

// The general tab of the settings page: the refresh interval, language (and
// the words that say a device's state), theme, card size and update check, saved together ("Save", the button
// saying when something is not saved yet), with "Check now" for an update;
// on desktops also the Desktop part (the tray, the start at login), applied
// as soon as a box is ticked. The interval, the theme and the card size
// apply at once, before the save.
class GeneralSettings : public QWidget {
 public:
  // Dialogs (an update, a restart for the language) open over `window`.
  GeneralSettings(backend::config::ConfigStore& store, QWidget* window);
  ~GeneralSettings() override;

  void SetOnRefreshIntervalChanged(std::function<void(int)> fn) { onRefreshIntervalChanged_ = std::move(fn); }
  void SetOnThemeChanged(std::function<void(const std::string&)> fn) { onThemeChanged_ = std::move(fn); }
  void SetOnLanguageChanged(std::function<void(const std::string&)> fn) { onLanguageChanged_ = std::move(fn); }
  void SetOnCardSizeChanged(std::function<void(const std::string&)> fn) { onCardSizeChanged_ = std::move(fn); }
  // After a save: the state words are those of the interface language (true)
  // or the fixed Italian ones.
  void SetOnStateWordsChanged(std::function<void(bool)> fn) { onStateWordsChanged_ = std::move(fn); }
  void SetUpdateEndpoint(update::Endpoint endpoint) { endpoint_ = std::move(endpoint); }
  void SetUrlOpener(widgets::OpenUrlFn open) { open_ = std::move(open); }

  // How the program lives on the desktop: in the tray, and from login.
  // Applied as soon as a box is ticked (they are not in the settings file).
  struct DesktopOptions {
    bool trayAvailable = false;
    bool closeToTray = false;
    bool startAtLogin = false;
    std::function<void(bool)> setCloseToTray;
    std::function<base::Result<void>(bool)> setStartAtLogin;
  };
  // Adds the Desktop part (desktops only).
  void SetDesktopOptions(DesktopOptions options);
  QCheckBox* CloseToTrayBox() const { return closeToTray_; }
  QCheckBox* StartAtLoginBox() const { return startAtLogin_; }

  QSlider* IntervalSlider() const { return slider_; }
  QLabel* IntervalLabel() const { return intervalLabel_; }
  QPushButton* SaveButton() const { return generalSave_; }
  QLabel* SaveStatus() const { return saveStatus_; }
  QCheckBox* UpdateCheckBox() const { return updateCheck_; }
  QPushButton* CheckNowButton() const { return checkNow_; }
  QLabel* UpdateStatus() const { return updateStatus_; }
  bool HasUnsavedChanges() const { return unsaved_; }
  void Save();
  void CheckNow();

 private:
  void build();
  void generalSaved(const base::Result<void>& saved, bool languageChanged);
  void markUnsaved();
  void setImportance(QPushButton* button, const char* importance);
  void hideLater(QLabel* label);

  backend::config::ConfigStore& store_;
  QPointer<QWidget> window_;
  update::Endpoint endpoint_ = update::DefaultEndpoint();
  widgets::OpenUrlFn open_ = widgets::SystemUrlOpener();
  std::function<void(int)> onRefreshIntervalChanged_;
  std::function<void(bool)> onStateWordsChanged_;
  std::function<void(const std::string&)> onThemeChanged_, onLanguageChanged_, onCardSizeChanged_;

  // The working values and their widgets.
  int interval_ = 5;
  std::string language_, theme_, cardSize_, stateWords_;
  bool updateCheckOn_ = true;
  bool building_ = true;
  bool unsaved_ = false;
  QSlider* slider_ = nullptr;
  QLabel* intervalLabel_ = nullptr;
  QPushButton* generalSave_ = nullptr;
  QLabel* saveStatus_ = nullptr;
  QCheckBox* updateCheck_ = nullptr;
  QVBoxLayout* generalBox_ = nullptr;
  QCheckBox* closeToTray_ = nullptr;
  QCheckBox* startAtLogin_ = nullptr;
  QLabel* desktopStatus_ = nullptr;
  QPushButton* checkNow_ = nullptr;
  QLabel* updateStatus_ = nullptr;
};

}  // namespace nidora::pages
