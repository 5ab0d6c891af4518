#include "pages/device_category_page.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <condition_variable>
#include <thread>
#include <unordered_map>

#include "base/diag.h"
#include "widgets/alarm_dialog.h"
#include "widgets/device_card.h"
#include "widgets/history_dialog.h"
#include "widgets/timing.h"
#include "widgets/wrapping_grid.h"
#include "i18n/i18n.h"
#include "tasks/tasks.h"

namespace nidora::pages {

using base::Context;
using tasks::PostToUi;
using tasks::RunInBackground;
using base::Result;
using i18n::T;
using models::Device;
namespace m = models;

bool AlarmPanelActive(const Device& d) {
  const m::Value* raw = d.Meta(m::kMetaRawStatus);
  if (raw == nullptr || !raw->IsText()) return false;
  const std::string& s = *raw->AsText();
  return !s.empty() && s != "Normal";
}

void SetGlobalCardSize(float size) { widgets::SetCardSize(size); }

namespace {

// The longest a page's fetch or command may take, whatever the provider's
// own per-request limits add up to.
constexpr auto kFetchDeadline = std::chrono::seconds(30);

std::optional<Device> findAlarmPanel(const std::vector<Device>& list) {
  for (const Device& d : list)
    if (d.Type == m::kTypeAlarmPanel) return d;
  return std::nullopt;
}

}  // namespace

// What background tasks share with the page: fixed after construction, plus
// the one-refresh-at-a-time flag.
struct DeviceCategoryPage::Shared {
  std::shared_ptr<backend::Service> service;
  FilterFn filterFn;
  FetchFn fetchFn;
  std::atomic<bool> refreshBusy{false};

  FetchOutcome fetch(const Context& ctx) const {
    Fetched out;
    if (fetchFn) {
      auto list = fetchFn(ctx);
      if (!list) return std::unexpected(list.error());
      out.panel = findAlarmPanel(*list);
      out.devices = std::move(*list);
      return out;
    }
    auto all = service->GetDevices(ctx);
    if (!all) return std::unexpected(all.error());
    // The panel is looked for before filtering: a page that does not show it
    // still knows whether the alarm is armed.
    out.panel = findAlarmPanel(*all);
    if (filterFn) std::erase_if(*all, [&](const Device& d) { return !filterFn(d); });
    out.devices = std::move(*all);
    return out;
  }
};

// The stop signal of one periodic refresh task.
struct DeviceCategoryPage::Stop {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
  // Waits one interval; false when stopped.
  bool waitTick(std::chrono::milliseconds interval) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, interval, [&] { return closed; });
  }
};

DeviceCategoryPage::DeviceCategoryPage(std::string title, std::shared_ptr<backend::Service> service,
                                       FilterFn filterFn, FetchFn fetchFn, std::string emptyMsg)
    : BasePage(std::move(title), new QStackedWidget(), {}, PageKindDevices),
      shared_(std::make_shared<Shared>()),
      emptyMsg_(std::move(emptyMsg)) {
  shared_->service = std::move(service);
  shared_->filterFn = std::move(filterFn);
  shared_->fetchFn = std::move(fetchFn);

  wrapper_ = static_cast<QStackedWidget*>(Content());
  wrapper_->setObjectName(QStringLiteral("devicePage"));

  messageBox_ = new QWidget(wrapper_);
  auto* center = new QVBoxLayout(messageBox_);
  statusLabel_ = new QLabel(QString::fromStdString(T("device.loading")), messageBox_);
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setTextFormat(Qt::PlainText);  // error texts quote the server
  statusLabel_->setAlignment(Qt::AlignCenter);
  statusLabel_->setWordWrap(true);
  center->addStretch();
  center->addWidget(statusLabel_);
  center->addStretch();

  grid_ = new widgets::WrappingGrid(
      [this] { return static_cast<int>(devices_.size()); },
      [this] { return newCard(); },
      [this](int i, QWidget* cell) { updateCell(i, cell); }, wrapper_);
  grid_->setObjectName(QStringLiteral("deviceGrid"));

  wrapper_->addWidget(messageBox_);
  wrapper_->addWidget(grid_);
  wrapper_->setCurrentWidget(messageBox_);
}

