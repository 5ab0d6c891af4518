#pragma once

#include <QDialog>
#include <QObject>
#include <QWidget>
#include <QPointer>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/service.h"
#include "errorlog/error_log.h"
#include "models/device.h"
#include "sync/device_list.h"

class QTimer;

namespace nidora::model {

class DeviceListModel;

// The devices of the active server, in one place for the whole program: one
// poll timer, the fetches, what the push socket delivers, and the one path
// user commands take (shown at once, sent in the background, read back,
// rolled back on failure). Views read it through DeviceListModel and follow
// its signals; only the store asks the provider for devices. UI thread only,
// except where a function says otherwise.
class DeviceStore : public QObject {
  Q_OBJECT

 public:
  // A fixed source of devices instead of the active provider (benchmarks).
  using FetchFn = std::function<base::Result<std::vector<models::Device>>(const base::Context&)>;

  // Where the list stands, for a view that has no records to show.
  enum class Status {
    Idle,     // nothing asked yet
    Loading,  // a load is under way and nothing of this server is held
    Ready,    // the list of the current server is held (maybe empty)
    Failed,   // the last load failed and nothing of this server is held
  };

  // Where a change of the records came from, for what tells the user about
  // changes: a load (the first, a switch, the full reload after a
  // reconnect), the server (a refresh or a push: made elsewhere), or the
  // user's own command (shown at once, read back, rolled back).
  enum class Origin { Load, Elsewhere, Own };
  Q_ENUM(Origin)

