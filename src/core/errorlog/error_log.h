#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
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
  // What failed (for example the device list), when the one who logs it
  // can later say that it works again; empty for a one-off message.
  std::string Source;
  // The problem has ended since (the source works again): the entry stays
  // in the log but no longer asks for attention.
  bool Ended = false;
};

// The clock the log reads; tests inject their own.
using ClockFn = std::function<Stamp()>;
Stamp SystemNow();

// The shared log of failed device fetches: at most the 20 newest messages,
// with a temporary mute. A message logged with its source ends when that
// source says it works again; it stays listed, marked ended. Any thread may call any operation; the change
// callback runs on the calling thread, never under the lock.
class ErrorLog {
 public:
  static constexpr std::size_t kMaxEntries = 20;

  explicit ErrorLog(ClockFn clock = SystemNow);

  void Add(std::string message, std::string source = {});
  // The source works again: its entries are marked ended (they stay).
  void End(std::string_view source);
  void SuppressFor(std::chrono::steady_clock::duration d);
  void Clear();
  // Drops the entries recorded at or after `t` (compared monotonically).
  void ClearSince(const Stamp& t);
  std::vector<Entry> Entries() const;
  bool HasErrors() const;
  // Whether an entry has not ended: a problem that still holds, or a
  // message nobody said was over.
  bool HasOngoing() const;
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
