#include "model/device_store.h"

#include <QDialog>
#include <QThread>
#include <QTimer>

#include "backend/manager.h"
#include "model/device_list_model.h"
#include "base/diag.h"
#include "i18n/i18n.h"
#include "tasks/tasks.h"
#include "widgets/timing.h"
#include "widgets/widgets.h"

namespace nidora::model {

using base::Context;
using base::Result;
using models::Device;
namespace m = models;

namespace {

// The longest a fetch or a switch command may take, whatever the provider's
// own per-request limits add up to.
constexpr auto kFetchDeadline = std::chrono::seconds(30);

bool onUiThread(const QObject* o) { return QThread::currentThread() == o->thread(); }

std::optional<Device> findAlarmPanel(const std::vector<Device>& list) {
  for (const Device& d : list)
    if (d.Type == m::kTypeAlarmPanel) return d;
  return std::nullopt;
}

QList<int> toList(const std::vector<int>& rows) { return QList<int>(rows.begin(), rows.end()); }

// What the error log calls the store's two reads.
constexpr std::string_view kDevicesRead = "devices";
constexpr std::string_view kRoomsRead = "rooms";

}  // namespace

bool ShownByBanner(const base::Error& err) {
  return err.Is(backend::kOffline) || err.Is(backend::kSignedOut) || err.Is(backend::kPasswordUnavailable);
}

std::string CommandErrorText(const std::string& deviceName, const base::Error& err) {
  if (const std::string reason = widgets::RefusalReason(err); !reason.empty()) return deviceName + ": " + reason;
  return i18n::Tf("command.failed", deviceName, widgets::FailureText(err));
}

// What background fetches read: the service and the fixed source.
struct DeviceStore::Source {
  std::shared_ptr<backend::Service> service;
  FetchFn fetch;

  // The list of the provider of `generation`: whole, or what changed after
  // the answer that gave the mark `since`.
  Result<sync::Fetched> get(const Context& ctx, std::uint64_t generation, std::int64_t since) const {
    sync::Fetched out;
    if (fetch) {
      auto list = fetch(ctx);
      if (!list) return std::unexpected(list.error());
      out.devices = std::move(*list);
    } else {
      auto provider = service->ActiveProviderAt(generation);
      if (!provider) return std::unexpected(provider.error());
      auto changes = (*provider)->GetDeviceChanges(ctx, backend::DeviceScope::All, since);
      if (!changes) return std::unexpected(changes.error());
      out.devices = std::move(changes->Devices);
      out.complete = changes->Complete;
      out.mark = changes->Mark;
    }
    out.panel = findAlarmPanel(out.devices);
    return out;
  }
};

DeviceStore::DeviceStore(std::shared_ptr<backend::Service> service, QObject* parent)
    : QObject(parent), source_(std::make_shared<Source>()), service_(std::move(service)) {
  source_->service = service_;
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("refreshTimer"));
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  model_ = new DeviceListModel(this, this);
}

DeviceStore::~DeviceStore() = default;

void DeviceStore::SetFetch(FetchFn fetch) { source_->fetch = std::move(fetch); }

void DeviceStore::setStatus(Status status, std::optional<base::Error> error) {
  const bool same = status == status_ && error.has_value() == loadError_.has_value() &&
                    (!error || error->Message() == loadError_->Message());
  status_ = status;
  loadError_ = std::move(error);
  if (!same) emit statusChanged();
}

void DeviceStore::logError(const base::Error& err, std::string_view source) {
  if (ShownByBanner(err)) return;
  if (errLog_) errLog_->Add(err.Message(), std::string(source));
}

void DeviceStore::publish(const sync::Change& change, Origin origin) {
  if (change.reset) {
    emit listReset();
    if (change.alarm) emit alarmChanged();
    emit recordsUpdated({}, true, origin);
    return;
  }
  if (change.rows.empty()) {
    if (change.alarm) emit alarmChanged();
    return;
  }
  const QList<int> rows = toList(change.rows);
  emit rowsChanged(rows);
  if (change.alarm) emit alarmChanged();
  emit recordsUpdated(rows, false, origin);
}

