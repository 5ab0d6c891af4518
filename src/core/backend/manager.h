#pragma once

#include <cstdint>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "backend/provider.h"

namespace nidora::backend {

using ProviderPtr = std::shared_ptr<Provider>;

// Another provider became active than the one a request was made for
// (base::Error::Is): nothing was sent.
inline constexpr std::string_view kServerChanged = "backend.server_changed";

// The registered providers by id and the active one. Registration and the
// switch take the lock exclusively; forwarding operations hold it only to find
// the active provider, so a slow server never blocks a switch.
class Manager {
 public:
  Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  Result<void> RegisterProvider(const std::string& id, ProviderPtr provider);
  Result<void> SetActiveProvider(const std::string& id);
  Result<ProviderPtr> GetActiveProvider() const;

  // A number that changes whenever the active provider does, and that no
  // other manager of this process ever has: records fetched under one
  // generation (device ids above all) belong to that provider only.
  std::uint64_t Generation() const;
  // The active provider, provided it is still the one of `generation`; else
  // the error "il server attivo è cambiato".
  Result<ProviderPtr> GetActiveProviderAt(std::uint64_t generation) const;
  std::string ActiveProviderID() const;
  Result<ProviderPtr> GetProvider(const std::string& id) const;
  std::map<std::string, ProviderPtr> GetProviders() const;

  // Connect/Disconnect every provider in turn, keeping the shared lock for the
  // whole loop. The result has an entry per failing provider only.
  std::map<std::string, Error> ConnectAll(const Context& ctx);
  std::map<std::string, Error> DisconnectAll();

  Result<std::vector<Device>> GetDevices(const Context& ctx);
  Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx);
  Result<Device> GetDevice(const Context& ctx, const std::string& id);
  Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room);
  Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type);
  Result<void> SendCommand(const Context& ctx, const DeviceCommand& command);
  Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite);
  Result<std::vector<DeviceGroup>> GetGroups(const Context& ctx);
  Result<std::vector<UserVariable>> GetUserVariables(const Context& ctx);
  Result<UserVariable> GetUserVariable(const Context& ctx, const std::string& id);
  Result<void> SetUserVariable(const Context& ctx, const UserVariable& variable);
  Result<void> AddUserVariable(const Context& ctx, const UserVariable& variable);
  Result<void> DeleteUserVariable(const Context& ctx, const std::string& id);

 private:
  Result<ProviderPtr> activeLocked() const;  // mu_ held
  // Runs `call` on the active provider with the lock released, or returns the
  // look-up error unchanged.
  template <typename Fn>
  auto forward(Fn&& call) -> decltype(call(std::declval<Provider&>()));

  mutable std::shared_mutex mu_;
  std::map<std::string, ProviderPtr> providers_;
  std::string active_;
  std::uint64_t generation_;
};

}  // namespace nidora::backend
