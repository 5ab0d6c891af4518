/*
 * Passes device calls to whichever manager is current when each call begins. GetBackendManager
 * hands out a shared pointer, which keeps that manager alive until the call ends even if it is
 * replaced meanwhile. Category filtering is done here, on the list the manager returns.
 */
#include "backend/service.h"

#include <algorithm>

namespace nidora::backend {

namespace m = models;

// Compares exact type names. Temperature, humidity, air, motion and alarm panel types are not
// listed, so they reach the final return, while pressure and light-level sensors count as weather.
std::string_view CategoryOf(std::string_view t) {
  if (t == m::kTypeLight || t == m::kTypeDimmer || t == m::kTypeRGBLight) return m::kCategoryLight;
  if (t == m::kTypeSwitch || t == m::kTypeOutlet || t == m::kTypeButton || t == m::kTypeSelector ||
      t == m::kTypeShutter || t == m::kTypeDoor || t == m::kTypeLock || t == m::kTypeFan)
    return m::kCategoryActuator;
  if (t == m::kTypeThermostat || t == m::kTypeACUnit || t == m::kTypeHumidifier) return m::kCategoryClimate;
  if (t == m::kTypePowerMeter || t == m::kTypeEnergyMeter || t == m::kTypeSolar) return m::kCategoryEnergy;
  if (t == m::kTypeSensorUV || t == m::kTypeSensorLux || t == m::kTypeSensorRain || t == m::kTypeSensorWind ||
      t == m::kTypeSensorPressure || t == m::kTypeSensorVisibility)
    return m::kCategoryWeather;
  if (t == m::kTypeMediaPlayer || t == m::kTypeCamera) return m::kCategoryMedia;
  if (t == m::kTypeScene || t == m::kTypeGroup || t == m::kTypeAutomation) return m::kCategoryScene;
  return m::kCategorySensor;
}

// The minimum applies here as in SetRefreshInterval: 200 ms is stored as 1000, and 5000 stays
// 5000.
Service::Service(ManagerPtr manager, std::chrono::milliseconds interval)
    : manager_(std::move(manager)), intervalMs_(std::max(interval, kMinInterval).count()) {}

void Service::SetRefreshInterval(std::chrono::milliseconds interval) {
  intervalMs_.store(std::max(interval, kMinInterval).count(), std::memory_order_relaxed);
}

Result<std::vector<Device>> Service::GetDevices(const Context& ctx) const {
  return GetBackendManager()->GetDevices(ctx);
}
Result<std::vector<Device>> Service::GetFavoriteDevices(const Context& ctx) const {
  return GetBackendManager()->GetFavoriteDevices(ctx);
}
Result<std::vector<Device>> Service::GetDevicesByType(const Context& ctx, const DeviceType& type) const {
  return GetBackendManager()->GetDevicesByType(ctx, type);
}
Result<std::vector<Device>> Service::GetDevicesByRoom(const Context& ctx, const std::string& room) const {
  return GetBackendManager()->GetDevicesByRoom(ctx, room);
}
Result<Device> Service::GetDeviceByID(const Context& ctx, const std::string& id) const {
  return GetBackendManager()->GetDevice(ctx, id);
}
Result<void> Service::SendDeviceCommand(const Context& ctx, const DeviceCommand& command) const {
  return GetBackendManager()->SendCommand(ctx, command);
}
Result<void> Service::SetFavorite(const Context& ctx, const std::string& id, bool favorite) const {
  return GetBackendManager()->SetFavorite(ctx, id, favorite);
}

// Asks the active provider itself; when there is none to be had, the manager's error is passed on
// unchanged.
Result<std::vector<DeviceEvent>> Service::GetDeviceHistory(const Context& ctx, const std::string& id,
                                                           int count) const {
  auto provider = GetBackendManager()->GetActiveProvider();
  if (!provider) return std::unexpected(provider.error());
  return (*provider)->GetDeviceHistory(ctx, id, count);
}

Result<std::vector<Device>> Service::GetDevicesByCategory(const Context& ctx,
                                                          std::string_view category) const {
  auto all = GetBackendManager()->GetDevices(ctx);
  if (!all) return all;
  // Filters the returned list in place, which keeps the devices' order. A category that CategoryOf
  // does not produce leaves an empty list, not an error.
  std::erase_if(*all, [&](const Device& d) { return CategoryOf(d.Type) != category; });
  return all;
}

}  // namespace nidora::backend
