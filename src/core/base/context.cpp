/*
 * Tracks cancellation and deadlines as a chain of shared states, each pointing to its parent.
 * Deriving a context adds a link, cancelling sets a flag on one link, and queries walk from the
 * context's own link to the root, so a parent needs no list of its children.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace nidora::base {

const char Context::kCanceled[] = "context canceled";
const char Context::kDeadlineExceeded[] = "context deadline exceeded";

namespace {
// Cancellation is rare, so all sleepers share one condition variable; a cancel
// wakes them all and each re-checks its own chain.
std::mutex& wakeMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& wakeCv() {
  static std::condition_variable cv;
  return cv;
}
}  // namespace

// A child keeps its ancestors alive. Parent and deadline are set before the state is shared and
// don't change afterwards, so only the flag is atomic.
struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> cancelled{false};
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  s->deadline = deadline;
  return Context(std::move(s));
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  return Context(std::move(s));
}

void Context::Cancel() const {
  if (state_->cancelled.exchange(true)) return;
  // The flag is already set, but the lock is still needed: a sleeper holds it from checking Done()
  // until it blocks, so the notification can't slip in between and be lost.
  std::lock_guard lock(wakeMutex());
  wakeCv().notify_all();
}

std::optional<Error> Context::Err() const {
  const auto now = Clock::now();
  bool expired = false;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // Cancellation anywhere in the chain wins over an expired deadline, so expiry is only noted
    // until the walk ends.
    if (s->cancelled.load(std::memory_order_acquire)) return Error(kCanceled);
    if (s->deadline && now >= *s->deadline) expired = true;
  }
  if (expired) return Error(kDeadlineExceeded);
  return std::nullopt;
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  return *d - Clock::now();
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (auto dl = Deadline(); dl && *dl < until) {
    std::unique_lock lock(wakeMutex());
    wakeCv().wait_until(lock, *dl, [&] { return Done(); });
    return false;
  }
  std::unique_lock lock(wakeMutex());
  // wait_until returns the predicate's last value, true when the context is done, hence the
  // negation.
  return !wakeCv().wait_until(lock, until, [&] { return Done(); });
}

}  // namespace nidora::base