DeviceCategoryPage::~DeviceCategoryPage() { StopPeriodicRefresh(); }

std::shared_ptr<DeviceCategoryPage> newDevicePage(std::string title, std::shared_ptr<backend::Service> service,
                                                  DeviceCategoryPage::FilterFn filterFn,
                                                  DeviceCategoryPage::FetchFn fetchFn, std::string emptyMsg) {
  return std::make_shared<DeviceCategoryPage>(std::move(title), std::move(service), std::move(filterFn),
                                              std::move(fetchFn), std::move(emptyMsg));
}

bool DeviceCategoryPage::ShowingGrid() const { return wrapper_->currentWidget() == grid_; }

void DeviceCategoryPage::showMessage(const QString& text) {
  statusLabel_->setText(text);
  wrapper_->setCurrentWidget(messageBox_);
}

void DeviceCategoryPage::showGrid() { wrapper_->setCurrentWidget(grid_); }

void DeviceCategoryPage::logError(const base::Error& err) {
  if (errLog_) errLog_->Add(err.Message());
}

int DeviceCategoryPage::indexByID(const std::string& id) const {
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].ID == id) return static_cast<int>(i);
  return -1;
}

void DeviceCategoryPage::applyAlarmContext(const std::optional<Device>& panel) {
  if (panel) {
    alarmActive_ = AlarmPanelActive(*panel);
    alarmSince_ = panel->LastUpdate;
  } else {
    alarmActive_ = false;
    alarmSince_ = m::Time();
  }
}

// ------------------------------------------------------------ loading

void DeviceCategoryPage::OnShow() {
  loadDevicesAsync();
  StartPeriodicRefresh();
}

void DeviceCategoryPage::OnHide() { StopPeriodicRefresh(); }

void DeviceCategoryPage::Refresh() {
  if (!devices_.empty()) refreshDataOnly();
  else loadDevicesAsync();
}

// Fetches on a background task and hands the outcome to `apply` on the UI
// thread, if the page still exists then and the active provider is still the
// one the fetch started under: an answer of a server that is no longer
// active (a slow one, after a switch) never reaches the page. `afterPost` runs
// on the task once the outcome is posted or dropped.
void DeviceCategoryPage::fetchAsync(std::function<void(DeviceCategoryPage&, FetchOutcome&, std::uint64_t)> apply,
                                    std::function<void()> afterPost) {
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  RunInBackground([weak, shared = shared_, apply = std::move(apply), afterPost = std::move(afterPost)] {
    // Read before the provider is looked up, so a switch in between makes
    // the result look older, never newer, than it is.
    const std::uint64_t generation = shared->service->ProviderGeneration();
    auto outcome = std::make_shared<FetchOutcome>(
        shared->fetch(Context::WithTimeout(Context::Background(), kFetchDeadline)));
    PostToUi([weak, apply, outcome, generation] {
      auto page = weak.lock();
      if (!page) return;
      if (page->shared_->service->ProviderGeneration() != generation) {
        ++page->staleDropped_;
        return;
      }
      apply(*page, *outcome, generation);
    });
    if (afterPost) afterPost();
  });
}

void DeviceCategoryPage::applyFullLoad(FetchOutcome& result, std::uint64_t generation) {
  if (!result) {
    showMessage(QString::fromStdString(i18n::Tf("device.error", result.error())));
    logError(result.error());
    return;
  }
  applyAlarmContext(result->panel);
  devicesGeneration_ = generation;
  if (result->devices.empty()) {
    devices_.clear();
    pendingIDs_.clear();
    showMessage(QString::fromStdString(emptyMsg_.empty() ? T("device.none.found") : emptyMsg_));
    return;
  }
  devices_ = std::move(result->devices);
  pendingIDs_.clear();
  showGrid();
  grid_->Refresh();
}

