/*
 * Keeps a bounded list of messages behind a reader-writer lock. Operations that change entries
 * copy the callback's shared pointer under the lock and call it after release, so the callback may
 * use the log itself and stays alive if another thread replaces it meanwhile. Queries share the
 * lock and return copies or plain answers.
 */
#include "errorlog/error_log.h"

#include <algorithm>
#include <mutex>

namespace nidora::errorlog {

Stamp SystemNow() { return Stamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }

std::shared_ptr<ErrorLog> New() { return std::make_shared<ErrorLog>(); }

ErrorLog::ErrorLog(ClockFn clock) : clock_(std::move(clock)) {}

void ErrorLog::Add(std::string message, std::string source) {
  std::shared_ptr<const std::function<void()>> callback;
  {
    std::unique_lock lock(mu_);
    // Read under the lock, so entries are appended in the order of their stamps; the clock
    // function must not call into the log.
    const Stamp now = clock_();
    // A muted message is dropped, not kept for later.
    if (suppressUntil_ && now.mono < *suppressUntil_) return;
    entries_.push_back(Entry{now, std::move(message), std::move(source), false});
    // The oldest entries are at the front: a 21st message pushes out the first.
    if (entries_.size() > kMaxEntries)
      entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(entries_.size() - kMaxEntries));
    callback = onChange_;
  }
  if (callback) (*callback)();
}

void ErrorLog::End(std::string_view source) {
  std::shared_ptr<const std::function<void()>> callback;
  {
    std::unique_lock lock(mu_);
    bool changed = false;
    for (Entry& e : entries_) {
      // Entries already ended are skipped, so a repeated End triggers no callback.
      if (e.Ended || e.Source.empty() || e.Source != source) continue;
      e.Ended = true;
      changed = true;
    }
    if (!changed) return;
    callback = onChange_;
  }
  if (callback) (*callback)();
}

void ErrorLog::SuppressFor(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mu_);
  // Replaces any earlier deadline, so a shorter call can cut a mute short.
  suppressUntil_ = clock_().mono + d;
}

void ErrorLog::Clear() {
  std::shared_ptr<const std::function<void()>> callback;
  {
    std::unique_lock lock(mu_);
    entries_.clear();
    // Unlike ClearSince, this notifies even when the log was already empty.
    callback = onChange_;
  }
  if (callback) (*callback)();
}

void ErrorLog::ClearSince(const Stamp& t) {
  std::shared_ptr<const std::function<void()>> callback;
  {
    std::unique_lock lock(mu_);
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const Entry& e) { return e.Time.mono >= t.mono; });
    if (entries_.size() == before) return;
    callback = onChange_;
  }
  if (callback) (*callback)();
}

std::vector<Entry> ErrorLog::Entries() const {
  std::shared_lock lock(mu_);
  return entries_;
}

bool ErrorLog::HasErrors() const {
  std::shared_lock lock(mu_);
  return !entries_.empty();
}

bool ErrorLog::HasOngoing() const {
  std::shared_lock lock(mu_);
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.Ended; });
}

void ErrorLog::SetOnChange(std::function<void()> callback) {
  std::unique_lock lock(mu_);
  // An empty function is stored as null, because calling it would throw.
  onChange_ = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
}

}  // namespace nidora::errorlog