  // While the server pushes every change, polling is only a safety net.
  static constexpr std::chrono::milliseconds kPushedRefreshInterval{60'000};

  explicit DeviceStore(std::shared_ptr<backend::Service> service, QObject* parent = nullptr);
  ~DeviceStore() override;

  // Before the first fetch.
  void SetFetch(FetchFn fetch);
  void SetErrorLog(std::shared_ptr<errorlog::ErrorLog> log) { errLog_ = std::move(log); }
  // The window that prompts (the passcode) open over.
  void SetWindow(QWidget* window) { window_ = window; }
  QWidget* Window() const { return window_; }
  backend::Service& Service() const { return *service_; }
  const std::shared_ptr<backend::Service>& SharedService() const { return service_; }
  // The devices as a Qt model, shared by every view of the store.
  DeviceListModel* Model() const { return model_; }

  // ---- what is held
  const std::vector<models::Device>& Devices() const { return list_.Records(); }
  const models::Device* Find(const std::string& id) const { return list_.Find(id); }
  int IndexOf(const std::string& id) const { return list_.IndexOf(id); }
  const std::set<std::string>& PendingIDs() const { return list_.Pending(); }
  bool IsPending(const std::string& id) const { return list_.Pending().contains(id); }
  std::uint64_t Generation() const { return list_.Generation(); }
  const sync::AlarmContext& Alarm() const { return list_.Alarm(); }
  Status State() const { return status_; }
  // Why the last load failed (State() == Failed).
  const std::optional<base::Error>& LoadError() const { return loadError_; }
  // Fetch answers that arrived after another provider became active, or
  // after a newer answer, and were dropped.
  std::size_t StaleResultsDropped() const { return staleDropped_; }
  // A refresh is fetching or waiting to be merged.
  bool RefreshRunning() const { return refreshBusy_; }
  // A load or a refresh is fetching or waiting to be merged.
  bool Busy() const { return refreshBusy_ || loadsRunning_ > 0; }
  // Whole-list requests made so far (tests: pages share one list).
  int WholeFetches() const { return wholeFetches_; }

  // ---- loading and refreshing
  // A view is shown (true) or hidden (false): polling runs while one is.
  void SetViewShown(bool shown);
  int ViewsShown() const { return viewsShown_; }
  // Loads when nothing of the active server is held and no load runs.
  void EnsureLoaded();
  // Asks the server now: what changed, or the whole list when due (a load
  // when nothing is held).
  void Refresh();
  // Another server, or the same servers made anew: forgets everything of
  // the old one (dialogs opened from its records close, the passcode goes)
  // and loads again. Any thread.
  void Reload();
  // Fetches the whole list again without going through "Loading…" (the
  // server is back after being away).
  void ReloadInPlace();

  // Polling on the service's interval. Any thread.
  void StartPolling();
  void StopPolling();
  bool Polling() const;
  // Whether the server pushes changes: polling then slows down to
  // kPushedRefreshInterval. Any thread.
  void SetPushActive(bool active);
  bool PushActive() const { return pushActive_; }
  // Records the server pushed (UI thread), merged like the changes of a
  // refresh when they come from the provider the records came from.
  void ApplyPushed(const std::vector<models::Device>& pushed, std::uint64_t generation);
  // The merge of a refresh as it would run for fetched records (tests,
  // benchmarks): the indices of the records that changed.
  std::vector<int> MergeFetched(std::vector<models::Device> fetched, bool onlyChanged = false);

  // ---- the last known list
  // Shows `devices` (the list last seen of the active server, saved at
  // `savedAt`, Unix seconds; 0 for a list known without being saved, the
  // demo's own) while nothing of it is held yet; the first answer of the
  // server replaces them. A load that fails keeps them.
  void SeedCached(std::vector<models::Device> devices, std::int64_t savedAt);
  // The records shown are a seeded list, not yet the server's answer.
  bool Seeded() const { return seeded_; }
  // When the records shown are a saved list: its time; 0 otherwise.
  std::int64_t CachedAt() const { return cachedAt_; }

  // ---- rooms
  // The server's rooms as last read (none before LoadRooms answered).
  const std::vector<models::Room>& Rooms() const { return rooms_; }
  Status RoomsState() const { return roomsStatus_; }
  const std::optional<base::Error>& RoomsError() const { return roomsError_; }
  // Reads the rooms of the active server in the background; the answer
  // replaces them when it belongs to the server still shown.
  void LoadRooms();

  // ---- devices to notify about (the active server's marks)
  // Replaces the marks with those kept for server `server` (its records
  // come next). Cards show them at once.
  void SetNotifyMarks(const std::string& server, const std::vector<std::string>& ids);
  const std::string& NotifyServer() const { return notifyServer_; }
  const std::vector<std::string>& NotifyMarks() const { return notifyMarks_; }
  bool NotifyMarked(const std::string& id) const;
  // Marks or unmarks a device (a card's bell, the control panel).
  void ToggleNotify(const std::string& id);
  // Whether the desktop shows notifications at all (the control panel says
  // when it does not); so until told otherwise.
  void SetNotificationsShown(bool shown) { notificationsShown_ = shown; }
  bool NotificationsShown() const { return notificationsShown_; }

  // ---- commands
  using Done = std::function<void(const base::Result<models::Device>&)>;
  struct Command {
    std::string id;
    std::function<void(models::Device&)> change;  // shown at once (may be empty)
    std::function<base::Result<void>(backend::Provider&, const base::Context&)> send;
    bool readBack = true;
    bool keepPending = false;  // the caller clears the mark (a dialog while open)
    std::chrono::milliseconds sendDeadline{30'000};
    std::chrono::milliseconds readDeadline{30'000};
    Done onDone;  // null: a failure becomes commandFailed
    // The generation of the records the command was made from (a dialog's,
    // when it opened); none: the records now.
    std::optional<std::uint64_t> generation = std::nullopt;
  };
  // One user command through the optimistic path.
  void RunCommand(Command command);
  // A device command through RunCommand; a protected device first asks for
  // its passcode (kept in memory for this server and run once it worked)
  // and asks again after a wrong one.
  void SendDeviceCommand(models::DeviceCommand command, std::function<void(models::Device&)> change, Done done,
                         std::uint64_t generation, bool wrongBefore = false);
  // A tap on a card: toggles, or runs a scene.
  void Toggle(const std::string& id);
  void ToggleFavorite(const std::string& id);
  void MarkPending(const std::string& id);
  void ClearPending(const std::string& id);

  // Dialogs opened from the records of the current generation: closed as
  // soon as the records come from another provider, so that nothing typed
  // into them reaches another server.
  void BindDialog(QDialog* dialog);

 signals:
  // The list was replaced: records came, went or moved.
  void listReset();
  // Records replaced in place (indices into Devices()).
  void rowsChanged(const QList<int>& rows);
  // The alarm panel's state changed: every card shows it.
  void alarmChanged();
  // State() or LoadError() changed.
  void statusChanged();
  // Rooms(), RoomsState() or RoomsError() changed.
  void roomsChanged();
  // After listReset or rowsChanged of a load, a merge, a push or a command:
  // the rows replaced in place, or `whole` when the list was replaced, and
  // where the change came from.
  void recordsUpdated(const QList<int>& rows, bool whole, nidora::model::DeviceStore::Origin origin);
  // The user marked or unmarked a device (NotifyMarks() holds the new set).
  void notifyMarksChanged();
  // A command without a dialog failed; `text` says why and what to do.
  void commandFailed(const QString& text);

 private:
  enum class FetchKind { Load, Refresh };
  void fetch(FetchKind kind);
  void take(FetchKind kind, bool whole, base::Result<sync::Fetched>& outcome, std::uint64_t generation,
            std::uint64_t seq);
  void publish(const sync::Change& change, Origin origin);
  void setStatus(Status status, std::optional<base::Error> error = std::nullopt);
  void leaveGeneration();
  // Logs a failed read of the device list or of the rooms (`source`);
  // a later good read of the same ends it.
  void logError(const base::Error& err, std::string_view source);
  void refuse(const Command& command, const base::Error& why);
  void restartTimer();

  struct Source;  // what background fetches read: fixed after construction
  std::shared_ptr<Source> source_;
  std::shared_ptr<backend::Service> service_;
  sync::DeviceList list_;
  Status status_ = Status::Idle;
  std::optional<base::Error> loadError_;
  int loadsRunning_ = 0;
  bool refreshBusy_ = false;
  bool checkAgain_ = false;  // one more refresh once what is fetching settles
  bool pushActive_ = false;
  int viewsShown_ = 0;
  std::size_t staleDropped_ = 0;
  int wholeFetches_ = 0;
  QTimer* timer_;
  DeviceListModel* model_;
  QPointer<QWidget> window_;
  std::shared_ptr<errorlog::ErrorLog> errLog_;
  // The passcode typed in this run and the generation it was typed for;
  // never written anywhere, dropped on any switch or reload.
  std::optional<std::string> passcode_;
  std::uint64_t passcodeGeneration_ = 0;
  std::vector<QPointer<QDialog>> boundDialogs_;
  std::vector<models::Room> rooms_;
  Status roomsStatus_ = Status::Idle;
  std::optional<base::Error> roomsError_;
  std::uint64_t roomsGeneration_ = 0;
  bool roomsBusy_ = false;
  std::int64_t cachedAt_ = 0;
  bool seeded_ = false;
  std::string notifyServer_;
  std::vector<std::string> notifyMarks_;  // in the order marked
  bool notificationsShown_ = true;
};

// Requests refused without being sent (the server away, the sign-in refused,
// the password not read): the connection banner says why, not the error log
// once per refresh, nor a page in its own words.
bool ShownByBanner(const base::Error& err);

// What a failed command tells the user (the server's refusal of rights and
// an offline server in their own words).
std::string CommandErrorText(const std::string& deviceName, const base::Error& err);

}  // namespace nidora::model
