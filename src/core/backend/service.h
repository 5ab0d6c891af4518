#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "backend/manager.h"

namespace nidora::backend {

using ManagerPtr = std::shared_ptr<Manager>;

// The page category of a device type; types outside the vocabulary fall
// under "sensor".
std::string_view CategoryOf(std::string_view type);

// What pages and dialogs hold: forwards to the current manager, keeps the
// refresh interval and groups devices into page categories. The manager
// reference and the interval are each read and replaced atomically, so a
// background fetch sees either the old or the new manager, never a torn one,
// and finishes on the manager it started with.
class Service {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{1000};
  static constexpr std::chrono::milliseconds kDefaultInterval{5000};

  explicit Service(ManagerPtr manager, std::chrono::milliseconds interval = kDefaultInterval);

  ManagerPtr GetBackendManager() const {
    std::shared_lock lock(managerMu_);
    return manager_;
  }
  // The current manager's generation (see Manager::Generation): it changes
  // with every switch of the active provider and every replaced manager.
  std::uint64_t ProviderGeneration() const { return GetBackendManager()->Generation(); }
  // The active provider while it is still the one of `generation`.
  Result<ProviderPtr> ActiveProviderAt(std::uint64_t generation) const {
    return GetBackendManager()->GetActiveProviderAt(generation);
  }
  void ReplaceBackendManager(ManagerPtr manager) {
    std::unique_lock lock(managerMu_);
    manager_.swap(manager);  // the old one goes outside the lock
  }

  // Stored raised to 1 s when shorter.
  void SetRefreshInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds RefreshInterval() const {
    return std::chrono::milliseconds(intervalMs_.load(std::memory_order_relaxed));
  }

  Result<std::vector<Device>> GetDevices(const Context& ctx) const;
  Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx) const;
  Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type) const;
  Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room) const;
  Result<Device> GetDeviceByID(const Context& ctx, const std::string& id) const;
  Result<void> SendDeviceCommand(const Context& ctx, const DeviceCommand& command) const;
  Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite) const;
  Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string& id,
                                                    int count) const;
  // The active provider's devices whose type falls in `category` (exact,
  // case-sensitive), in their order.
  Result<std::vector<Device>> GetDevicesByCategory(const Context& ctx, std::string_view category) const;

 private:
  // A plain lock rather than std::atomic<shared_ptr>: libstdc++'s guards
  // that with a lock bit ThreadSanitizer cannot see.
  mutable std::shared_mutex managerMu_;
  ManagerPtr manager_;
  std::atomic<std::int64_t> intervalMs_;
};

}  // namespace nidora::backend