// ------------------------------------------------------------ loading

void DeviceStore::SetViewShown(bool shown) {
  viewsShown_ = std::max(0, viewsShown_ + (shown ? 1 : -1));
  if (viewsShown_ == 0) {
    // Moving from one view to another hides the first before showing the
    // next: the poll keeps its pace unless nothing is shown after that.
    QTimer::singleShot(0, this, [this] {
      if (viewsShown_ == 0) timer_->stop();
    });
    return;
  }
  EnsureLoaded();
  if (!timer_->isActive()) StartPolling();
}

void DeviceStore::EnsureLoaded() {
  if (loadsRunning_ > 0) return;
  // The saved list is shown only until the server's own answer.
  const bool current =
      status_ == Status::Ready && !seeded_ && list_.Generation() == service_->ProviderGeneration();
  if (!current) fetch(FetchKind::Load);
}

void DeviceStore::Refresh() {
  if (list_.Empty() || list_.Generation() != service_->ProviderGeneration()) {
    if (loadsRunning_ == 0) fetch(FetchKind::Load);
    return;
  }
  // A whole list is on its way (the first answer after the saved list was
  // shown): asking for it again would fetch and merge it twice. What changed
  // after it is asked once it is taken.
  if (loadsRunning_ > 0) {
    checkAgain_ = true;
    return;
  }
  // One refresh at a time: ticks and presses that find one running are
  // dropped, not queued.
  if (refreshBusy_) return;
  fetch(FetchKind::Refresh);
}

void DeviceStore::Reload() {
  if (!onUiThread(this)) {
    tasks::PostTo(this, [this] { Reload(); });
    return;
  }
  const bool polling = timer_->isActive();
  timer_->stop();
  // Another server, or the same servers made anew: what was opened from the
  // old records goes with them.
  leaveGeneration();
  list_.Clear();
  emit listReset();
  emit recordsUpdated({}, true, Origin::Load);
  fetch(FetchKind::Load);
  if (polling || viewsShown_ > 0) StartPolling();
}

void DeviceStore::ReloadInPlace() {
  if (list_.Empty()) {
    Reload();
    return;
  }
  fetch(FetchKind::Load);
}

void DeviceStore::fetch(FetchKind kind) {
  const bool load = kind == FetchKind::Load;
  // Mostly only what changed since the last answer; every tenth time (and
  // when something may have gone missing) the whole list: devices removed
  // on the server leave the list and new ones arrive.
  const bool whole = load || list_.WholeListDue();
  // A provider that cannot tell what changed (no mark) sends the whole list
  // every time; it is merged like changes all the same.
  const std::int64_t since = whole || list_.Empty() ? 0 : list_.Mark();
  const std::uint64_t seq = list_.BeginFetch();
  if (since == 0) ++wholeFetches_;
  if (load) {
    ++loadsRunning_;
    if (list_.Empty()) setStatus(Status::Loading);
  } else {
    refreshBusy_ = true;
  }
  struct Answer {
    std::uint64_t generation;
    Result<sync::Fetched> outcome;
  };
  tasks::RunThen(
      this,
      [source = source_, since, markGeneration = list_.Generation()] {
        // Read before the provider is looked up, so a switch in between makes
        // the answer look older, never newer, than it is. A mark means
        // something only to the provider that gave it.
        const std::uint64_t generation = source->service->ProviderGeneration();
        return Answer{generation, source->get(Context::WithTimeout(Context::Background(), kFetchDeadline), generation,
                                              generation == markGeneration ? since : 0)};
      },
      [this, kind, whole, seq](Answer& answer) {
        if (kind == FetchKind::Load) --loadsRunning_;
        else refreshBusy_ = false;
        if (service_->ProviderGeneration() != answer.generation || list_.Outdated(seq)) {
          // Another server is active now, or an answer begun later was
          // already taken: this one would bring back older states.
          ++staleDropped_;
          if (loadsRunning_ == 0 && status_ == Status::Loading) EnsureLoaded();
        } else {
          take(kind, whole, answer.outcome, answer.generation, seq);
          list_.Settled(seq);
        }
        if (checkAgain_ && !Busy()) {
          checkAgain_ = false;
          QTimer::singleShot(0, this, [this] { Refresh(); });
        }
      });
}

