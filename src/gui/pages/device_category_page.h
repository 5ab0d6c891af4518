#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "backend/service.h"
#include "errorlog/error_log.h"
#include "models/device.h"
#include "pages/page.h"

class QDialog;
class QLabel;
class QTimer;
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
std::string CommandErrorText(const std::string& deviceName, const base::Error& err);

// The side of every device card (108 normal, 148 large).
void SetGlobalCardSize(float size);

// A page of device cards: loads its devices when shown, refreshes them on
// the service's interval without replacing the cards, and turns taps into
// commands (toggle with an optimistic change, alarm dialog, history,
// favourite). All page state lives on the UI thread; background tasks only
// fetch and post.
class DeviceCategoryPage : public BasePage {
 public:
  using FilterFn = std::function<bool(const models::Device&)>;
  using FetchFn = std::function<base::Result<std::vector<models::Device>>(const base::Context&)>;

  DeviceCategoryPage(std::string title, std::shared_ptr<backend::Service> service, FilterFn filterFn,
                     FetchFn fetchFn, std::string emptyMsg);
  ~DeviceCategoryPage() override;

  void SetWindow(QWidget* window) { window_ = window; }
  void SetErrorLog(std::shared_ptr<errorlog::ErrorLog> log) { errLog_ = std::move(log); }
  void EnableFavoriteToggle() { showFavorite_ = true; }
  // Which devices the page asks its provider for (before its filter); all
  // of them unless set. Before the page is first shown.
  void SetScope(backend::DeviceScope scope);
  // Where a short message for the user goes (a failed tap).
  void SetNotifier(std::function<void(const std::string&)> notify) { notify_ = std::move(notify); }

  void OnShow() override;
  void OnHide() override;
  void Refresh() override;

  // Any thread (from another thread they are posted to the UI thread).
  void StartPeriodicRefresh();
  void StopPeriodicRefresh();
  void ReloadFull();
  // Fetches the whole list again and replaces the cards, without going
  // through "Loading..." when there are cards to show meanwhile.
  void ReloadInPlace();
  // UI thread: lay the cards out again at the current card size.
  void ApplyCardSize();

  // What the page holds and shows (tests, benchmarks).
  const std::vector<models::Device>& Devices() const { return devices_; }
  const std::set<std::string>& PendingIDs() const { return pendingIDs_; }
  bool AlarmActive() const { return alarmActive_; }
  const models::Time& AlarmSince() const { return alarmSince_; }
  QLabel* StatusLabel() const { return statusLabel_; }
  bool ShowingGrid() const;
  widgets::WrappingGrid* Grid() const { return grid_; }
  bool PeriodicRefreshRunning() const;
  // A data-only refresh is fetching or waiting to be merged.
  bool RefreshRunning() const { return refreshBusy_; }
  // How many fetch results arrived after another provider became active and
  // were dropped.
  std::size_t StaleResultsDropped() const { return staleDropped_; }

  // The merge of a data-only refresh (UI thread): fetched records replace
  // the page's records by id, except pending ones; nothing is added or
  // removed. Records that differ are moved in, not copied, and only their
  // cards are redrawn. Returns the indices of the records that changed.
  // `onlyChanged`: `fetched` holds only what changed (a panel left out is
  // unchanged, not gone).
  std::vector<int> mergeRefresh(std::vector<models::Device> fetched, const std::optional<models::Device>& panel,
                                bool onlyChanged = false);

