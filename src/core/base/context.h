#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace nidora::base {

// A deadline and a cancel signal for one operation, shared by every copy.
// A context derived from another (WithTimeout/WithCancel) is done as soon as
// its parent is; cancelling the child leaves the parent alone.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never done unless cancelled.
  Context();

  static Context Background() { return Context(); }
  static Context WithTimeout(const Context& parent, Clock::duration timeout);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithCancel(const Context& parent);

  // Cancels this context and every context derived from it. Idempotent.
  void Cancel() const;

  // True once cancelled (here or in a parent) or past the deadline.
  bool Done() const;

  // Why the context is done: "context canceled" or "context deadline
  // exceeded"; nullopt while it is not done.
  std::optional<Error> Err() const;

  // The earliest deadline of the chain, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Time left until the deadline (nullopt when there is none; zero or
  // negative when it has passed).
  std::optional<Clock::duration> Remaining() const;

  // Waits for `d` or until the context is done, whichever comes first.
  // Returns true when the full duration elapsed, false when it ended early.
  bool SleepFor(Clock::duration d) const;

  static const char kCanceled[];
  static const char kDeadlineExceeded[];

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace nidora::base
