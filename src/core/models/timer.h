#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nidora::models {

// When a timer fires. The sun and twilight kinds fire at an offset (Hour,
// Minute) before or after that moment of each chosen weekday; the others at
// a time of day.
enum class TimerKind : std::uint8_t {
  AtTime,  // each chosen weekday
  BeforeSunrise,
  AfterSunrise,
  BeforeSunset,
  AfterSunset,
  BeforeSunAtSouth,  // the sun at its highest
  AfterSunAtSouth,
  BeforeCivilDawn,  // the start of civil twilight
  AfterCivilDawn,
  BeforeCivilDusk,  // its end
  AfterCivilDusk,
  BeforeNauticalDawn,
  AfterNauticalDawn,
  BeforeNauticalDusk,
  AfterNauticalDusk,
  BeforeAstronomicalDawn,
  AfterAstronomicalDawn,
  BeforeAstronomicalDusk,
  AfterAstronomicalDusk,
  OnDate,        // once, on Year-Month-Day
  OddDays,       // every day whose number in the month is odd
  EvenDays,      // ... even
  OddWeeks,      // the chosen weekdays of the odd weeks of the year
  EvenWeeks,     // ... of the even weeks
  MonthDay,      // day Day of every month
  MonthWeekday,  // the Occurrence-th chosen weekday of every month
  YearDay,       // Day of Month, every year
  YearWeekday,   // the Occurrence-th chosen weekday of Month, every year
  Unknown,       // a kind the program has no words for: listed, kept as it is
};

// Every kind but Unknown, in the order a form offers them.
std::span<const TimerKind> TimerKindsOffered();

// The kinds that fire at an offset from the sun (or the twilight).
bool TimerFromSun(TimerKind kind);
// The kinds that fire on chosen weekdays (several), and those that fire on
// one weekday of a month.
bool TimerOnWeekdays(TimerKind kind);
bool TimerOnOneWeekday(TimerKind kind);

// Days of the week, one bit each; a timer's Days is a set of them.
using Weekdays = std::uint8_t;
inline constexpr Weekdays kMonday = 1 << 0;
inline constexpr Weekdays kTuesday = 1 << 1;
inline constexpr Weekdays kWednesday = 1 << 2;
inline constexpr Weekdays kThursday = 1 << 3;
inline constexpr Weekdays kFriday = 1 << 4;
inline constexpr Weekdays kSaturday = 1 << 5;
inline constexpr Weekdays kSunday = 1 << 6;
inline constexpr Weekdays kWorkdays = kMonday | kTuesday | kWednesday | kThursday | kFriday;
inline constexpr Weekdays kWeekend = kSaturday | kSunday;
inline constexpr Weekdays kEveryDay = kWorkdays | kWeekend;

// The last weekday of a month, as an Occurrence.
inline constexpr int kLastOccurrence = 5;

// One entry of the schedule the server keeps for a device or a scene.
struct Timer {
  std::string ID;  // the server's; empty for a timer not added yet
  bool Enabled = true;
  TimerKind Kind = TimerKind::AtTime;
  int Hour = 0;    // the time of day, or the sun kinds' offset
  int Minute = 0;
  Weekdays Days = kEveryDay;  // the weekday kinds
  int Year = 0;    // OnDate
  int Month = 0;   // OnDate, YearDay, YearWeekday: 1–12
  int Day = 0;     // OnDate, MonthDay, YearDay: 1–31
  int Occurrence = 0;  // MonthWeekday, YearWeekday: 1–4, kLastOccurrence
  // What it does: switches on (or off) ...
  bool On = true;
  // ... at a level (dimmers: percent; selectors: the level's value) ...
  std::optional<int> Level;
  // ... in a colour (colour lamps, "#rrggbb"; empty: the lamp's own).
  std::string Color;
  // Thermostats: the set-point instead of the three above.
  std::optional<double> Setpoint;
  // Fires at a moment picked at random around its time.
  bool Random = false;
  // Kept whichever of its schedules the server follows (a server can keep
  // several and switch between them).
  bool EveryPlan = false;

  friend bool operator==(const Timer&, const Timer&) = default;
};

// What a timer of a device does: switch it (with a level or a colour where
// it takes one), or set a thermostat's temperature.
enum class TimerAction : std::uint8_t { None, Switch, Setpoint };
struct Device;
// None for what keeps no timers (sensors, the security panel).
TimerAction TimerActionOf(const Device& device);

}  // namespace nidora::models
