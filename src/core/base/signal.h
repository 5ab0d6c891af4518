#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nidora::base {

// Tells any number of listeners that something happened, from any thread.
// Listeners run on the thread that emits, outside the signal's lock, so a
// listener may connect or disconnect others (effective from the next emit).
template <typename... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;
  using Id = std::uint64_t;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  Id Connect(Slot slot) {
    std::lock_guard lock(mu_);
    slots_.emplace_back(++last_, std::make_shared<const Slot>(std::move(slot)));
    return last_;
  }
  void Disconnect(Id id) {
    std::lock_guard lock(mu_);
    std::erase_if(slots_, [id](const auto& entry) { return entry.first == id; });
  }
  void Emit(Args... args) const {
    std::vector<std::shared_ptr<const Slot>> now;
    {
      std::lock_guard lock(mu_);
      now.reserve(slots_.size());
      for (const auto& entry : slots_) now.push_back(entry.second);
    }
    for (const auto& slot : now) (*slot)(args...);
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return slots_.size();
  }

 private:
  mutable std::mutex mu_;
  Id last_ = 0;
  std::vector<std::pair<Id, std::shared_ptr<const Slot>>> slots_;
};

}  // namespace nidora::base
