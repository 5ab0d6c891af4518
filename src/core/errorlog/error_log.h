#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace nidora::errorlog {

// A moment as the log records it: wall-clock time for display and a monotonic
// reading for every comparison, so clock changes never affect suppression or
// ClearSince.
struct Stamp {
  std::chrono::system_clock::time_point wall{};
  std::chrono::steady_clock::time_point mono{};
};

struct Entry {
  Stamp Time;
  std::string Message;
};

// The clock the log reads; tests inject their own.
using ClockFn = std::function<Stamp()>;
Stamp SystemNow();

// The shared log of failed device fetches: at most the 20 newest messages,
// with a temporary mute. Any thread may call any operation; the change
// callback runs on the calling thread, never under the lock.
class ErrorLog {
 public:
  static constexpr std::size_t kMaxEntries = 20;

  explicit ErrorLog(ClockFn clock = SystemNow);

  void Add(std::string message);
  void SuppressFor(std::chrono::steady_clock::duration d);
  void Clear();
  // Drops the entries recorded at or after `t` (compared monotonically).
  void ClearSince(const Stamp& t);
  std::vector<Entry> Entries() const;
  bool HasErrors() const;
  void SetOnChange(std::function<void()> callback);

  // The log's own clock, for callers that must later pass a time to ClearSince.
  Stamp Now() const { return clock_(); }

 private:
  ClockFn clock_;
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
  std::shared_ptr<const std::function<void()>> onChange_;
  std::optional<std::chrono::steady_clock::time_point> suppressUntil_;
};

// The package's constructor: an empty log, no callback, no suppression.
std::shared_ptr<ErrorLog> New();

}  // namespace nidora::errorlog
