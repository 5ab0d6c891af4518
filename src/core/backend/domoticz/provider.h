#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/domoticz/address_choice.h"
#include "backend/domoticz/config.h"
#include "backend/domoticz/convert.h"
#include "backend/domoticz/link_state.h"
#include "backend/domoticz/session.h"
#include "backend/provider.h"

namespace nidora::backend::domoticz {

// The client of one Domoticz server's JSON interface ("/json.htm").
class DomoticzProvider final : public Provider {
 public:
  explicit DomoticzProvider(Config config);
  ~DomoticzProvider() override;

  Result<void> AddUserVariable(const Context& ctx, const UserVariable& variable) override;
  Result<void> Connect(const Context& ctx) override;
  Result<void> DeleteUserVariable(const Context& ctx, const std::string& id) override;
  Result<void> Disconnect() override;
  Result<Device> GetDevice(const Context& ctx, const std::string& id) override;
  Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string& id, int count) override;
  Result<std::vector<Device>> GetDevices(const Context& ctx) override;
  Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room) override;
  Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type) override;
  Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx) override;
  Result<std::vector<DeviceGroup>> GetGroups(const Context& ctx) override;
  Result<std::vector<models::Room>> GetRooms(const Context& ctx) override;
  Result<models::GraphData> GetGraph(const Context& ctx, const std::string& id,
                                     const models::GraphQuery& query) override;
  Result<models::EnergyMeters> GetEnergyMeters(const Context& ctx) override;
  Result<std::optional<models::EnergyTariffs>> GetEnergyTariffs(const Context& ctx, const std::string& meter) override;
  std::string GetName() const override { return "Domoticz"; }
  Result<UserVariable> GetUserVariable(const Context& ctx, const std::string& id) override;
  Result<std::vector<UserVariable>> GetUserVariables(const Context& ctx) override;
  bool IsConnected() const override;
  LinkStatus Link() const override;
  void RecheckAddress(const Context& ctx) override;
  void SetSecondFactorCode(const std::string& code) override;
  void SetPassword(const Result<std::string>& password) override;
  Result<DeviceChanges> GetDeviceChanges(const Context& ctx, DeviceScope scope, std::int64_t since) override;
  std::optional<PushEndpoint> Push() const override;
  Result<std::vector<Device>> DecodePush(std::string_view message) const override;
  Result<void> SendCommand(const Context& ctx, const DeviceCommand& command) override;
  Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite) override;
  Result<void> SetUserVariable(const Context& ctx, const UserVariable& variable) override;
  Result<std::vector<models::Timer>> GetTimers(const Context& ctx, const Device& device) override;
  Result<void> AddTimer(const Context& ctx, const Device& device, const models::Timer& timer) override;
  Result<void> UpdateTimer(const Context& ctx, const Device& device, const models::Timer& timer) override;
  Result<void> EnableTimer(const Context& ctx, const Device& device, const std::string& timerID,
                           bool enabled) override;
  Result<void> DeleteTimer(const Context& ctx, const Device& device, const std::string& timerID) override;
  Result<models::LogRead> GetServerLog(const Context& ctx, const models::LogMark& after) override;

  // One request of "/json.htm" with `query` in the address: status 200
  // required, and an answer whose "status" is "ERR" or "ERROR" is an error
  // (with the server's message when it gives one). `httpStatus`, when given,
  // receives the status code. `form`, when given, is POSTed as the body: the
  // place for codes that must stay out of addresses (and so out of proxy and
  // server access logs).
  Result<std::string> makeRequest(const Context& ctx, const Query& query, long* httpStatus = nullptr,
                                  const Query* form = nullptr);

  std::chrono::milliseconds RequestTimeout() const { return addresses_.Timeout(); }

 private:
  // makeRequest with `probe` set also goes out while offline (Connect).
  Result<std::string> request(const Context& ctx, const Query& query, long* httpStatus, bool probe,
                              const Query* form = nullptr);
  Result<void> connect(const Context& ctx);
  Result<void> checkVersion(const Context& ctx);
  // Whether a getversion, getauth or sign-in answer is the one an accepted
  // caller gets.
  Result<void> versionIn(const std::string& body) const;
  // Whether the server took this caller in, and with which rights (read once
  // per connection): from the sign-in's answer when it says so, else from
  // getauth, which answers everyone and names the version only to an
  // accepted caller.
  Result<void> admitted(const Context& ctx, const std::string& signInAnswer);
  // The units the server shows readings in, read once per connection.
  void readUnits(const Context& ctx);
  ServerUnits units() const;
  Result<std::vector<Device>> fetchDevices(const Context& ctx, const Query& query);
  Result<DeviceListAnswer> fetchDeviceAnswer(const Context& ctx, const Query& query);
  Result<void> sendCommand(const Context& ctx, const DeviceCommand& command);
  void markRights(Device& d) const;
  void markRights(std::vector<Device>& list) const;
  // What the program knows of a record beyond the server's answer: the
  // rights of the user, and a security panel that is arming.
  void annotate(Device& d) const;
  void annotate(std::vector<Device>& list) const;
  // After an arm command: the state the panel goes to and when its exit
  // delay ends, from the server's own security status.
  void noteArming(const Context& ctx, models::AlarmState to);
  Result<void> sendTimerQuery(const Context& ctx, const Result<Query>& query);
  Result<std::vector<DeviceEvent>> fetchLog(const Context& ctx, const std::string& idx, std::string_view param,
                                            int count);

  // Without the password and the second-factor code: the session keeps those.
  Config config_;
  LinkTracker link_;
  AddressChoice addresses_;
  Session session_;
  std::mutex connectMu_;  // one Connect at a time
  std::atomic<bool> readOnly_{false};
  std::atomic<UserRights> rights_{UserRights::Unknown};
  mutable std::mutex unitsMu_;
  ServerUnits units_;
  // A security panel armed with an exit delay, until the server reports it
  // armed (or the delay is over, or it is disarmed).
  struct Arming {
    models::AlarmState to = models::AlarmState::None;
    std::int64_t until = 0;  // Unix seconds
  };
  mutable std::mutex armingMu_;
  mutable std::optional<Arming> arming_;
};

std::shared_ptr<DomoticzProvider> NewProvider(Config config);

}  // namespace nidora::backend::domoticz