void DeviceStore::take(FetchKind kind, bool whole, Result<sync::Fetched>& outcome, std::uint64_t generation,
                       std::uint64_t seq) {
  const bool sameGeneration = generation == list_.Generation();
  if (!outcome) {
    logError(outcome.error(), kDevicesRead);
    // The last known devices of this server stay.
    if (sameGeneration && status_ == Status::Ready) return;
    if (!sameGeneration && !list_.Empty()) {
      leaveGeneration();
      list_.Clear();
      emit listReset();
    }
    setStatus(Status::Failed, outcome.error());
    return;
  }
  // The server answers again: its failed reads leave the screen.
  if (errLog_) errLog_->End(kDevicesRead);
  if (kind == FetchKind::Load || !sameGeneration || status_ != Status::Ready || list_.Empty() || seeded_) {
    if (!sameGeneration) leaveGeneration();
    const bool wasCached = seeded_;
    // The server's first answer over the saved list: what did not change
    // since the last run keeps its card; only the rest is drawn again.
    const sync::Change change = wasCached && sameGeneration && whole && !list_.Empty()
                                    ? list_.MergeWhole(std::move(*outcome), seq)
                                    : list_.Load(std::move(*outcome), generation, seq);
    cachedAt_ = 0;
    seeded_ = false;
    setStatus(Status::Ready);
    publish(change, Origin::Load);
    // The saved list is gone (once the views hold the new records).
    if (wasCached) emit statusChanged();
    return;
  }
  publish(whole ? list_.MergeWhole(std::move(*outcome), seq) : list_.MergeChanges(std::move(*outcome), seq),
          Origin::Elsewhere);
}

std::vector<int> DeviceStore::MergeFetched(std::vector<Device> fetched, bool onlyChanged) {
  sync::Fetched f;
  f.panel = findAlarmPanel(fetched);
  f.devices = std::move(fetched);
  f.complete = !onlyChanged;
  f.mark = list_.Mark();
  const std::uint64_t seq = list_.BeginFetch();
  const sync::Change change = list_.MergeChanges(std::move(f), seq);
  list_.Settled(seq);
  publish(change, Origin::Elsewhere);
  return change.rows;
}

void DeviceStore::ApplyPushed(const std::vector<Device>& pushed, std::uint64_t generation) {
  // Records of another server change nothing here.
  if (pushed.empty() || list_.Empty() || generation != list_.Generation()) return;
  publish(list_.ApplyPushed(pushed, findAlarmPanel(pushed)), Origin::Elsewhere);
}

// ------------------------------------------------------------ polling

void DeviceStore::restartTimer() {
  auto interval = service_->RefreshInterval();
  timer_->stop();
  if (interval.count() <= 0) return;
  if (pushActive_) interval = std::max<std::chrono::milliseconds>(interval, kPushedRefreshInterval);
  timer_->start(interval);
}

void DeviceStore::StartPolling() {
  if (!onUiThread(this)) {
    tasks::PostTo(this, [this] { StartPolling(); });
    return;
  }
  restartTimer();
}

void DeviceStore::StopPolling() {
  if (!onUiThread(this)) {
    tasks::PostTo(this, [this] { StopPolling(); });
    return;
  }
  timer_->stop();
}

bool DeviceStore::Polling() const { return timer_->isActive(); }

void DeviceStore::SetPushActive(bool active) {
  if (!onUiThread(this)) {
    tasks::PostTo(this, [this, active] { SetPushActive(active); });
    return;
  }
  if (pushActive_ == active) return;
  pushActive_ = active;
  // The pace changes at once, and one check closes the gap: what changed
  // before the socket opened, or while it was going down. A check already
  // under way may have been answered before that: one more follows it.
  if (timer_->isActive()) restartTimer();
  if (list_.Empty() || viewsShown_ == 0) return;
  if (refreshBusy_) checkAgain_ = true;
  else Refresh();
}