void DeviceCategoryPage::loadDevicesAsync() {
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  PostToUi([weak] {
    if (auto page = weak.lock()) page->showMessage(QString::fromStdString(T("device.loading")));
  });
  fetchAsync([](DeviceCategoryPage& page, FetchOutcome& result, std::uint64_t generation) {
    page.applyFullLoad(result, generation);
  });
}

void DeviceCategoryPage::refreshDataOnly() {
  // One data-only refresh at a time: ticks and presses that find one running
  // are dropped, not queued. The token is released once the merge is posted.
  bool expected = false;
  if (!shared_->refreshBusy.compare_exchange_strong(expected, true)) return;
  fetchAsync(
      [](DeviceCategoryPage& page, FetchOutcome& result, std::uint64_t generation) {
        // A page with nothing to merge into (the last load failed or found
        // nothing), or whose records came from another provider, takes the
        // answer whole; otherwise the records are merged in place.
        if (page.devices_.empty() || generation != page.devicesGeneration_) {
          if (result || !page.ShowingGrid()) page.applyFullLoad(result, generation);
          else page.logError(result.error());
          return;
        }
        if (!result) {
          page.logError(result.error());
          return;
        }
        page.mergeRefresh(std::move(result->devices), result->panel);
        if (!page.ShowingGrid()) page.showGrid();
      },
      [shared = shared_] { shared->refreshBusy.store(false); });
}

std::vector<int> DeviceCategoryPage::mergeRefresh(std::vector<Device> fetched, const std::optional<Device>& panel) {
  const bool alarmBefore = alarmActive_;
  const m::Time sinceBefore = alarmSince_;
  applyAlarmContext(panel);
  const bool alarmChanged = alarmActive_ != alarmBefore || !(alarmSince_ == sinceBefore);

  std::vector<int> changed;
  const auto take = [&](std::size_t i, Device& fresh) {
    Device& d = devices_[i];
    if (pendingIDs_.contains(d.ID) || d == fresh) return;
    d = std::move(fresh);
    changed.push_back(static_cast<int>(i));
  };
  // The server answers in the same order every time: walk both lists side by
  // side while the ids line up, and look the rest up by id.
  std::size_t i = 0;
  for (; i < devices_.size() && i < fetched.size() && devices_[i].ID == fetched[i].ID; ++i) take(i, fetched[i]);
  if (i < devices_.size() && i < fetched.size()) {
    std::unordered_map<std::string_view, Device*> byID;
    byID.reserve(fetched.size() - i);
    for (std::size_t k = i; k < fetched.size(); ++k) byID[fetched[k].ID] = &fetched[k];  // the later record wins
    for (; i < devices_.size(); ++i) {
      auto it = byID.find(devices_[i].ID);
      if (it == byID.end()) continue;
      Device* fresh = it->second;
      byID.erase(it);  // each fetched record is taken once, keys stay valid until then
      take(i, *fresh);
    }
  }
  if (alarmChanged) grid_->Refresh();  // every card shows the alarm's state
  else if (!changed.empty()) grid_->RefreshItems(changed);
  return changed;
}

// ------------------------------------------------------------ periodic refresh

void DeviceCategoryPage::StartPeriodicRefresh() {
  StopPeriodicRefresh();
  const auto interval = shared_->service->RefreshInterval();
  if (interval.count() <= 0) return;
  auto stop = std::make_shared<Stop>();
  {
    std::lock_guard lock(tickerMu_);
    stopTicker_ = stop;
  }
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  RunInBackground([weak, stop, interval] {
    while (stop->waitTick(interval)) {
      // The refresh itself starts on the UI thread, where the page lives.
      PostToUi([weak, stop] {
        if (stop->closed) return;
        if (auto page = weak.lock()) page->refreshDataOnly();
      });
    }
  });
}

