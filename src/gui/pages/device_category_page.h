#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/device_list_model.h"
#include "model/device_store.h"
#include "models/device.h"
#include "pages/page.h"
#include "sync/device_list.h"

class QLabel;
class QStackedWidget;

namespace nidora::widgets {
class WrappingGrid;
}

namespace nidora::pages {

// The security panel is armed, alerting or in a state of its own (anything
// but disarmed or unknown).
bool AlarmPanelActive(const models::Device& device);

// What a failed command tells the user (the server's refusal of rights and
// an offline server in their own words).
using model::CommandErrorText;

// The side of every device card (108 normal, 148 large).
void SetGlobalCardSize(float size);

// A page of device cards: a view over the store's devices that its filter
// accepts. It shows what the store holds at once ("Loading…" only when
// nothing was loaded yet), follows the store's changes without replacing
// the cards, and turns taps into the store's commands (toggle, alarm
// dialog, controls, history, favourite). UI thread only.
class DeviceCategoryPage : public BasePage {
 public:
  using FilterFn = std::function<bool(const models::Device&)>;

  struct Options {
    std::string title;
    FilterFn filter;         // null: every device
    std::string emptyMsg;    // said when the filter accepts nothing
    bool favoriteToggle = false;
    // The alarm context counts only when the panel is on this page (the
    // favourites: a page of the devices the user chose).
    bool alarmFromOwnList = false;
  };

  DeviceCategoryPage(model::DeviceStore* store, Options options);
  ~DeviceCategoryPage() override;

  void SetWindow(QWidget* window);

  void OnShow() override;
  void OnHide() override;
  // Asks the server now (the footer's refresh button, F5).
  void Refresh() override;
  // UI thread: lay the cards out again at the current card size.
  void ApplyCardSize();
  void OnCardSizeChanged() override { ApplyCardSize(); }

  bool Searchable() const override { return true; }
  int SetSearch(const std::string& query) override;
  bool Sortable() const override { return true; }
  void SetOrder(models::SortOrder order) override;
  models::SortOrder Order() const override;
  void FocusContent() override;
  bool HoldsDevice(const std::string& id) const override;
  bool FocusDevice(const std::string& id) override;
  // Shows the devices `filter` accepts instead, saying `emptyMsg` when there
  // are none (a room's page showing another room).
  void SetFilter(FilterFn filter, std::string emptyMsg);

  // What the page shows (tests, benchmarks).
  std::vector<models::Device> Devices() const;
  const std::set<std::string>& PendingIDs() const { return store_->PendingIDs(); }
  bool AlarmActive() const { return alarm_.active; }
  const models::Time& AlarmSince() const { return alarm_.since; }
  QLabel* StatusLabel() const { return statusLabel_; }
  bool ShowingGrid() const;
  widgets::WrappingGrid* Grid() const { return grid_; }
  model::DeviceStore& Store() const { return *store_; }
  model::DeviceFilterModel& View() const { return *view_; }

 private:
  // The window dialogs open over: the page's, else the store's.
  QWidget* window() const;
  void updateView();
  void updateAlarm();
  void showMessage(const QString& text);
  void onDeviceTapped(const models::Device& device);
  void openControls(const models::Device& device);
  // The timers of device `id`, over `over` (the control panel) or the window.
  void openTimers(const std::string& id, QWidget* over);
  // A sensor's chart, or the events of anything else.
  void openHistory(const models::Device& device);
  QWidget* newCard();
  void updateCell(int row, QWidget* cell);

  QPointer<model::DeviceStore> store_;
  Options options_;
  std::string search_;  // as typed
  model::DeviceFilterModel* view_;
  sync::AlarmContext alarm_;
  QPointer<QWidget> window_;
  bool shown_ = false;

  QStackedWidget* wrapper_;
  QWidget* messageBox_;
  QLabel* statusLabel_;
  widgets::WrappingGrid* grid_;
};

// The four device pages, views over `store`.
std::shared_ptr<DeviceCategoryPage> NewHomePage(model::DeviceStore* store);
std::shared_ptr<DeviceCategoryPage> NewDashboardPage(model::DeviceStore* store);
std::shared_ptr<DeviceCategoryPage> NewSwitchesPage(model::DeviceStore* store);
std::shared_ptr<DeviceCategoryPage> NewTemperaturesPage(model::DeviceStore* store);
// Scenes and groups; meters and counters; weather sensors.
std::shared_ptr<DeviceCategoryPage> NewScenesPage(model::DeviceStore* store);
std::shared_ptr<DeviceCategoryPage> NewUtilityPage(model::DeviceStore* store);
std::shared_ptr<DeviceCategoryPage> NewWeatherPage(model::DeviceStore* store);
// A page of the devices `filter` accepts.
std::shared_ptr<DeviceCategoryPage> newDevicePage(model::DeviceStore* store, DeviceCategoryPage::Options options);

}  // namespace nidora::pages
