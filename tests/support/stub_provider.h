/*
 * Lets tests run code that needs a provider without any server behind it. Calls that would fetch
 * or change something return an error at once and leave their arguments unread. A test derives
 * from the class and overrides the calls its subject makes, so a forgotten one surfaces as the
 * text "stub" in the result, not as an empty success. The class adds no state of its own, so the
 * order of calls doesn't matter.
 */
#pragma once

#include "backend/provider.h"

namespace nidora::testing {

using namespace nidora::backend;

// A provider whose every operation fails with "stub"; tests override what
// they need.
class StubProvider : public Provider {
 public:
  // Builds a new error on each call; being public and static, it can also serve a test's own
  // overrides.
  static base::Error Stub() { return base::Error("stub"); }
  Result<void> AddUserVariable(const Context&, const UserVariable&) override { return std::unexpected(Stub()); }
  Result<void> Connect(const Context&) override { return std::unexpected(Stub()); }
  Result<void> DeleteUserVariable(const Context&, const std::string&) override { return std::unexpected(Stub()); }
  // Succeeds, unlike Connect, so teardown that checks the result passes.
  Result<void> Disconnect() override { return {}; }
  Result<Device> GetDevice(const Context&, const std::string&) override { return std::unexpected(Stub()); }
  Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context&, const std::string&, int) override {
    return std::unexpected(Stub());
  }
  Result<std::vector<Device>> GetDevices(const Context&) override { return std::unexpected(Stub()); }
  Result<std::vector<Device>> GetDevicesByRoom(const Context&, const std::string&) override {
    return std::unexpected(Stub());
  }
  Result<std::vector<Device>> GetDevicesByType(const Context&, const DeviceType&) override {
    return std::unexpected(Stub());
  }
  Result<std::vector<Device>> GetFavoriteDevices(const Context&) override { return std::unexpected(Stub()); }
  Result<std::vector<DeviceGroup>> GetGroups(const Context&) override { return std::unexpected(Stub()); }
  std::string GetName() const override { return "Stub"; }
  Result<UserVariable> GetUserVariable(const Context&, const std::string&) override {
    return std::unexpected(Stub());
  }
  Result<std::vector<UserVariable>> GetUserVariables(const Context&) override { return std::unexpected(Stub()); }
  // Stays false whatever was called before; a test whose Connect succeeds must override this too
  // if its subject asks.
  bool IsConnected() const override { return false; }
  Result<void> SendCommand(const Context&, const DeviceCommand&) override { return std::unexpected(Stub()); }
  Result<void> SetFavorite(const Context&, const std::string&, bool) override { return std::unexpected(Stub()); }
  Result<void> SetUserVariable(const Context&, const UserVariable&) override { return std::unexpected(Stub()); }
};

}  // namespace nidora::testing
