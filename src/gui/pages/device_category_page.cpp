#include "pages/device_category_page.h"

#include <QDialog>
#include <QLabel>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <unordered_map>

#include "base/diag.h"
#include "widgets/alarm_dialog.h"
#include "widgets/control_panel.h"


#include "backend/domoticz/provider.h"
#include "backend/manager.h"
#include "widgets/device_card.h"
#include "widgets/history_dialog.h"
#include "widgets/timing.h"
#include "widgets/widgets.h"
#include "widgets/wrapping_grid.h"
#include "i18n/i18n.h"
#include "tasks/tasks.h"

namespace nidora::pages {

using base::Context;
using tasks::RunThen;
using base::Result;
using i18n::T;
using models::Device;
namespace m = models;

bool AlarmPanelActive(const Device& d) { return m::AlarmEngaged(d.Alarm); }

void SetGlobalCardSize(float size) { widgets::SetCardSize(size); }

namespace {

// The longest a page's fetch or a switch command may take, whatever the
// provider's own per-request limits add up to.
constexpr auto kFetchDeadline = std::chrono::seconds(30);
// The security panel's command and its read-back.
constexpr auto kAlarmCommandDeadline = std::chrono::seconds(10);
constexpr auto kAlarmReadDeadline = std::chrono::seconds(5);
// Every how many refreshes the whole list is read instead of what changed.
constexpr int kWholeRefreshEvery = 10;

bool onUiThread(const QObject* o) { return QThread::currentThread() == o->thread(); }

std::optional<Device> findAlarmPanel(const std::vector<Device>& list) {
  for (const Device& d : list)
    if (d.Type == m::kTypeAlarmPanel) return d;
  return std::nullopt;
}

}  // namespace

// What background tasks share with the page: fixed after construction.
struct DeviceCategoryPage::Shared {
  std::shared_ptr<backend::Service> service;
  FilterFn filterFn;
  FetchFn fetchFn;
  backend::DeviceScope scope = backend::DeviceScope::All;

