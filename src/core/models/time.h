#pragma once

#include <chrono>

namespace nidora::models {

// A point in time: an instant and the zone it was expressed in. The default
// value is the zero time, which means "unknown".
class Time {
 public:
  using Clock = std::chrono::system_clock;
  enum class Zone { UTC, Local };

  Time() = default;
  Time(Clock::time_point instant, Zone zone) : instant_(instant), zone_(zone), set_(true) {}

  static Time Now() { return Time(Clock::now(), Zone::Local); }
  static Time FromUnixSeconds(long long seconds, Zone zone) {
    return Time(Clock::time_point(std::chrono::seconds(seconds)), zone);
  }

  bool IsZero() const { return !set_; }
  Clock::time_point Instant() const { return instant_; }
  Zone GetZone() const { return zone_; }

  friend bool operator==(const Time& a, const Time& b) {
    return a.set_ == b.set_ && (!a.set_ || (a.instant_ == b.instant_ && a.zone_ == b.zone_));
  }

 private:
  Clock::time_point instant_{};
  Zone zone_ = Zone::UTC;
  bool set_ = false;
};

}  // namespace nidora::models