// ------------------------------------------------------------ commands

void DeviceStore::BindDialog(QDialog* dialog) {
  if (!dialog) return;
  std::erase_if(boundDialogs_, [](const QPointer<QDialog>& d) { return d.isNull(); });
  boundDialogs_.emplace_back(dialog);
}

void DeviceStore::LoadRooms() {
  if (roomsBusy_) return;
  roomsBusy_ = true;
  if (rooms_.empty() || roomsGeneration_ != service_->ProviderGeneration()) {
    roomsStatus_ = Status::Loading;
    emit roomsChanged();
  }
  struct Answer {
    std::uint64_t generation;
    Result<std::vector<m::Room>> rooms;
  };
  tasks::RunThen(
      this,
      [service = service_] {
        const std::uint64_t generation = service->ProviderGeneration();
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return Answer{generation, std::unexpected(provider.error())};
        return Answer{generation, (*provider)->GetRooms(Context::WithTimeout(Context::Background(), kFetchDeadline))};
      },
      [this](Answer& answer) {
        roomsBusy_ = false;
        // The rooms of a server no longer shown are dropped.
        if (answer.generation != service_->ProviderGeneration()) {
          LoadRooms();
          return;
        }
        roomsGeneration_ = answer.generation;
        if (answer.rooms) {
          rooms_ = std::move(*answer.rooms);
          roomsStatus_ = Status::Ready;
          roomsError_.reset();
          if (errLog_) errLog_->End(kRoomsRead);
        } else {
          logError(answer.rooms.error(), kRoomsRead);
          roomsError_ = answer.rooms.error();
          // Rooms already read stay shown; the error counts when none are.
          roomsStatus_ = rooms_.empty() ? Status::Failed : Status::Ready;
        }
        emit roomsChanged();
      });
}

void DeviceStore::leaveGeneration() {
  passcode_.reset();
  cachedAt_ = 0;
  seeded_ = false;
  // The rooms were the old server's.
  if (!rooms_.empty() || roomsStatus_ != Status::Idle) {
    rooms_.clear();
    roomsStatus_ = Status::Idle;
    roomsError_.reset();
    emit roomsChanged();
  }
  auto open = std::move(boundDialogs_);
  boundDialogs_.clear();
  for (const QPointer<QDialog>& d : open)
    if (d) d->reject();
}

void DeviceStore::MarkPending(const std::string& id) {
  list_.MarkPending(id);
  if (const int i = list_.IndexOf(id); i >= 0) emit rowsChanged({i});
}

void DeviceStore::ClearPending(const std::string& id) {
  list_.ClearPending(id);
  if (const int i = list_.IndexOf(id); i >= 0) emit rowsChanged({i});
}

void DeviceStore::refuse(const Command& command, const base::Error& why) {
  base::Diag("Command error: " + why.Message());
  if (command.onDone) command.onDone(std::unexpected(why));
  else emit commandFailed(QString::fromStdString(why.Message()));
}

