#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "models/device.h"

namespace nidora::backend {

using base::Context;
using base::Error;
using base::Result;
using models::Device;
using models::DeviceCommand;
using models::DeviceEvent;
using models::DeviceGroup;
using models::DeviceType;
using models::UserVariable;

// A source of devices (a Domoticz server, the demo provider). Every operation
// may be called from several threads at once; records returned are copies
// owned by the caller. Failures are returned, never thrown.
class Provider {
 public:
  virtual ~Provider() = default;

  virtual Result<void> AddUserVariable(const Context& ctx, const UserVariable& variable) = 0;
  virtual Result<void> Connect(const Context& ctx) = 0;
  virtual Result<void> DeleteUserVariable(const Context& ctx, const std::string& id) = 0;
  virtual Result<void> Disconnect() = 0;
  virtual Result<Device> GetDevice(const Context& ctx, const std::string& id) = 0;
  // At most `count` events; `count` <= 0 means the provider's default.
  virtual Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string& id,
                                                            int count) = 0;
  virtual Result<std::vector<Device>> GetDevices(const Context& ctx) = 0;
  virtual Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room) = 0;
  virtual Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type) = 0;
  virtual Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx) = 0;
  virtual Result<std::vector<DeviceGroup>> GetGroups(const Context& ctx) = 0;
  virtual std::string GetName() const = 0;
  virtual Result<UserVariable> GetUserVariable(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::vector<UserVariable>> GetUserVariables(const Context& ctx) = 0;
  virtual bool IsConnected() const = 0;
  virtual Result<void> SendCommand(const Context& ctx, const DeviceCommand& command) = 0;
  virtual Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite) = 0;
  virtual Result<void> SetUserVariable(const Context& ctx, const UserVariable& variable) = 0;
};

}  // namespace nidora::backend