  // Records the server pushed (UI thread), merged like the changes of a
  // refresh when they come from the provider the page's records came from.
  void ApplyPushed(const std::vector<models::Device>& pushed, std::uint64_t generation);
  // Whether the server pushes changes: polling then slows down to
  // kPushedRefreshInterval. Any thread.
  void SetPushActive(bool active);
  static constexpr std::chrono::milliseconds kPushedRefreshInterval{60'000};
  bool PushActive() const { return pushActive_; }

 private:
  struct Shared;  // what background tasks may touch

  // One user command through the optimistic path: `change` (if any) shows
  // at once and the record stays pending; `send` runs in the background with
  // the provider the records came from; after the read-back delay the device
  // is read again (when `readBack`); a failed send restores the record.
  // `onDone` gets the fresh record or the error, on the UI thread.
  struct Command {
    std::string id;
    std::function<void(models::Device&)> change;
    std::function<base::Result<void>(backend::Provider&, const base::Context&)> send;
    bool readBack = true;
    bool keepPending = false;  // the caller clears the mark (a dialog while open)
    std::chrono::milliseconds sendDeadline{10'000};
    std::chrono::milliseconds readDeadline{5'000};
    std::function<void(const base::Result<models::Device>&)> onDone;
    // The provider generation of the records the command was made from (a
    // dialog's, when it opened); none: the page's records now.
    std::optional<std::uint64_t> generation = std::nullopt;
  };
  // Refuses a command without sending it: `onDone` (or a notice) says why.
  void refuseCommand(const Command& command, const base::Error& why);
  void runCommand(Command command);
  // The device's control panel (the card's secondary gesture).
  void openControls(const models::Device& device);
  // Sends a device command through runCommand; a protected device first
  // asks for its passcode (kept in memory for this run once it worked) and
  // asks again after a wrong one.
  void sendDeviceCommand(models::DeviceCommand command, std::function<void(models::Device&)> change,
                         std::function<void(const base::Result<models::Device>&)> done, std::uint64_t generation,
                         bool wrongBefore = false);
  // The device passcode typed in this run, and the generation of the server
  // it was typed for; never written anywhere, dropped on any switch or reload.
  std::optional<std::string> passcode_;
  std::uint64_t passcodeGeneration_ = 0;
  // Dialogs opened from the records of devicesGeneration_ (the alarm panel,
  // the controls, the passcode prompt, the history): closed as soon as the
  // page's records come from another provider, so that nothing typed into
  // them reaches another server.
  void bindDialog(QDialog* dialog);
  // The records now come from another provider (or are about to): bound
  // dialogs close and the passcode is forgotten.
  void leaveGeneration();
  std::vector<QPointer<QDialog>> boundDialogs_;
  // What one fetch brings: the page's devices and the alarm panel, if any.
  struct Fetched {
    std::vector<models::Device> devices;
    std::optional<models::Device> panel;
    bool complete = true;      // the whole list, not only what changed
    std::int64_t mark = 0;     // for the next fetch of what changed; 0: none
  };
  using FetchOutcome = base::Result<Fetched>;

  // `onlyChanges`: only what changed since the page's mark.
  void fetchAsync(std::function<void(DeviceCategoryPage&, FetchOutcome&, std::uint64_t)> apply,
                  std::function<void()> settled = nullptr, bool onlyChanges = false);
  // Keeps the fetch's mark; `wholeList`: the page now holds the whole list.
  void takeMark(const Fetched& fetched, bool wholeList);
  // Whether `id` was pushed after the fetch being merged began (its record
  // on the page is newer than the fetched one).
  bool pushedAfterFetch(const std::string& id) const;
  // Puts the page's records back in place of fetched ones that are older
  // than a push (and, with `keepPending`, of those waiting for a command).
  void keepShown(std::vector<models::Device>& fetched, bool keepPending) const;
  // A whole list of a refresh: merged in place when it holds the same
  // devices, taken as the new list when devices came or went.
  void mergeWhole(std::vector<models::Device> fetched, const std::optional<models::Device>& panel);
  // Replaces the page's records with a fetch's outcome (or shows its error
  // or the empty message).
  void applyFullLoad(FetchOutcome& result, std::uint64_t generation);

  void loadDevicesAsync();
  void refreshDataOnly();
  void applyAlarmContext(const std::optional<models::Device>& panel);
  int indexByID(const std::string& id) const;
  void onDeviceTapped(const models::Device& device);
  void onFavoriteTapped(const models::Device& device);
  void logError(const base::Error& err);
  void showMessage(const QString& text);
  void showGrid();
  QWidget* newCard();
  void updateCell(int index, QWidget* cell);

  std::shared_ptr<Shared> shared_;
  std::string emptyMsg_;
  std::vector<models::Device> devices_;
  // The provider generation the records were fetched under; commands carry
  // it so that an id never reaches another server.
  std::uint64_t devicesGeneration_ = 0;
  std::size_t staleDropped_ = 0;
  std::set<std::string> pendingIDs_;
  bool showFavorite_ = false;
  bool alarmActive_ = false;
  models::Time alarmSince_;
  QPointer<QWidget> window_;
  std::shared_ptr<errorlog::ErrorLog> errLog_;
  std::function<void(const std::string&)> notify_;

  QStackedWidget* wrapper_;
  QWidget* messageBox_;
  QLabel* statusLabel_;
  widgets::WrappingGrid* grid_;

  QTimer* refreshTimer_;
  bool refreshBusy_ = false;  // a data-only refresh is fetching
  bool pushActive_ = false;
  bool shown_ = false;  // between OnShow and OnHide
  bool checkAgain_ = false;  // one more data-only refresh once the running one settles
  // The mark of the last answer (of devicesGeneration_'s provider), how many
  // refreshes of changes only came since the last whole list, and whether
  // the next refresh must read the whole list.
  std::int64_t mark_ = 0;
  int refreshesSinceWhole_ = 0;
  bool wholeDue_ = false;
  // Fetches are numbered as they start; the answer of one that started
  // before the last one shown is dropped.
  std::uint64_t fetchSeq_ = 0;
  std::uint64_t appliedSeq_ = 0;
  std::uint64_t mergingSeq_ = 0;  // the fetch being merged (0: none)
  // Pushed records, with the number of the last fetch begun before them.
  std::unordered_map<std::string, std::uint64_t> pushedAt_;
};

std::shared_ptr<DeviceCategoryPage> newDevicePage(std::string title, std::shared_ptr<backend::Service> service,
                                                  DeviceCategoryPage::FilterFn filterFn,
                                                  DeviceCategoryPage::FetchFn fetchFn, std::string emptyMsg);

// The four device pages.
std::shared_ptr<DeviceCategoryPage> NewHomePage(std::shared_ptr<backend::Service> service);
std::shared_ptr<DeviceCategoryPage> NewDashboardPage(std::shared_ptr<backend::Service> service);
std::shared_ptr<DeviceCategoryPage> NewSwitchesPage(std::shared_ptr<backend::Service> service);
std::shared_ptr<DeviceCategoryPage> NewTemperaturesPage(std::shared_ptr<backend::Service> service);

}  // namespace nidora::pages
