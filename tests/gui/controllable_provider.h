/*
 * Gives GUI tests a backend whose answers they control while the code under test calls it through
 * the provider interface. The device lists go through one private fetch, which counts the call,
 * waits at a gate and only then reads the failure flag and the devices, so a test can change the
 * answer while a fetch is held. Commands, favourites and graph queries are recorded for later
 * reading. One mutex guards the gate and the recorded or served vectors; the public strings, the
 * history and the callback are unguarded and must be set before the calls that read them.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "backend/manager.h"
#include "backend/provider.h"
#include "backend/service.h"

namespace nidora::testing {

using namespace nidora::backend;
using models::Device;

// A provider whose answers a test sets: it can be slow (fetches wait for a
// gate), fail, or change its devices between calls.
class ControllableProvider : public Provider {
 public:
  void SetDevices(std::vector<Device> devices) {
    std::lock_guard lock(mu_);
    devices_ = std::move(devices);
  }
  void SetDevice(const Device& d) {
    std::lock_guard lock(mu_);
    // Replaces the entry with the same ID in place; an ID that is not in the list is ignored, not
    // added.
    for (auto& x : devices_)
      if (x.ID == d.ID) x = d;
  }
  // Fetches wait until Open() while the gate is closed.
  void CloseGate() {
    std::lock_guard lock(mu_);
    gateOpen_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mu_);
      gateOpen_ = true;
    }
    // Several fetches may be waiting, so all are woken, after the lock is released so that they do
    // not wake only to block on it.
    cv_.notify_all();
  }
  void SetRooms(std::vector<models::Room> rooms) {
    std::lock_guard lock(mu_);
    rooms_ = std::move(rooms);
  }
  std::atomic<int> roomFetches{0};
  std::atomic<bool> failRooms{false};
  std::atomic<int> fetches{0};
  // Counts the fetches that have started but not passed the gate, so a test can wait for 1 here to
  // know that a fetch is held.
  std::atomic<int> fetchesInFlight{0};
  std::atomic<bool> failFetch{false};
  std::string fetchError = "server unreachable";  // set before failFetch
  std::atomic<bool> failCommand{false};
  std::atomic<bool> failFavorite{false};
  // When false, a command is answered with success but the devices stay as they were.
  std::atomic<bool> applyCommands{true};
  std::string commandError = "domoticz ha risposto con ERR: WRONG CODE";
  std::string commandErrorKind;  // the kind the failure carries (base::Error::Is); none when empty

  std::vector<DeviceCommand> Commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::vector<std::pair<std::string, bool>> Favorites() {
    std::lock_guard lock(mu_);
    return favorites_;
  }

  // History: the events to return, or wait for the context when `hangHistory`.
  std::vector<models::DeviceEvent> history;
  std::atomic<bool> hangHistory{false};
  std::atomic<bool> historyCancelled{false};

  Result<void> Connect(const Context&) override { return {}; }
  Result<void> Disconnect() override { return {}; }
  bool IsConnected() const override { return true; }
  std::string GetName() const override { return "Controllable"; }

  Result<std::vector<Device>> GetDevices(const Context&) override { return fetch(false); }
  Result<std::vector<Device>> GetFavoriteDevices(const Context&) override { return fetch(true); }
  // The room, like the type in the next method, is ignored: both answer the whole list.
  Result<std::vector<Device>> GetDevicesByRoom(const Context&, const std::string&) override { return fetch(false); }
  Result<std::vector<Device>> GetDevicesByType(const Context&, const DeviceType&) override { return fetch(false); }

  // Does not pass through the gate, the counters or failFetch, so it answers even while list
  // fetches are held.
  Result<Device> GetDevice(const Context&, const std::string& id) override {
    std::lock_guard lock(mu_);
    for (const auto& d : devices_)
      if (d.ID == id) return d;
    return std::unexpected(base::Error("dispositivo " + id + " non trovato"));
  }

  Result<void> SendCommand(const Context&, const DeviceCommand& cmd) override {
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so Commands() lists refused commands too.
    commands_.push_back(cmd);
    if (failCommand)
      return std::unexpected(commandErrorKind.empty() ? base::Error(commandError)
                                                      : base::Error::Tagged(commandErrorKind, commandError));
    if (!applyCommands) return {};
    for (auto& d : devices_) {
      if (d.ID != cmd.DeviceID) continue;
      // Actions not named here succeed as well, but change only LastUpdate.
      if (cmd.Action == "on" || cmd.Action == "off") d.Status = cmd.Action;
      if (cmd.Action == "alarm_arm_away") d.Alarm = models::AlarmState::ArmedAway;
      if (cmd.Action == "alarm_disarm") d.Alarm = models::AlarmState::Disarmed;
      d.LastUpdate = models::Time::Now();
    }
    return {};
  }

  Result<void> SetFavorite(const Context&, const std::string& id, bool favorite) override {
    std::lock_guard lock(mu_);
    // Only the request is kept: the Favorite flag in devices_ does not change, so a later fetch of
    // favourites answers as before until a test sets the device.
    favorites_.emplace_back(id, favorite);
    if (failFavorite) return std::unexpected(base::Error("favourite refused"));
    return {};
  }

  Result<std::vector<models::DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string&, int) override {
    // Looks at the context every 20 ms and, once it has ended, answers with the context's own
    // error; historyCancelled tells the test that the cancellation arrived here.
    if (hangHistory) {
      while (!ctx.Done()) ctx.SleepFor(std::chrono::milliseconds(20));
      historyCancelled = true;
      return std::unexpected(*ctx.Err());
    }
    return history;
  }

  Result<std::vector<DeviceGroup>> GetGroups(const Context&) override { return std::vector<DeviceGroup>{}; }
  // A sensor's history: what `graph` answers (an error when unset); every
  // query is kept.
  std::function<Result<models::GraphData>(const std::string&, const models::GraphQuery&)> graph;
  std::vector<std::pair<std::string, models::GraphQuery>> GraphQueries() {
    std::lock_guard lock(mu_);
    return graphQueries_;
  }
  Result<models::GraphData> GetGraph(const Context&, const std::string& id, const models::GraphQuery& query) override {
    {
      // The lock ends before `graph` is called, so the callback may take its time or call
      // GraphQueries() without a deadlock.
      std::lock_guard lock(mu_);
      graphQueries_.emplace_back(id, query);
    }
    if (!graph) return std::unexpected(base::Error("no graph"));
    return graph(id, query);
  }
  Result<std::vector<models::Room>> GetRooms(const Context&) override {
    ++roomFetches;
    if (failRooms) return std::unexpected(base::Error("rooms unreadable"));
    std::lock_guard lock(mu_);
    return rooms_;
  }
  Result<std::vector<UserVariable>> GetUserVariables(const Context&) override { return std::vector<UserVariable>{}; }
  Result<UserVariable> GetUserVariable(const Context&, const std::string&) override {
    return std::unexpected(base::Error("none"));
  }
  Result<void> SetUserVariable(const Context&, const UserVariable&) override { return {}; }
  Result<void> AddUserVariable(const Context&, const UserVariable&) override { return {}; }
  Result<void> DeleteUserVariable(const Context&, const std::string&) override { return {}; }

 private:
  Result<std::vector<Device>> fetch(bool favouritesOnly) {
    ++fetches;
    ++fetchesInFlight;
    std::unique_lock lock(mu_);
    // The wait releases mu_, so the setters and OpenGate() can run meanwhile. It does not look at
    // a context: a test that closes the gate has to open it again for the fetch to return.
    cv_.wait(lock, [&] { return gateOpen_; });
    --fetchesInFlight;
    if (failFetch) return std::unexpected(base::Error(fetchError));
    std::vector<Device> out;
    for (const auto& d : devices_)
      if (!favouritesOnly || d.Favorite) out.push_back(d);
    return out;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool gateOpen_ = true;
  std::vector<models::Room> rooms_;
  std::vector<std::pair<std::string, models::GraphQuery>> graphQueries_;
  std::vector<Device> devices_;
  std::vector<DeviceCommand> commands_;
  std::vector<std::pair<std::string, bool>> favorites_;
};

// A service whose one provider, active, is `provider`; its refresh interval
// is an hour, so that tests refresh by hand.
inline std::shared_ptr<Service> ServiceOf(std::shared_ptr<Provider> provider) {
  auto manager = std::make_shared<Manager>();
  // Null when the registration or the activation fails, so that a test can check for it.
  if (!manager->RegisterProvider("test", std::move(provider)) || !manager->SetActiveProvider("test")) return nullptr;
  return std::make_shared<Service>(manager, std::chrono::hours(1));
}

}  // namespace nidora::testing