void DeviceStore::RunCommand(Command command) {
  // A dialog opened from another server's records sends nothing here: the
  // same id may name another device now.
  const std::uint64_t generation = command.generation.value_or(list_.Generation());
  if (generation != list_.Generation()) {
    refuse(command, base::Error::Tagged(backend::kServerChanged, i18n::T("command.server_changed")));
    return;
  }
  const auto previous = list_.BeginCommand(command.id, command.change);
  if (!previous) {
    // Gone from the server since the card or dialog showed it: the dialog
    // rolls back what it showed and says why.
    refuse(command, base::Error(i18n::T("command.device_gone")));
    return;
  }
  if (const int i = list_.IndexOf(command.id); i >= 0) emit rowsChanged({i});

  // The device id means something only to the provider the records came
  // from: when another one became active meanwhile, nothing is sent, and an
  // answer that comes back after a switch changes nothing here.
  struct Sent {
    backend::ProviderPtr provider;
    Result<void> result;
  };
  auto shared = std::make_shared<Command>(std::move(command));
  tasks::RunThen(
      this,
      [service = service_, generation, shared] {
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return Sent{nullptr, std::unexpected(provider.error())};
        const auto ctx = Context::WithTimeout(Context::Background(), shared->sendDeadline);
        return Sent{*provider, shared->send(**provider, ctx)};
      },
      [this, shared, previous = *previous, generation](Sent& sent) {
        const Command& cmd = *shared;
        const bool same = generation == list_.Generation();
        if (!sent.result) {
          base::Diag("Command error: " + sent.result.error().Message());
          // A tap has no dialog to say why: a notice does, in words that
          // tell what to do (the error log keeps fetch errors only).
          if (!cmd.onDone) emit commandFailed(QString::fromStdString(CommandErrorText(previous.Name, sent.result.error())));
          if (same) {
            if (cmd.change) publish(list_.RollBack(cmd.id, previous, cmd.keepPending), Origin::Own);
            else if (!cmd.keepPending) ClearPending(cmd.id);
          }
          if (cmd.onDone) cmd.onDone(std::unexpected(sent.result.error()));
          return;
        }
        if (!cmd.readBack) {
          const Device* now = same ? list_.Find(cmd.id) : nullptr;
          const Device answer = now ? *now : previous;
          if (same && !cmd.keepPending) ClearPending(cmd.id);
          if (cmd.onDone) cmd.onDone(answer);
          return;
        }
        // The server needs a moment before it reports the new state.
        QTimer::singleShot(widgets::ReadBackDelay(), this, [this, shared, generation, provider = sent.provider] {
          tasks::RunThen(
              this,
              [shared, provider] {
                return provider->GetDevice(Context::WithTimeout(Context::Background(), shared->readDeadline),
                                           shared->id);
              },
              [this, shared, generation](Result<Device>& fresh) {
                const Command& c = *shared;
                // Another server's records are held now: its device with the
                // same id is not this one.
                if (generation == list_.Generation()) {
                  // A device that could not be read back (it may be gone):
                  // the next refresh reads the whole list.
                  if (!fresh) list_.NeedWholeList();
                  publish(list_.Settle(c.id, fresh ? std::optional<Device>(*fresh) : std::nullopt, c.keepPending),
                          Origin::Own);
                  if (!fresh && !c.keepPending)
                    if (const int i = list_.IndexOf(c.id); i >= 0) emit rowsChanged({i});
                }
                if (c.onDone) c.onDone(fresh);
              });
        });
      });
}

void DeviceStore::Toggle(const std::string& id) {
  const Device* device = list_.Find(id);
  if (!device) return;
  // A scene only ever runs (the server refuses Off and Toggle for scenes).
  if (device->Type == m::kTypeScene) {
    SendDeviceCommand({id, std::string(m::kActionOn), m::Value(), std::nullopt},
                      [](Device& d) { d.Status = m::kStatusOn; }, nullptr, list_.Generation());
    return;
  }
  // Every other kind toggles, shown at once and confirmed by the server.
  const bool wasOn = device->Status == m::kStatusOn;
  SendDeviceCommand({id, std::string(wasOn ? m::kActionOff : m::kActionOn), m::Value(), std::nullopt},
                    [wasOn](Device& d) { d.Status = wasOn ? m::kStatusOff : m::kStatusOn; }, nullptr,
                    list_.Generation());
}

void DeviceStore::SeedCached(std::vector<Device> devices, std::int64_t savedAt) {
  if (!list_.Empty() || status_ == Status::Ready || devices.empty()) return;
  sync::Fetched fetched;
  fetched.panel = findAlarmPanel(devices);
  fetched.devices = std::move(devices);
  // No fetch number: the list is older than any answer, and the answer to a
  // fetch begun before it came (a list read late from a slow disk) is still
  // taken.
  const sync::Change change = list_.Load(std::move(fetched), service_->ProviderGeneration(), 0);
  cachedAt_ = savedAt;
  seeded_ = true;
  setStatus(Status::Ready);
  publish(change, Origin::Load);
}