void DeviceCategoryPage::StopPeriodicRefresh() {
  std::shared_ptr<Stop> stop;
  {
    std::lock_guard lock(tickerMu_);
    stop = std::move(stopTicker_);
    stopTicker_.reset();
  }
  if (stop) stop->close();
}

bool DeviceCategoryPage::PeriodicRefreshRunning() const {
  std::lock_guard lock(tickerMu_);
  return static_cast<bool>(stopTicker_);
}

void DeviceCategoryPage::ReloadFull() {
  StopPeriodicRefresh();
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  PostToUi([weak] {
    if (auto page = weak.lock()) {
      page->devices_.clear();
      page->pendingIDs_.clear();
    }
  });
  loadDevicesAsync();
  StartPeriodicRefresh();
}

void DeviceCategoryPage::ApplyCardSize() { grid_->ResetCellSize(); }

// ------------------------------------------------------------ cards

QWidget* DeviceCategoryPage::newCard() {
  auto* card = widgets::NewDeviceCard(Device(), nullptr);
  // Wired once: each callback gets the device the card shows when tapped.
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  card->SetOnTapped([weak](const Device& tapped) {
    if (auto page = weak.lock()) page->onDeviceTapped(tapped);
  });
  card->SetOnHistoryTapped([weak](const Device& tapped) {
    auto page = weak.lock();
    if (page && page->window_) widgets::ShowHistoryDialog(page->window_, page->shared_->service, tapped);
  });
  if (showFavorite_) {
    card->SetOnFavoriteTapped([weak](const Device& tapped) {
      if (auto page = weak.lock()) page->onFavoriteTapped(tapped);
    });
  }
  return card;
}

void DeviceCategoryPage::updateCell(int index, QWidget* cell) {
  if (index < 0 || index >= static_cast<int>(devices_.size())) return;
  auto* card = static_cast<widgets::DeviceCard*>(cell);
  // Both calls redraw only when what they are given differs from what the
  // card shows.
  card->Update(devices_[static_cast<std::size_t>(index)]);
  card->SetAlarmContext(alarmActive_, alarmSince_);
}

void DeviceCategoryPage::onDeviceTapped(const Device& device) {
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  if (device.Type == m::kTypeAlarmPanel) {
    if (!window_) return;
    const int i = indexByID(device.ID);
    const Device current = i >= 0 ? devices_[static_cast<std::size_t>(i)] : device;
    pendingIDs_.insert(device.ID);
    widgets::ShowAlarmDialog(
        window_, shared_->service,
        [weak](const Device& fresh) {
          PostToUi([weak, fresh] {
            auto page = weak.lock();
            if (!page) return;
            if (int k = page->indexByID(fresh.ID); k >= 0) page->devices_[static_cast<std::size_t>(k)] = fresh;
            page->applyAlarmContext(fresh);
            page->grid_->Refresh();
          });
        },
        [weak, id = device.ID] {
          PostToUi([weak, id] {
            auto page = weak.lock();
            if (!page) return;
            page->pendingIDs_.erase(id);
            page->grid_->Refresh();
          });
        },
        current);
    return;
  }

  // Every other kind toggles, shown at once and confirmed by the server.
  const int i = indexByID(device.ID);
  if (i < 0) return;
  const std::uint64_t generation = devicesGeneration_;
  const Device previous = devices_[static_cast<std::size_t>(i)];
  const bool wasOn = previous.Status == m::kStatusOn;
  devices_[static_cast<std::size_t>(i)].Status = wasOn ? m::kStatusOff : m::kStatusOn;
  pendingIDs_.insert(device.ID);
  grid_->Refresh();

  RunInBackground([weak, shared = shared_, previous, wasOn, generation] {
    const m::DeviceCommand cmd{previous.ID, std::string(wasOn ? m::kActionOff : m::kActionOn), m::Value(), std::nullopt};
    // The device id means something only to the provider it came from: when
    // another one became active meanwhile, nothing is sent.
    auto provider = shared->service->ActiveProviderAt(generation);
    auto sent = provider ? (*provider)->SendCommand(Context::WithTimeout(Context::Background(), kFetchDeadline), cmd)
                         : Result<void>(std::unexpected(provider.error()));
    if (!sent) {
      base::Diag("Command error: " + sent.error().Message());
      PostToUi([weak, previous] {
        auto page = weak.lock();
        if (!page) return;
        if (int k = page->indexByID(previous.ID); k >= 0) page->devices_[static_cast<std::size_t>(k)] = previous;
        page->pendingIDs_.erase(previous.ID);
        page->grid_->Refresh();
      });
      return;
    }
    std::this_thread::sleep_for(widgets::ReadBackDelay());
    auto fresh = (*provider)->GetDevice(Context::WithTimeout(Context::Background(), kFetchDeadline), previous.ID);
    PostToUi([weak, id = previous.ID, fresh = std::move(fresh)] {
      auto page = weak.lock();
      if (!page) return;
      if (fresh) {
        if (int k = page->indexByID(id); k >= 0) page->devices_[static_cast<std::size_t>(k)] = *fresh;
      }
      page->pendingIDs_.erase(id);
      page->grid_->Refresh();
    });
  });
}

