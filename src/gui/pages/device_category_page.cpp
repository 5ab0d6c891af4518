/*
 * Shows one category of the shared store's devices as a grid of cards, or a sentence when there is
 * no card to show. Records flow from the store's model through this page's filter into the grid,
 * which makes and fills its cells through callbacks here; signals of the store and of the filtered
 * view decide between grid and sentence. Taps travel the other way, to the store by device id or
 * into a dialog that is bound to the current generation of records. The page keeps no device list
 * of its own, just its options, the search text and the last alarm state. The functions at the end
 * build the concrete pages, which differ only in their options.
 */
#include "pages/device_category_page.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <tuple>

#include "backend/manager.h"
#include "i18n/i18n.h"
#include "models/graph.h"
#include "widgets/alarm_dialog.h"
#include "widgets/chart_dialog.h"
#include "widgets/control_panel.h"
#include "widgets/device_card.h"
#include "widgets/history_dialog.h"
#include "widgets/timers_dialog.h"
#include "widgets/widgets.h"
#include "widgets/wrapping_grid.h"

namespace nidora::pages {

using base::Context;
using i18n::T;
using models::Device;
namespace m = models;

bool AlarmPanelActive(const Device& d) { return m::AlarmEngaged(d.Alarm); }

void SetGlobalCardSize(float size) { widgets::SetCardSize(size); }

namespace {

// The security panel's command and its read-back.
constexpr auto kAlarmCommandDeadline = std::chrono::seconds(10);
// Both limits are shorter than the 30 seconds a store command gets by default: 10 for sending, 5
// for reading back.
constexpr auto kAlarmReadDeadline = std::chrono::seconds(5);

// What the page says in place of its cards while the banner explains.
std::string bannerPageText(const base::Error& err, const backend::Service& service) {
  // There may be no active provider; `link` then stays as constructed.
  backend::LinkStatus link;
  if (auto p = service.GetBackendManager()->GetActiveProvider()) link = (*p)->Link();
  if (link.UntrustedCertificate) return T("device.certificate");
  // The first match wins, so the order matters. An offline error while the link waits for the
  // password gives the keyring sentence, not the offline one, because the cause tells the user
  // more than the symptom.
  if (err.Is(backend::kPasswordUnavailable) || link.State == backend::LinkState::WaitingForPassword ||
      link.Reason.Is(backend::kPasswordUnavailable))
    return T("device.keyring");
  if (link.Reason.Is(backend::kNotTheServer)) return T("device.not_domoticz");
  return T(err.Is(backend::kOffline) ? "device.offline" : "device.signed_out");
}

}  // namespace

// The base is initialised before the members, so `options.title` is read before `options` is moved
// into options_. In the body the parameter has been moved from: use options_.
DeviceCategoryPage::DeviceCategoryPage(model::DeviceStore* store, Options options)
    : BasePage(options.title, new QStackedWidget(), {}, PageKindDevices), store_(store), options_(std::move(options)) {
  // The cast relies on the QStackedWidget passed to the base just above.
  wrapper_ = static_cast<QStackedWidget*>(Content());
  wrapper_->setObjectName(QStringLiteral("devicePage"));
  view_ = new model::DeviceFilterModel(store->Model(), options_.filter, wrapper_);

  std::tie(messageBox_, statusLabel_) = widgets::NewPageMessage(wrapper_);
  statusLabel_->setText(QString::fromStdString(T("device.loading")));

  // newCard makes an empty cell and updateCell fills it for a row. Both use the page through
  // `this`, so the grid must not outlive the page.
  grid_ = new widgets::WrappingGrid(
      view_, [this] { return newCard(); }, [this](int row, QWidget* cell) { updateCell(row, cell); }, wrapper_);
  grid_->setObjectName(QStringLiteral("deviceGrid"));

  wrapper_->addWidget(messageBox_);
  wrapper_->addWidget(grid_);
  wrapper_->setCurrentWidget(messageBox_);

  // What the page shows follows the store: the cards, or a sentence when
  // there are none to show.
  const auto follow = [this] {
    // The alarm comes first, so that a grid laid out by updateView is filled with the current
    // state.
    updateAlarm();
    updateView();
  };
  // Needed beside the model's signals: when a load fails with no rows before or after, the model
  // has nothing to report, yet "loading" must give way to the error. wrapper_ is the context, so
  // these connections end with it.
  QObject::connect(store, &model::DeviceStore::statusChanged, wrapper_, follow);
  QObject::connect(view_, &QAbstractItemModel::modelReset, wrapper_, follow);
  QObject::connect(view_, &QAbstractItemModel::rowsInserted, wrapper_, follow);
  QObject::connect(view_, &QAbstractItemModel::rowsRemoved, wrapper_, follow);
  QObject::connect(view_, &QAbstractItemModel::layoutChanged, wrapper_, follow);
  QObject::connect(store, &model::DeviceStore::alarmChanged, wrapper_, [this] { updateAlarm(); });
  // The store is shared and may already hold records when the page is made; no signal would then
  // come to replace the loading sentence.
  follow();
}

DeviceCategoryPage::~DeviceCategoryPage() = default;

std::shared_ptr<DeviceCategoryPage> newDevicePage(model::DeviceStore* store, DeviceCategoryPage::Options options) {
  return std::make_shared<DeviceCategoryPage>(store, std::move(options));
}

// The first window given to a page also becomes the store's, for its prompts. Later pages leave it
// alone unless the store has none.
void DeviceCategoryPage::SetWindow(QWidget* window) {
  window_ = window;
  if (store_ && !store_->Window()) store_->SetWindow(window);
}

QWidget* DeviceCategoryPage::window() const {
  if (window_) return window_;
  return store_ ? store_->Window() : nullptr;
}

// Copies of the rows the filter and the search let through, in the view's order; they stay valid
// when the store replaces its records.
std::vector<Device> DeviceCategoryPage::Devices() const {
  std::vector<Device> out;
  out.reserve(static_cast<std::size_t>(view_->rowCount()));
  for (int i = 0; i < view_->rowCount(); ++i) out.push_back(view_->Record(i));
  return out;
}

bool DeviceCategoryPage::ShowingGrid() const { return wrapper_->currentWidget() == grid_; }

void DeviceCategoryPage::showMessage(const QString& text) {
  widgets::ShowStatus(statusLabel_, text);
  wrapper_->setCurrentWidget(messageBox_);
}

void DeviceCategoryPage::updateView() {
  if (!store_) return;
  // Rows come before status: with at least one row the cards are shown, whatever State() says. The
  // switch below is reached with none.
  if (view_->rowCount() > 0) {
    if (ShowingGrid()) return;
    // Laid out again once shown: a hidden grid has no width to wrap to.
    wrapper_->setCurrentWidget(grid_);
    grid_->Refresh();
    return;
  }
  switch (store_->State()) {
    case model::DeviceStore::Status::Idle:
    case model::DeviceStore::Status::Loading:
      showMessage(QString::fromStdString(T("device.loading")));
      break;
    case model::DeviceStore::Status::Failed: {
      // Relies on the store setting LoadError() together with Failed; reading an empty optional
      // here would be undefined behaviour.
      const base::Error& err = *store_->LoadError();
      showMessage(QString::fromStdString(model::ShownByBanner(err) ? bannerPageText(err, store_->Service())
                                                            : i18n::Tf("device.error", err)));
      break;
    }
    case model::DeviceStore::Status::Ready:
      // The view's query decides which sentence is used, while the sentence quotes search_, the
      // text as it was given to SetSearch.
      if (!view_->Search().empty()) showMessage(QString::fromStdString(i18n::Tf("search.none", search_)));
      else showMessage(QString::fromStdString(options_.emptyMsg.empty() ? T("device.none.found") : options_.emptyMsg));
      break;
  }
}

void DeviceCategoryPage::updateAlarm() {
  if (!store_) return;
  sync::AlarmContext next = store_->Alarm();
  // With this option the alarm state counts only if the panel is among the page's own rows. With
  // the alarm on and two lamps as the sole rows, `next` is emptied and the cards show no alarm.
  if (options_.alarmFromOwnList) {
    bool panelHere = false;
    for (int i = 0; i < view_->rowCount() && !panelHere; ++i) panelHere = view_->Record(i).Type == m::kTypeAlarmPanel;
    if (!panelHere) next = {};
  }
  // This runs on every change of the rows, so an unchanged state must stop here; otherwise each
  // change would refresh the whole grid.
  if (next == alarm_) return;
  alarm_ = next;
  grid_->Refresh();  // every card shows the alarm's state
}

// ------------------------------------------------------------ search and order

int DeviceCategoryPage::SetSearch(const std::string& query) {
  // Stored before the view is told: rows that leave the view can call updateView at once through
  // its signals, and the sentence it writes quotes search_.
  search_ = query;
  view_->SetSearch(query);
  updateView();  // also when the view stayed empty: the sentence changes
  return view_->rowCount();
}

void DeviceCategoryPage::SetOrder(models::SortOrder order) {
  // The scroll position belonged to the old order, so the page goes back to the top.
  view_->SetOrder(order);
  grid_->ScrollToTop();
}

models::SortOrder DeviceCategoryPage::Order() const { return view_->Order(); }

void DeviceCategoryPage::FocusContent() {
  if (ShowingGrid() && view_->rowCount() > 0) grid_->FocusItem(0, Qt::OtherFocusReason);
}

bool DeviceCategoryPage::HoldsDevice(const std::string& id) const { return view_->RowOf(id) >= 0; }

bool DeviceCategoryPage::FocusDevice(const std::string& id) {
  // False when the filter or the search leaves the device out, or when the sentence is showing.
  // Otherwise the row is scrolled into view before it takes the focus.
  const int row = view_->RowOf(id);
  if (row < 0 || !ShowingGrid()) return false;
  grid_->EnsureVisible(row);
  grid_->FocusItem(row, Qt::OtherFocusReason);
  return true;
}

void DeviceCategoryPage::SetFilter(FilterFn filter, std::string emptyMsg) {
  // The predicate is copied into options_ and then moved into the view, in that order, as `filter`
  // is empty afterwards.
  options_.filter = filter;
  options_.emptyMsg = std::move(emptyMsg);
  view_->SetPredicate(std::move(filter));
  grid_->ScrollToTop();
  // Both are called directly because the view may stay empty through the change: the sentence can
  // still differ, and so can whether the panel is among the rows.
  updateAlarm();
  updateView();
}

// ------------------------------------------------------------ showing

void DeviceCategoryPage::OnShow() {
  // The store counts the views shown, so shown_ makes sure this page counts once. Two OnShow calls
  // and one OnHide send one true and one false.
  if (shown_ || !store_) return;
  shown_ = true;
  store_->SetViewShown(true);
}

void DeviceCategoryPage::OnHide() {
  if (!shown_ || !store_) return;
  shown_ = false;
  store_->SetViewShown(false);
}

void DeviceCategoryPage::Refresh() {
  if (store_) store_->Refresh();
}

void DeviceCategoryPage::ApplyCardSize() { grid_->ResetCellSize(); }

// ------------------------------------------------------------ cards

QWidget* DeviceCategoryPage::newCard() {
  // Starts with an empty record; updateCell gives the card its device.
  auto* card = widgets::NewDeviceCard(Device(), nullptr);
  // Wired once: each callback gets the device the card shows when tapped.
  // The card lives inside the page's content, so the page outlives it.
  card->SetOnTapped([this](const Device& tapped) { onDeviceTapped(tapped); });
  card->SetOnHistoryTapped([this](const Device& tapped) { openHistory(tapped); });
  // Read when the card is made, so the option has to be settled before the grid asks for its first
  // card.
  if (options_.favoriteToggle)
    card->SetOnFavoriteTapped([this](const Device& tapped) {
      if (store_) store_->ToggleFavorite(tapped.ID);
    });
  card->SetOnControls([this](const Device& tapped) { openControls(tapped); });
  card->SetOnNotifyTapped([this](const Device& tapped) {
    if (store_) store_->ToggleNotify(tapped.ID);
  });
  card->SetOnTimersTapped([this](const Device& tapped) { openTimers(tapped.ID, nullptr); });
  return card;
}

void DeviceCategoryPage::updateCell(int row, QWidget* cell) {
  // A row outside the view is ignored; Record is then not asked for a record that is not there.
  if (row < 0 || row >= view_->rowCount()) return;
  // The cast holds as long as newCard is what makes the grid's cells.
  auto* card = static_cast<widgets::DeviceCard*>(cell);
  // Both calls redraw only when what they are given differs from what the
  // card shows.
  const Device& record = view_->Record(row);
  card->Update(record);
  card->SetNotifyMarked(store_ && store_->NotifyMarked(record.ID));
  card->SetAlarmContext(alarm_.active, alarm_.since);
}

// ------------------------------------------------------------ commands

void DeviceCategoryPage::onDeviceTapped(const Device& device) {
  if (!store_) return;
  // Most of the path for a plain tap is in the store: it gets the id, so it acts on its own record
  // and not on the card's copy.
  if (!widgets::TapOpensDialog(device)) {
    store_->Toggle(device.ID);
    return;
  }
  if (!window()) return;
  // The store's record may be newer than the card's. It is copied, because the pointer leads into
  // a list that can be replaced while the dialog is open; a device the store no longer holds falls
  // back to the card's.
  const Device* held = store_->Find(device.ID);
  const Device current = held ? *held : device;
  // The panel stays pending while its dialog is open. The PIN typed into it
  // goes only to the server the panel came from.
  store_->MarkPending(device.ID);
  // The dialog's callbacks run later, so they hold a QPointer, which turns null if the store is
  // destroyed, and the generation as it was when the dialog opened.
  QPointer<model::DeviceStore> store(store_);
  const std::uint64_t generation = store_->Generation();
  store_->BindDialog(widgets::ShowAlarmDialog(
      window(),
      [store, id = device.ID, generation](m::DeviceCommand cmd, widgets::AlarmDialog::Done done) {
        if (!store) return;
        // The fields are filled by position, so a new field in the middle of Command would shift
        // these values. No change is given: nothing is shown ahead of the server's answer. The
        // pending mark is kept after the command, as closing the dialog clears it.
        store->RunCommand({id, nullptr,
                           [cmd = std::move(cmd)](backend::Provider& p, const Context& ctx) {
                             return p.SendCommand(ctx, cmd);
                           },
                           /*readBack=*/true, /*keepPending=*/true, kAlarmCommandDeadline, kAlarmReadDeadline,
                           std::move(done), generation});
      },
      [store, id = device.ID, generation] {
        // Opened at generation 4 and closed at 5, the dialog leaves the marks alone: they now
        // belong to other records, which may use the same id.
        if (store && generation == store->Generation()) store->ClearPending(id);
      },
      current));
}

void DeviceCategoryPage::openHistory(const Device& device) {
  if (!window() || !store_) return;
  // The kind of graph picks the dialog: none means a list of events, anything else a chart.
  const m::GraphKind kind = m::GraphKindOf(device);
  if (kind == m::GraphKind::None) {
    // Switches and the rest: their events.
    store_->BindDialog(widgets::ShowHistoryDialog(window(), store_->SharedService(), device, store_->Generation()));
    return;
  }
  // Sensors: the chart, with the server's other sensors of the same kind and
  // unit offered for comparison.
  std::vector<Device> comparable;
  // Goes through the store's whole list, not this page's rows, so sensors filtered out here are
  // offered too. A sensor in °C gets the others of its kind in °C, but not one in °F.
  for (const Device& d : store_->Devices())
    if (d.ID != device.ID && m::GraphKindOf(d) == kind && d.Unit == device.Unit) comparable.push_back(d);
  store_->BindDialog(widgets::ShowChartDialog(window(), store_->SharedService(), device, store_->Generation(),
                                              std::move(comparable)));
}

void DeviceCategoryPage::openControls(const Device& device) {
  if (!window() || !store_) return;
  const Device* held = store_->Find(device.ID);
  const Device current = held ? *held : device;
  // As for the alarm dialog, the callbacks hold the store weakly and the generation is taken now,
  // so a command sent later still names the records the panel was opened from.
  QPointer<model::DeviceStore> store(store_);
  auto* panel = widgets::ShowControlPanel(
      window(), current,
      [store, generation = store_->Generation()](m::DeviceCommand cmd, std::function<void(Device&)> change,
                                                 widgets::ControlPanel::Done done) {
        if (store) store->SendDeviceCommand(std::move(cmd), std::move(change), std::move(done), generation);
      });
  if (!panel) return;
  // The panel gets the mark and the desktop's setting as they are at this moment; a press goes to
  // the store by id.
  panel->AddNotifyToggle(
      store_->NotifyMarked(current.ID),
      [store, id = current.ID] {
        if (store) store->ToggleNotify(id);
      },
      store_->NotificationsShown());
  if (m::TimerActionOf(current) != m::TimerAction::None)
    panel->AddTimersButton([this, panel, id = current.ID] { openTimers(id, panel); });
  store_->BindDialog(panel);
}

void DeviceCategoryPage::openTimers(const std::string& id, QWidget* over) {
  if (!store_) return;
  // Takes an id and reads the record again, since the panel may have been open for a while. A
  // device that is gone opens nothing.
  const Device* held = store_->Find(id);
  if (!held) return;
  // Over the panel it was opened from, and closed with it when the records
  // come from another server.
  QWidget* parent = over ? over : window();
  if (!parent) return;
  store_->BindDialog(widgets::ShowTimersDialog(parent, store_->SharedService(), *held, store_->Generation()));
}

// ------------------------------------------------------------ the four pages

std::shared_ptr<DeviceCategoryPage> NewHomePage(model::DeviceStore* store) {
  // Options is filled by position: title, filter, the sentence for an empty page, then the two
  // flags. This is the page that ties the alarm to its own rows.
  return newDevicePage(store, {T("page.home.title"), [](const Device& d) { return d.Favorite; },
                               T("device.none.favorites"), /*favoriteToggle=*/false, /*alarmFromOwnList=*/true});
}

std::shared_ptr<DeviceCategoryPage> NewDashboardPage(model::DeviceStore* store) {
  // No filter is given, and the cards get the favourite toggle that the home page goes without.
  return newDevicePage(store, {T("page.dashboard.title"), nullptr, T("device.none.found"), /*favoriteToggle=*/true});
}

std::shared_ptr<DeviceCategoryPage> NewSwitchesPage(model::DeviceStore* store) {
  // The filters are independent of each other, so a favourite that can be controlled appears both
  // here and on the home page.
  return newDevicePage(store, {T("page.switches.title"), [](const Device& d) { return d.Controllable; },
                               T("device.none.found")});
}

std::shared_ptr<DeviceCategoryPage> NewTemperaturesPage(model::DeviceStore* store) {
  return newDevicePage(store, {T("page.temperatures.title"),
                               [](const Device& d) {
                                 // Goes by the device's type, while the utility and weather pages
                                 // go by its section; a new sensor type has to be added here to
                                 // appear.
                                 return d.Type == m::kTypeSensorTemp || d.Type == m::kTypeSensorHumidity ||
                                        d.Type == m::kTypeSensorPressure || d.Type == m::kTypeSensorAir;
                               },
                               T("device.none.found")});
}

}  // namespace nidora::pages

namespace nidora::pages {

std::shared_ptr<DeviceCategoryPage> NewScenesPage(model::DeviceStore* store) {
  // Scenes and groups share this page, and a tap on either takes the same path as on any other
  // card.
  return newDevicePage(store, {T("page.scenes.title"),
                               [](const Device& d) { return d.Type == m::kTypeScene || d.Type == m::kTypeGroup; },
                               T("device.none.scenes")});
}

std::shared_ptr<DeviceCategoryPage> NewUtilityPage(model::DeviceStore* store) {
  // SectionOf gives one section per device, so no device is on both this page and the weather
  // page.
  return newDevicePage(store, {T("page.utility.title"),
                               [](const Device& d) { return m::SectionOf(d) == m::Section::Utility; },
                               T("device.none.utility")});
}

std::shared_ptr<DeviceCategoryPage> NewWeatherPage(model::DeviceStore* store) {
  return newDevicePage(store, {T("page.weather.title"),
                               [](const Device& d) { return m::SectionOf(d) == m::Section::Weather; },
                               T("device.none.weather")});
}

}  // namespace nidora::pages
