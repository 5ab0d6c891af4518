#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <chrono>

#include "backend/provider.h"

namespace nidora::backend::mock {

// The 36 demo devices, their last update measured back from the clock read once.
std::vector<Device> generateMockDevices();

// The built-in demo provider: answers every operation from memory and
// simulates commands by changing its own records. User variables are shared
// by all demo providers of the process.
class MockProvider final : public Provider {
 public:
  MockProvider();

  Result<void> AddUserVariable(const Context& ctx, const UserVariable& variable) override;
  Result<void> Connect(const Context& ctx) override;
  Result<void> DeleteUserVariable(const Context& ctx, const std::string& id) override;
  Result<void> Disconnect() override;
  Result<Device> GetDevice(const Context& ctx, const std::string& id) override;
  Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string& id,
                                                    int count) override;
  Result<std::vector<Device>> GetDevices(const Context& ctx) override;
  Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room) override;
  Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type) override;
  Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx) override;
  Result<std::vector<DeviceGroup>> GetGroups(const Context& ctx) override;
  Result<std::vector<models::Room>> GetRooms(const Context& ctx) override;
  // The demo home's energy set-up: a smart meter, solar panels, a battery
  // and its charge, gas, water and the outside thermometer, with prices.
  Result<models::EnergyMeters> GetEnergyMeters(const Context& ctx) override;
  Result<std::optional<models::EnergyTariffs>> GetEnergyTariffs(const Context& ctx, const std::string& meter) override;
  // The history of the demo's meters (the smart meter, the panels, gas and
  // water), made up day by day; an error for the other devices.
  Result<models::GraphData> GetGraph(const Context& ctx, const std::string& id,
                                     const models::GraphQuery& query) override;
  std::string GetName() const override;
  Result<UserVariable> GetUserVariable(const Context& ctx, const std::string& id) override;
  Result<std::vector<UserVariable>> GetUserVariables(const Context& ctx) override;
  bool IsConnected() const override;
  Result<void> SendCommand(const Context& ctx, const DeviceCommand& command) override;
  Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite) override;
  Result<void> SetUserVariable(const Context& ctx, const UserVariable& variable) override;
  // A few timers of the demo's lamps, blinds, scene and thermostat, kept
  // in memory; the server's log with the lines a home server writes, one
  // more every kLogEvery and one for each command.
  Result<std::vector<models::Timer>> GetTimers(const Context& ctx, const Device& device) override;
  Result<void> AddTimer(const Context& ctx, const Device& device, const models::Timer& timer) override;
  Result<void> UpdateTimer(const Context& ctx, const Device& device, const models::Timer& timer) override;
  Result<void> EnableTimer(const Context& ctx, const Device& device, const std::string& timerID,
                           bool enabled) override;
  Result<void> DeleteTimer(const Context& ctx, const Device& device, const std::string& timerID) override;
  Result<models::LogRead> GetServerLog(const Context& ctx, const models::LogMark& after) override;

  static constexpr std::chrono::seconds kLogEvery{20};

  // The hand-shake is about to begin on another thread: reads of the devices
  // and rooms, and commands, from now until Connect returns wait for it (up
  // to their context's deadline) instead of failing. Connect says so itself; a caller
  // that runs Connect in the background says it first, so a read made before
  // that thread starts does not fail either.
  void HandshakePending();
  // Copies of the devices as they stand, connected or not: what the first
  // read after the hand-shake will answer, for the window's first frame.
  std::vector<Device> Preview() const;

 private:
  template <typename Pred>
  Result<std::vector<Device>> copyIf(const Context& ctx, Pred&& keep) const;
  // With `lock` held (shared or not): whether connected, after waiting out a
  // hand-shake in progress.
  template <typename Lock>
  bool connectedAfterHandshake(Lock& lock, const Context& ctx) const;
  // Connected, after the hand-shake under way if there is one (the page
  // shown first may ask before it ends).
  bool readable(const Context& ctx) const;

  // With scheduleMu_ held: the timers of `id`, when it keeps any.
  Result<std::vector<models::Timer>*> timersOf(const Device& device);
  // With scheduleMu_ held: a line of the log, written at `when`.
  void logLocked(models::Time::Clock::time_point when, models::LogLevel level, const std::string& text);
  void log(models::LogLevel level, const std::string& text);

  mutable std::shared_mutex mu_;
  std::vector<Device> devices_;
  // The timers and the log; never held together with mu_.
  std::mutex scheduleMu_;
  std::map<std::string, std::vector<models::Timer>> timers_;
  int nextTimer_ = 1;
  struct LogEntry {
    std::int64_t second;
    models::LogLine line;
  };
  std::vector<LogEntry> log_;
  models::Time::Clock::time_point logUpTo_;  // the time the log was written up to
  std::size_t nextLogLine_ = 0;
  bool connected_ = false;
  bool handshaking_ = false;
  mutable std::condition_variable_any handshakeDone_;
};

// Puts the process-wide user variables back to their two initial entries.
// Only tests need this: the list otherwise lives as long as the process.
void resetMockUserVariablesForTest();

}  // namespace nidora::backend::mock