void DeviceCategoryPage::onFavoriteTapped(const Device& device) {
  const int i = indexByID(device.ID);
  if (i < 0) return;
  Device& d = devices_[static_cast<std::size_t>(i)];
  d.Favorite = !d.Favorite;
  const bool now = d.Favorite;
  grid_->Refresh();
  std::weak_ptr<DeviceCategoryPage> weak = weak_from_this();
  RunInBackground([weak, shared = shared_, id = device.ID, now, generation = devicesGeneration_] {
    auto provider = shared->service->ActiveProviderAt(generation);
    if (provider && (*provider)->SetFavorite(Context::WithTimeout(Context::Background(), kFetchDeadline), id, now))
      return;
    PostToUi([weak, id, now] {
      auto page = weak.lock();
      if (!page) return;
      if (int k = page->indexByID(id); k >= 0) page->devices_[static_cast<std::size_t>(k)].Favorite = !now;
      page->grid_->Refresh();
    });
  });
}

// ------------------------------------------------------------ the four pages

std::shared_ptr<DeviceCategoryPage> NewHomePage(std::shared_ptr<backend::Service> service) {
  auto svc = service;
  return newDevicePage(T("page.home.title"), std::move(service), nullptr,
                       [svc](const Context& ctx) { return svc->GetFavoriteDevices(ctx); }, T("device.none.favorites"));
}

std::shared_ptr<DeviceCategoryPage> NewDashboardPage(std::shared_ptr<backend::Service> service) {
  auto svc = service;
  auto page = newDevicePage(T("page.dashboard.title"), std::move(service), nullptr,
                            [svc](const Context& ctx) { return svc->GetDevices(ctx); }, T("device.none.found"));
  page->EnableFavoriteToggle();
  return page;
}

namespace {
std::shared_ptr<DeviceCategoryPage> newDeviceFilterPage(std::string title, std::shared_ptr<backend::Service> service,
                                                        DeviceCategoryPage::FilterFn filter) {
  return newDevicePage(std::move(title), std::move(service), std::move(filter), nullptr, T("device.none.found"));
}
}  // namespace

std::shared_ptr<DeviceCategoryPage> NewSwitchesPage(std::shared_ptr<backend::Service> service) {
  return newDeviceFilterPage(T("page.switches.title"), std::move(service),
                             [](const Device& d) { return d.Controllable; });
}

std::shared_ptr<DeviceCategoryPage> NewTemperaturesPage(std::shared_ptr<backend::Service> service) {
  return newDeviceFilterPage(T("page.temperatures.title"), std::move(service), [](const Device& d) {
    return d.Type == m::kTypeSensorTemp || d.Type == m::kTypeSensorHumidity || d.Type == m::kTypeSensorPressure ||
           d.Type == m::kTypeSensorAir;
  });
}

}  // namespace nidora::pages
