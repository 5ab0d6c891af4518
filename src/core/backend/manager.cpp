/*
 * Keeps the registered providers and passes device, group and variable requests to the active one.
 * A request copies the active provider's shared pointer under the lock, releases the lock and then
 * makes the call, so a switch meanwhile affects later requests but not the running one. Each real
 * switch also draws a new generation number, by which a caller can tell that ids it fetched
 * earlier belong to another provider.
 */
#include "backend/manager.h"

#include <atomic>
#include <mutex>

#include "base/printf.h"

namespace nidora::backend {

using base::Error;
using base::Fail;
using base::Sprintf;

namespace {
// The counter is shared by all managers, and the atomic increment gives two threads different
// numbers. The first is 1, so 0 is never handed out at the start and can't match a new manager.
std::uint64_t nextGeneration() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}
}  // namespace

Manager::Manager() : generation_(nextGeneration()) {}

std::uint64_t Manager::Generation() const {
  std::shared_lock lock(mu_);
  return generation_;
}

// The comparison and the look-up share one lock; with two, a switch could slip in between and hand
// out the new provider for the old number. Say "a" became active at generation 2: switching to "b"
// gives 3 and back to "a" gives 4, so a request made under 2 still fails.
Result<ProviderPtr> Manager::GetActiveProviderAt(std::uint64_t generation) const {
  std::shared_lock lock(mu_);
  if (generation != generation_) return Fail(Error::Tagged(kServerChanged, "il server attivo è cambiato"));
  return activeLocked();
}

// A duplicate id fails and leaves the first provider in place. Registering doesn't make a provider
// active.
Result<void> Manager::RegisterProvider(const std::string& id, ProviderPtr provider) {
  std::unique_lock lock(mu_);
  if (providers_.contains(id)) return Fail(Sprintf("provider %s già registrato", id));
  providers_.emplace(id, std::move(provider));
  return {};
}

Result<void> Manager::SetActiveProvider(const std::string& id) {
  std::unique_lock lock(mu_);
  if (!providers_.contains(id)) return Fail(Sprintf("provider %s non trovato", id));
  // Must compare before `active_` is overwritten. Choosing the provider that is already active
  // keeps the generation, so records fetched from it stay usable.
  if (active_ != id) generation_ = nextGeneration();
  active_ = id;
  return {};
}

Result<ProviderPtr> Manager::GetActiveProvider() const {
  std::shared_lock lock(mu_);
  return activeLocked();
}

// Takes no lock itself, because the callers hold `mu_` and a shared_mutex must not be locked again
// by the same thread. The returned pointer shares ownership, so the provider outlives the lock.
Result<ProviderPtr> Manager::activeLocked() const {
  if (active_.empty()) return Fail("nessun provider attivo");
  auto it = providers_.find(active_);
  if (it == providers_.end()) return Fail(Sprintf("provider attivo %s non trovato", active_));
  return it->second;
}

std::string Manager::ActiveProviderID() const {
  std::shared_lock lock(mu_);
  return active_;
}

Result<ProviderPtr> Manager::GetProvider(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = providers_.find(id);
  if (it == providers_.end()) return Fail(Sprintf("provider %s non trovato", id));
  return it->second;
}

// The map is a copy that later registrations don't change, but its pointers lead to the same
// providers.
std::map<std::string, ProviderPtr> Manager::GetProviders() const {
  std::shared_lock lock(mu_);
  return providers_;
}

// One failure doesn't stop the loop, and an empty result means that none failed. Since the lock is
// held during Connect, registrations and switches wait for the slowest server, and a provider must
// not call back into this manager from there.
std::map<std::string, Error> Manager::ConnectAll(const Context& ctx) {
  std::shared_lock lock(mu_);
  std::map<std::string, Error> failures;
  for (const auto& [id, p] : providers_) {
    if (auto r = p->Connect(ctx); !r) failures.emplace(id, r.error());
  }
  return failures;
}

std::map<std::string, Error> Manager::DisconnectAll() {
  std::shared_lock lock(mu_);
  std::map<std::string, Error> failures;
  for (const auto& [id, p] : providers_) {
    if (auto r = p->Disconnect(); !r) failures.emplace(id, r.error());
  }
  return failures;
}

template <typename Fn>
auto Manager::forward(Fn&& call) -> decltype(call(std::declval<Provider&>())) {
  auto provider = GetActiveProvider();  // lock held only inside
  if (!provider) return std::unexpected(provider.error());
  // The local `provider` keeps the object alive until the call returns.
  return call(**provider);
}

Result<std::vector<Device>> Manager::GetDevices(const Context& ctx) {
  return forward([&](Provider& p) { return p.GetDevices(ctx); });
}
Result<std::vector<Device>> Manager::GetFavoriteDevices(const Context& ctx) {
  return forward([&](Provider& p) { return p.GetFavoriteDevices(ctx); });
}
Result<Device> Manager::GetDevice(const Context& ctx, const std::string& id) {
  return forward([&](Provider& p) { return p.GetDevice(ctx, id); });
}
Result<std::vector<Device>> Manager::GetDevicesByRoom(const Context& ctx, const std::string& room) {
  return forward([&](Provider& p) { return p.GetDevicesByRoom(ctx, room); });
}
Result<std::vector<Device>> Manager::GetDevicesByType(const Context& ctx, const DeviceType& type) {
  return forward([&](Provider& p) { return p.GetDevicesByType(ctx, type); });
}
// Goes to whichever provider is active now, with no generation check. A caller whose device id may
// come from an earlier provider gets its target from GetActiveProviderAt instead.
Result<void> Manager::SendCommand(const Context& ctx, const DeviceCommand& command) {
  return forward([&](Provider& p) { return p.SendCommand(ctx, command); });
}
Result<void> Manager::SetFavorite(const Context& ctx, const std::string& id, bool favorite) {
  return forward([&](Provider& p) { return p.SetFavorite(ctx, id, favorite); });
}
Result<std::vector<DeviceGroup>> Manager::GetGroups(const Context& ctx) {
  return forward([&](Provider& p) { return p.GetGroups(ctx); });
}
Result<std::vector<UserVariable>> Manager::GetUserVariables(const Context& ctx) {
  return forward([&](Provider& p) { return p.GetUserVariables(ctx); });
}
Result<UserVariable> Manager::GetUserVariable(const Context& ctx, const std::string& id) {
  return forward([&](Provider& p) { return p.GetUserVariable(ctx, id); });
}
Result<void> Manager::SetUserVariable(const Context& ctx, const UserVariable& variable) {
  return forward([&](Provider& p) { return p.SetUserVariable(ctx, variable); });
}
Result<void> Manager::AddUserVariable(const Context& ctx, const UserVariable& variable) {
  return forward([&](Provider& p) { return p.AddUserVariable(ctx, variable); });
}
Result<void> Manager::DeleteUserVariable(const Context& ctx, const std::string& id) {
  return forward([&](Provider& p) { return p.DeleteUserVariable(ctx, id); });
}

}  // namespace nidora::backend
