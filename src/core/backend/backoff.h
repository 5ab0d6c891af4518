#pragma once

#include <algorithm>
#include <chrono>

namespace nidora::backend {

// The waits between attempts to reach a server that went away: 2 s, then
// twice the last wait, never more than 60 s; back to 2 s once it answered.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{2000};
  static constexpr std::chrono::milliseconds kMax{60000};

  Backoff() = default;
  // Other bounds (tests shorten them).
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds max) : first_(first), max_(max), next_(first) {}

  // The wait before the next attempt.
  std::chrono::milliseconds Next() {
    const auto wait = next_;
    next_ = std::min(next_ * 2, max_);
    return wait;
  }
  void Reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_ = kFirst;
  std::chrono::milliseconds max_ = kMax;
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace nidora::backend