void DeviceStore::SetNotifyMarks(const std::string& server, const std::vector<std::string>& ids) {
  if (server == notifyServer_ && ids == notifyMarks_) return;
  notifyServer_ = server;
  notifyMarks_ = ids;
  emit listReset();  // every card shows its bell anew
}

bool DeviceStore::NotifyMarked(const std::string& id) const {
  return std::find(notifyMarks_.begin(), notifyMarks_.end(), id) != notifyMarks_.end();
}

void DeviceStore::ToggleNotify(const std::string& id) {
  if (!list_.Find(id)) return;
  if (auto it = std::find(notifyMarks_.begin(), notifyMarks_.end(), id); it != notifyMarks_.end())
    notifyMarks_.erase(it);
  else
    notifyMarks_.push_back(id);
  if (const int i = list_.IndexOf(id); i >= 0) emit rowsChanged({i});
  emit notifyMarksChanged();
}

void DeviceStore::ToggleFavorite(const std::string& id) {
  const Device* device = list_.Find(id);
  if (!device) return;
  const bool now = !device->Favorite;
  Command command;
  command.id = id;
  command.change = [now](Device& d) { d.Favorite = now; };
  command.send = [id, now](backend::Provider& p, const Context& ctx) { return p.SetFavorite(ctx, id, now); };
  command.readBack = false;
  RunCommand(std::move(command));
}

void DeviceStore::SendDeviceCommand(m::DeviceCommand cmd, std::function<void(Device&)> change, Done done,
                                    std::uint64_t generation, bool wrongBefore) {
  auto send = [this, generation](m::DeviceCommand c, std::function<void(Device&)> ch, Done d) {
    const std::string id = c.DeviceID;
    RunCommand(Command{id, std::move(ch),
                       [c = std::move(c)](backend::Provider& p, const Context& ctx) { return p.SendCommand(ctx, c); },
                       /*readBack=*/true, /*keepPending=*/false, kFetchDeadline, kFetchDeadline, std::move(d),
                       generation});
  };
  // Made from another server's records: RunCommand refuses it as such.
  const Device* device = generation == list_.Generation() ? list_.Find(cmd.DeviceID) : nullptr;
  const m::Value* guarded = device ? device->Meta(m::kMetaProtected) : nullptr;
  const bool isProtected = guarded && guarded->AsBool() && *guarded->AsBool();
  if (!isProtected) {
    send(std::move(cmd), std::move(change), std::move(done));
    return;
  }
  const std::string name = device->Name;
  auto withCode = [this, send, cmd, change, done, generation](const std::string& code) mutable {
    m::DeviceCommand coded = cmd;
    if (!coded.Params) coded.Params.emplace();
    coded.Params->Append(m::kParamPasscode, m::Value::Text(code));
    send(std::move(coded), change, [this, cmd, change, done, code, generation](const Result<Device>& result) {
      if (!result && result.error().Is(backend::kWrongCode)) {
        passcode_.reset();
        SendDeviceCommand(cmd, change, done, generation, /*wrongBefore=*/true);
        return;
      }
      // Kept for this server only: another server's devices never get it.
      if (result && generation == list_.Generation()) {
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
  if (!window_) {
    if (done) done(std::unexpected(base::Error(i18n::T("passcode.cancelled"))));
    return;
  }
  QPointer<DeviceStore> self(this);
  widgets::SecretPrompt prompt{"passcodeDialog", i18n::T("passcode.title"),
                               wrongBefore ? i18n::Tf("passcode.wrong", name) : i18n::Tf("passcode.prompt", name)};
  BindDialog(widgets::AskSecret(window_, prompt, [self, withCode, done](std::optional<std::string> code) mutable {
    if (!self) return;  // the store went while the dialog was open
    if (!code) {
      if (done) done(std::unexpected(base::Error(i18n::T("passcode.cancelled"))));
      return;
    }
    withCode(*code);
  }));
}

}  // namespace nidora::model