  // The page's list from the provider of `generation`: whole, or what
  // changed after the fetch that gave the mark `since`.
  FetchOutcome fetch(const Context& ctx, std::uint64_t generation, std::int64_t since) const {
    Fetched out;
    if (fetchFn) {
      auto list = fetchFn(ctx);
      if (!list) return std::unexpected(list.error());
      out.panel = findAlarmPanel(*list);
      out.devices = std::move(*list);
      return out;
    }
    auto provider = service->ActiveProviderAt(generation);
    if (!provider) return std::unexpected(provider.error());
    auto changes = (*provider)->GetDeviceChanges(ctx, scope, since);
    if (!changes) return std::unexpected(changes.error());
    // The panel is looked for before filtering: a page that does not show it
    // still knows whether the alarm is armed.
    out.panel = findAlarmPanel(changes->Devices);
    if (filterFn) std::erase_if(changes->Devices, [&](const Device& d) { return !filterFn(d); });
    out.devices = std::move(changes->Devices);
    out.complete = changes->Complete;
    out.mark = changes->Mark;
    return out;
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

  // The periodic refresh: a timer of the page's own, on the UI thread.
  refreshTimer_ = new QTimer(wrapper_);
  refreshTimer_->setObjectName(QStringLiteral("refreshTimer"));
  QObject::connect(refreshTimer_, &QTimer::timeout, wrapper_, [this] { refreshDataOnly(); });
}

DeviceCategoryPage::~DeviceCategoryPage() = default;

std::shared_ptr<DeviceCategoryPage> newDevicePage(std::string title, std::shared_ptr<backend::Service> service,
                                                  DeviceCategoryPage::FilterFn filterFn,
                                                  DeviceCategoryPage::FetchFn fetchFn, std::string emptyMsg) {
  return std::make_shared<DeviceCategoryPage>(std::move(title), std::move(service), std::move(filterFn),
                                              std::move(fetchFn), std::move(emptyMsg));
}

void DeviceCategoryPage::SetScope(backend::DeviceScope scope) { shared_->scope = scope; }

bool DeviceCategoryPage::ShowingGrid() const { return wrapper_->currentWidget() == grid_; }

void DeviceCategoryPage::showMessage(const QString& text) {
  statusLabel_->setText(text);
  wrapper_->setCurrentWidget(messageBox_);
}

void DeviceCategoryPage::showGrid() { wrapper_->setCurrentWidget(grid_); }

namespace {
// Requests refused without being sent: the connection banner says why.
bool shownByBanner(const base::Error& err) {
  return err.Is(backend::domoticz::kOffline) || err.Is(backend::domoticz::kSignedOut) ||
         err.Is(backend::kPasswordUnavailable);
}

// What the page says in place of its cards while the banner explains.
std::string bannerPageText(const base::Error& err, const backend::Service& service) {
  backend::LinkStatus link;
  if (auto p = service.GetBackendManager()->GetActiveProvider()) link = (*p)->Link();
  if (link.UntrustedCertificate) return i18n::T("device.certificate");
  if (err.Is(backend::kPasswordUnavailable) || link.State == backend::LinkState::WaitingForPassword ||
      link.Reason.Is(backend::kPasswordUnavailable))
    return i18n::T("device.keyring");
  if (link.Reason.Is(backend::domoticz::kNotDomoticz)) return i18n::T("device.not_domoticz");
  return i18n::T(err.Is(backend::domoticz::kOffline) ? "device.offline" : "device.signed_out");
}
}  // namespace

void DeviceCategoryPage::logError(const base::Error& err) {
  // Not once per refresh: the banner says it.
  if (shownByBanner(err)) return;
  if (errLog_) errLog_->Add(err.Message());
}

std::string CommandErrorText(const std::string& deviceName, const base::Error& err) {
  if (const std::string reason = widgets::RefusalReason(err); !reason.empty()) return deviceName + ": " + reason;
  return i18n::Tf("command.failed", deviceName, err);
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
  shown_ = true;
  loadDevicesAsync();
  StartPeriodicRefresh();
}

void DeviceCategoryPage::OnHide() {
  shown_ = false;
  StopPeriodicRefresh();
}

void DeviceCategoryPage::Refresh() {
  if (!devices_.empty()) refreshDataOnly();
  else loadDevicesAsync();
}

// Fetches on a background task and hands the outcome to `apply` on the UI
// thread, if the page still exists then and the active provider is still the
// one the fetch started under: an answer of a server that is no longer
// active (a slow one, after a switch) never reaches the page. `settled` runs
// on the UI thread in both cases.
void DeviceCategoryPage::fetchAsync(std::function<void(DeviceCategoryPage&, FetchOutcome&, std::uint64_t)> apply,
                                    std::function<void()> settled, bool onlyChanges) {
  struct Answer {
    std::uint64_t generation;
    FetchOutcome outcome;
  };
  // A mark means something only to the provider that gave it.
  const std::int64_t since = onlyChanges ? mark_ : 0;
  const std::uint64_t seq = ++fetchSeq_;
  RunThen(
      wrapper_,
      [shared = shared_, since, markGeneration = devicesGeneration_] {
        // Read before the provider is looked up, so a switch in between makes
        // the result look older, never newer, than it is.
        const std::uint64_t generation = shared->service->ProviderGeneration();
        return Answer{generation, shared->fetch(Context::WithTimeout(Context::Background(), kFetchDeadline),
                                                generation, generation == markGeneration ? since : 0)};
      },
      [this, seq, apply = std::move(apply), settled = std::move(settled)](Answer& answer) {
        if (settled) settled();
        if (shared_->service->ProviderGeneration() != answer.generation) {
          ++staleDropped_;
          return;
        }
        // Fetches overtake each other (a slow whole list, a quick check):
        // an answer older than one already shown would bring back old states.
        if (seq < appliedSeq_) {
          ++staleDropped_;
          return;
        }
        if (answer.outcome) appliedSeq_ = seq;
        mergingSeq_ = seq;
        apply(*this, answer.outcome, answer.generation);
        mergingSeq_ = 0;
        // Pushed records are older than the answers of fetches begun after them.
        std::erase_if(pushedAt_, [&](const auto& entry) { return entry.second < seq; });
      });
}

bool DeviceCategoryPage::pushedAfterFetch(const std::string& id) const {
  if (mergingSeq_ == 0 || pushedAt_.empty()) return false;
  const auto it = pushedAt_.find(id);
  return it != pushedAt_.end() && it->second >= mergingSeq_;
}

void DeviceCategoryPage::applyFullLoad(FetchOutcome& result, std::uint64_t generation) {
  if (!result) {
    if (shownByBanner(result.error())) {
      // The last known devices stay.
      if (devices_.empty() || generation != devicesGeneration_)
        showMessage(QString::fromStdString(bannerPageText(result.error(), *shared_->service)));
      return;
    }
    showMessage(QString::fromStdString(i18n::Tf("device.error", result.error())));
    logError(result.error());
    return;
  }
  applyAlarmContext(result->panel);
  if (generation != devicesGeneration_) leaveGeneration();
  devicesGeneration_ = generation;
  takeMark(*result, /*wholeList=*/true);
  if (result->devices.empty()) {
    devices_.clear();
    pendingIDs_.clear();
    showMessage(QString::fromStdString(emptyMsg_.empty() ? T("device.none.found") : emptyMsg_));
    return;
  }
  keepShown(result->devices, /*keepPending=*/false);
  devices_ = std::move(result->devices);
  pendingIDs_.clear();
  showGrid();
  grid_->Refresh();
}

void DeviceCategoryPage::keepShown(std::vector<Device>& fetched, bool keepPending) const {
  if (pushedAt_.empty() && (!keepPending || pendingIDs_.empty())) return;
  for (Device& fresh : fetched)
    if (pushedAfterFetch(fresh.ID) || (keepPending && pendingIDs_.contains(fresh.ID)))
      if (const int i = indexByID(fresh.ID); i >= 0) fresh = devices_[static_cast<std::size_t>(i)];
}

void DeviceCategoryPage::loadDevicesAsync() {
  showMessage(QString::fromStdString(T("device.loading")));
  fetchAsync([](DeviceCategoryPage& page, FetchOutcome& result, std::uint64_t generation) {
    page.applyFullLoad(result, generation);
  });
}

void DeviceCategoryPage::takeMark(const Fetched& fetched, bool wholeList) {
  // Without a mark (a provider that cannot tell what changed) every fetch
  // brings the whole list.
  mark_ = fetched.mark;
  if (!wholeList) return;
  refreshesSinceWhole_ = 0;
  wholeDue_ = false;
}

void DeviceCategoryPage::refreshDataOnly() {
  // One data-only refresh at a time: ticks and presses that find one running
  // are dropped, not queued.
  if (refreshBusy_) return;
  refreshBusy_ = true;
  // Mostly only what changed since the last answer, merged into the cards;
  // every tenth time (and when something may have gone missing) the whole
  // list, taken like a load: devices removed on the server leave the page
  // and new ones arrive.
  const bool wholeList = wholeDue_ || refreshesSinceWhole_ + 1 >= kWholeRefreshEvery;
  const bool onlyChanges = !wholeList && mark_ != 0 && !devices_.empty();
  fetchAsync(
      [wholeList](DeviceCategoryPage& page, FetchOutcome& result, std::uint64_t generation) {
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
        if (wholeList) {
          page.takeMark(*result, /*wholeList=*/true);
          page.mergeWhole(std::move(result->devices), result->panel);
        } else {
          ++page.refreshesSinceWhole_;
          page.takeMark(*result, /*wholeList=*/false);
          page.mergeRefresh(std::move(result->devices), result->panel, /*onlyChanged=*/!result->complete);
        }
        if (!page.ShowingGrid()) page.showGrid();
      },
      [this] {
        refreshBusy_ = false;
        if (checkAgain_) {
          checkAgain_ = false;
          QTimer::singleShot(0, wrapper_, [this] { refreshDataOnly(); });
        }
      },
      onlyChanges);
}

void DeviceCategoryPage::mergeWhole(std::vector<Device> fetched, const std::optional<Device>& panel) {
  const bool sameList = fetched.size() == devices_.size() &&
                        std::equal(fetched.begin(), fetched.end(), devices_.begin(),
                                   [](const Device& a, const Device& b) { return a.ID == b.ID; });
  if (sameList) {
    mergeRefresh(std::move(fetched), panel);
    return;
  }
  // Devices came or went on the server: the page takes the new list, and a
  // record waiting for its command's answer keeps what the user sees.
  if (fetched.empty()) {
    applyAlarmContext(panel);
    devices_.clear();
    pendingIDs_.clear();
    showMessage(QString::fromStdString(emptyMsg_.empty() ? T("device.none.found") : emptyMsg_));
    return;
  }
  keepShown(fetched, /*keepPending=*/true);
  std::erase_if(pendingIDs_, [&](const std::string& id) {
    return std::none_of(fetched.begin(), fetched.end(), [&](const Device& d) { return d.ID == id; });
  });
  applyAlarmContext(panel);
  devices_ = std::move(fetched);
  grid_->Refresh();
}

void DeviceCategoryPage::ApplyPushed(const std::vector<Device>& pushed, std::uint64_t generation) {
  // Records of another server, or of devices this page does not show, change
  // nothing here.
  if (pushed.empty() || devices_.empty() || generation != devicesGeneration_) return;
  std::vector<Device> mine;
  std::optional<Device> panel;
  for (const Device& d : pushed) {
    if (d.Type == m::kTypeAlarmPanel) panel = d;
    if (shared_->filterFn && !shared_->filterFn(d)) continue;
    mine.push_back(d);
  }
  if (mine.empty() && !panel) return;
  // A fetch already under way may answer with the state before this push.
  for (const Device& d : mine) pushedAt_[d.ID] = fetchSeq_;
  mergeRefresh(std::move(mine), panel, /*onlyChanged=*/true);
}

void DeviceCategoryPage::SetPushActive(bool active) {
  if (!onUiThread(wrapper_)) {
    tasks::PostTo(wrapper_, [this, active] { SetPushActive(active); });
    return;
  }
  if (pushActive_ == active) return;
  pushActive_ = active;
  // A hidden page loads everything when it is shown again.
  if (!shown_) return;
  // The pace changes at once, and one check closes the gap: what changed
  // before the socket opened, or while it was going down. A check already
  // under way may have been answered before that: one more follows it.
  if (refreshTimer_->isActive()) StartPeriodicRefresh();
  if (devices_.empty()) return;
  if (refreshBusy_) checkAgain_ = true;
  else refreshDataOnly();
}

std::vector<int> DeviceCategoryPage::mergeRefresh(std::vector<Device> fetched, const std::optional<Device>& panel,
                                                  bool onlyChanged) {
  const bool alarmBefore = alarmActive_;
  const m::Time sinceBefore = alarmSince_;
  // A list of changes without the panel says nothing about it.
  if (panel || !onlyChanged) applyAlarmContext(panel);
  const bool alarmChanged = alarmActive_ != alarmBefore || !(alarmSince_ == sinceBefore);

  std::vector<int> changed;
  const auto take = [&](std::size_t i, Device& fresh) {
    Device& d = devices_[i];
    if (pendingIDs_.contains(d.ID) || d == fresh || pushedAfterFetch(d.ID)) return;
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
  if (!onUiThread(wrapper_)) {
    tasks::PostTo(wrapper_, [this] { StartPeriodicRefresh(); });
    return;
  }
  auto interval = shared_->service->RefreshInterval();
  refreshTimer_->stop();
  if (interval.count() <= 0) return;
  // While the server pushes every change, polling is only a safety net.
  if (pushActive_) interval = std::max<std::chrono::milliseconds>(interval, kPushedRefreshInterval);
  refreshTimer_->start(interval);
}

void DeviceCategoryPage::StopPeriodicRefresh() {
  if (!onUiThread(wrapper_)) {
    tasks::PostTo(wrapper_, [this] { StopPeriodicRefresh(); });
    return;
  }
  refreshTimer_->stop();
}

bool DeviceCategoryPage::PeriodicRefreshRunning() const { return refreshTimer_->isActive(); }

void DeviceCategoryPage::ReloadInPlace() {
  if (devices_.empty()) {
    loadDevicesAsync();
    return;
  }
  fetchAsync([](DeviceCategoryPage& page, FetchOutcome& result, std::uint64_t generation) {
    page.applyFullLoad(result, generation);
  });
}

void DeviceCategoryPage::ReloadFull() {
  if (!onUiThread(wrapper_)) {
    tasks::PostTo(wrapper_, [this] { ReloadFull(); });
    return;
  }
  StopPeriodicRefresh();
  // Another server, or the same servers made anew: what was opened from the
  // old records goes with them.
  leaveGeneration();
  devices_.clear();
  pendingIDs_.clear();
  loadDevicesAsync();
  StartPeriodicRefresh();
}

void DeviceCategoryPage::bindDialog(QDialog* dialog) {
  if (!dialog) return;
  std::erase_if(boundDialogs_, [](const QPointer<QDialog>& d) { return d.isNull(); });
  boundDialogs_.emplace_back(dialog);
}

void DeviceCategoryPage::leaveGeneration() {
  passcode_.reset();
  auto open = std::move(boundDialogs_);
  boundDialogs_.clear();
  for (const QPointer<QDialog>& d : open)
    if (d) d->reject();
}

void DeviceCategoryPage::ApplyCardSize() { grid_->ResetCellSize(); }

// ------------------------------------------------------------ cards

QWidget* DeviceCategoryPage::newCard() {
  auto* card = widgets::NewDeviceCard(Device(), nullptr);
  // Wired once: each callback gets the device the card shows when tapped.
  // The card lives inside the page's content, so the page outlives it.
  card->SetOnTapped([this](const Device& tapped) { onDeviceTapped(tapped); });
  card->SetOnHistoryTapped([this](const Device& tapped) {
    if (window_) bindDialog(widgets::ShowHistoryDialog(window_, shared_->service, tapped, devicesGeneration_));
  });
  if (showFavorite_) card->SetOnFavoriteTapped([this](const Device& tapped) { onFavoriteTapped(tapped); });
  card->SetOnControls([this](const Device& tapped) { openControls(tapped); });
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

// ------------------------------------------------------------ commands

void DeviceCategoryPage::refuseCommand(const Command& command, const base::Error& why) {
  base::Diag("Command error: " + why.Message());
  if (command.onDone) command.onDone(std::unexpected(why));
  else if (notify_) notify_(why.Message());
}

void DeviceCategoryPage::runCommand(Command command) {
  // A dialog opened from another server's records sends nothing here: the
  // same id may name another device now.
  const std::uint64_t generation = command.generation.value_or(devicesGeneration_);
  if (generation != devicesGeneration_) {
    refuseCommand(command, base::Error::Tagged(backend::kServerChanged, T("command.server_changed")));
    return;
  }
  const int i = indexByID(command.id);
  if (i < 0) {
    // Gone from the server since the card or dialog showed it: the dialog
    // rolls back what it showed and says why.
    refuseCommand(command, base::Error(T("command.device_gone")));
    return;
  }
  Device& record = devices_[static_cast<std::size_t>(i)];
  const Device previous = record;
  if (command.change) command.change(record);
  pendingIDs_.insert(command.id);
  grid_->Refresh();

  // The device id means something only to the provider the records came
  // from: when another one became active meanwhile, nothing is sent, and an
  // answer that comes back after a switch changes nothing on the page.
  struct Sent {
    backend::ProviderPtr provider;
    Result<void> result;
  };
  auto shared = std::make_shared<Command>(std::move(command));
  RunThen(
      wrapper_,
      [service = shared_->service, generation, shared] {
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return Sent{nullptr, std::unexpected(provider.error())};
        const auto ctx = Context::WithTimeout(Context::Background(), shared->sendDeadline);
        return Sent{*provider, shared->send(**provider, ctx)};
      },
      [this, shared, previous, generation](Sent& sent) {
        const Command& cmd = *shared;
        const bool samePage = generation == devicesGeneration_;
        if (!sent.result) {
          base::Diag("Command error: " + sent.result.error().Message());
          // A tap has no dialog to say why: a notice does, in words that
          // tell what to do (the error log keeps fetch errors only).
          if (!cmd.onDone && notify_) notify_(CommandErrorText(previous.Name, sent.result.error()));
          if (samePage) {
            if (int k = indexByID(cmd.id); k >= 0 && cmd.change) devices_[static_cast<std::size_t>(k)] = previous;
            if (!cmd.keepPending) pendingIDs_.erase(cmd.id);
            grid_->Refresh();
          }
          if (cmd.onDone) cmd.onDone(std::unexpected(sent.result.error()));
          return;
        }
        if (!cmd.readBack) {
          const int k = samePage ? indexByID(cmd.id) : -1;
          if (samePage) {
            if (!cmd.keepPending) pendingIDs_.erase(cmd.id);
            grid_->Refresh();
          }
          if (cmd.onDone)
            cmd.onDone(k >= 0 ? Result<Device>(devices_[static_cast<std::size_t>(k)]) : Result<Device>(previous));
          return;
        }
        // The server needs a moment before it reports the new state.
        QTimer::singleShot(widgets::ReadBackDelay(), wrapper_, [this, shared, generation, provider = sent.provider] {
          RunThen(
              wrapper_,
              [shared, provider] {
                return provider->GetDevice(Context::WithTimeout(Context::Background(), shared->readDeadline),
                                           shared->id);
              },
              [this, shared, generation](Result<Device>& fresh) {
                const Command& c = *shared;
                // Another server's records are on the page now: its device
                // with the same id is not this one.
                if (generation != devicesGeneration_) {
                  if (c.onDone) c.onDone(fresh);
                  return;
                }
                if (fresh) {
                  if (int k = indexByID(c.id); k >= 0) devices_[static_cast<std::size_t>(k)] = *fresh;
                  if (fresh->Type == m::kTypeAlarmPanel) applyAlarmContext(*fresh);
                } else {
                  // The device could not be read back (it may be gone): the
                  // next refresh reads the whole list.
                  wholeDue_ = true;
                }
                if (!c.keepPending) pendingIDs_.erase(c.id);
                grid_->Refresh();
                if (c.onDone) c.onDone(fresh);
              });
        });
      });
}

void DeviceCategoryPage::onDeviceTapped(const Device& device) {
  if (widgets::TapOpensDialog(device)) {
    if (!window_) return;
    const int i = indexByID(device.ID);
    const Device current = i >= 0 ? devices_[static_cast<std::size_t>(i)] : device;
    // The panel stays pending while its dialog is open. The PIN typed into
    // it goes only to the server the panel came from.
    pendingIDs_.insert(device.ID);
    QPointer<QWidget> context(wrapper_);
    bindDialog(widgets::ShowAlarmDialog(
        window_,
        [this, context, id = device.ID, generation = devicesGeneration_](m::DeviceCommand cmd,
                                                                         widgets::AlarmDialog::Done done) {
          if (!context) return;
          runCommand(Command{id, nullptr,
                             [cmd = std::move(cmd)](backend::Provider& p, const Context& ctx) {
                               return p.SendCommand(ctx, cmd);
                             },
                             /*readBack=*/true, /*keepPending=*/true, kAlarmCommandDeadline, kAlarmReadDeadline,
                             std::move(done), generation});
        },
        [this, context, id = device.ID, generation = devicesGeneration_] {
          if (!context || generation != devicesGeneration_) return;
          pendingIDs_.erase(id);
          grid_->Refresh();
        },
        current));
    return;
  }

  // A scene only ever runs (the server refuses Off and Toggle for scenes).
  if (device.Type == m::kTypeScene) {
    sendDeviceCommand({device.ID, std::string(m::kActionOn), m::Value(), std::nullopt},
                      [](Device& d) { d.Status = m::kStatusOn; }, nullptr, devicesGeneration_);
    return;
  }

  // Every other kind toggles, shown at once and confirmed by the server.
  const bool wasOn = device.Status == m::kStatusOn;
  sendDeviceCommand({device.ID, std::string(wasOn ? m::kActionOff : m::kActionOn), m::Value(), std::nullopt},
                    [wasOn](Device& d) { d.Status = wasOn ? m::kStatusOff : m::kStatusOn; }, nullptr,
                    devicesGeneration_);
}

void DeviceCategoryPage::openControls(const Device& device) {
  if (!window_) return;
  const int i = indexByID(device.ID);
  const Device current = i >= 0 ? devices_[static_cast<std::size_t>(i)] : device;
  QPointer<QWidget> context(wrapper_);
  bindDialog(widgets::ShowControlPanel(
      window_, current,
      [this, context, generation = devicesGeneration_](m::DeviceCommand cmd, std::function<void(Device&)> change,
                                                       widgets::ControlPanel::Done done) {
        if (!context) return;
        sendDeviceCommand(std::move(cmd), std::move(change), std::move(done), generation);
      }));
}

void DeviceCategoryPage::sendDeviceCommand(m::DeviceCommand cmd, std::function<void(Device&)> change,
                                           std::function<void(const Result<Device>&)> done, std::uint64_t generation,
                                           bool wrongBefore) {
  auto send = [this, generation](m::DeviceCommand c, std::function<void(Device&)> ch,
                                 std::function<void(const Result<Device>&)> d) {
    const std::string id = c.DeviceID;
    runCommand(Command{id, std::move(ch),
                       [c = std::move(c)](backend::Provider& p, const Context& ctx) { return p.SendCommand(ctx, c); },
                       /*readBack=*/true, /*keepPending=*/false, kFetchDeadline, kFetchDeadline, std::move(d),
                       generation});
  };
  // Made from another server's records: runCommand refuses it as such.
  const int i = generation == devicesGeneration_ ? indexByID(cmd.DeviceID) : -1;
  const m::Value* guarded = i >= 0 ? devices_[static_cast<std::size_t>(i)].Meta(m::kMetaProtected) : nullptr;
  const bool isProtected = guarded && guarded->AsBool() && *guarded->AsBool();
  if (!isProtected) {
    send(std::move(cmd), std::move(change), std::move(done));
    return;
  }
  const std::string name = devices_[static_cast<std::size_t>(i)].Name;
  auto withCode = [this, send, cmd, change, done, generation](const std::string& code) mutable {
    m::DeviceCommand coded = cmd;
    if (!coded.Params) coded.Params.emplace();
    coded.Params->Append(m::kParamPasscode, m::Value::Text(code));
    QPointer<QWidget> context(wrapper_);
    send(std::move(coded), change, [this, context, cmd, change, done, code, generation](const Result<Device>& result) {
      if (!context) return;
      if (!result && result.error().Is(backend::domoticz::kWrongCode)) {
        passcode_.reset();
        sendDeviceCommand(cmd, change, done, generation, /*wrongBefore=*/true);
        return;
      }
      // Kept for this server only: another server's devices never get it.
      if (result && generation == devicesGeneration_) {
        passcode_ = code;
        passcodeGeneration_ = generation;
      }
      if (done) done(result);
    });
  };
  if (passcode_ && passcodeGeneration_ == generation && !wrongBefore) {
    withCode(*passcode_);
    return;
  }
  QPointer<QWidget> context(wrapper_);
  widgets::SecretPrompt prompt{"passcodeDialog", i18n::T("passcode.title"),
                               wrongBefore ? i18n::Tf("passcode.wrong", name) : i18n::Tf("passcode.prompt", name)};
  bindDialog(widgets::AskSecret(window_, prompt, [context, withCode, done](std::optional<std::string> code) mutable {
    if (!context) return;  // the page went while the dialog was open
    if (!code) {
      if (done) done(std::unexpected(base::Error(i18n::T("passcode.cancelled"))));
      return;
    }
    withCode(*code);
  }));
}

void DeviceCategoryPage::onFavoriteTapped(const Device& device) {
  const bool now = !device.Favorite;
  runCommand(Command{device.ID, [now](Device& d) { d.Favorite = now; },
                     [id = device.ID, now](backend::Provider& p, const Context& ctx) {
                       return p.SetFavorite(ctx, id, now);
                     },
                     /*readBack=*/false, /*keepPending=*/false, kFetchDeadline, kFetchDeadline, nullptr});
}

// ------------------------------------------------------------ the four pages

std::shared_ptr<DeviceCategoryPage> NewHomePage(std::shared_ptr<backend::Service> service) {
  auto page = newDevicePage(T("page.home.title"), std::move(service), nullptr, nullptr, T("device.none.favorites"));
  page->SetScope(backend::DeviceScope::Favorites);
  return page;
}

std::shared_ptr<DeviceCategoryPage> NewDashboardPage(std::shared_ptr<backend::Service> service) {
  auto page = newDevicePage(T("page.dashboard.title"), std::move(service), nullptr, nullptr, T("device.none.found"));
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
