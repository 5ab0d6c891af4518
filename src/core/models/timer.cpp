/*
 * Sorts timer kinds into the groups that decide which fields of a timer count, and tells from a
 * device's type what its timers do. The functions are stateless, and TimerOnWeekdays builds on
 * TimerFromSun.
 */
#include "models/timer.h"

#include <array>

#include "models/device.h"

namespace nidora::models {

std::span<const TimerKind> TimerKindsOffered() {
  using K = TimerKind;
  // Static storage is required because the returned span only views this array. A kind added to
  // the enum is not offered until it is listed here too.
  static constexpr std::array kinds = {
      K::AtTime,          K::BeforeSunrise,          K::AfterSunrise,          K::BeforeSunset,
      K::AfterSunset,     K::OnDate,                 K::OddDays,               K::EvenDays,
      K::OddWeeks,        K::EvenWeeks,              K::MonthDay,              K::MonthWeekday,
      K::YearDay,         K::YearWeekday,            K::BeforeSunAtSouth,      K::AfterSunAtSouth,
      K::BeforeCivilDawn, K::AfterCivilDawn,         K::BeforeCivilDusk,       K::AfterCivilDusk,
      K::BeforeNauticalDawn, K::AfterNauticalDawn,   K::BeforeNauticalDusk,    K::AfterNauticalDusk,
      K::BeforeAstronomicalDawn, K::AfterAstronomicalDawn, K::BeforeAstronomicalDusk, K::AfterAstronomicalDusk,
  };
  return kinds;
}

// Relies on the enum's order: the sun and twilight kinds must stay contiguous between these two,
// or a kind placed elsewhere is misjudged.
bool TimerFromSun(TimerKind k) { return k >= TimerKind::BeforeSunrise && k <= TimerKind::AfterAstronomicalDusk; }

bool TimerOnWeekdays(TimerKind k) {
  return k == TimerKind::AtTime || TimerFromSun(k) || k == TimerKind::OddWeeks || k == TimerKind::EvenWeeks;
}

bool TimerOnOneWeekday(TimerKind k) { return k == TimerKind::MonthWeekday || k == TimerKind::YearWeekday; }

TimerAction TimerActionOf(const Device& d) {
  const std::string_view t = d.Type;
  if (t == kTypeThermostat) return TimerAction::Setpoint;
  // A type missing from this list falls through to None, so a new switchable type has to be added
  // here.
  for (std::string_view s : {kTypeLight, kTypeDimmer, kTypeRGBLight, kTypeSwitch, kTypeOutlet, kTypeButton,
                             kTypeSelector, kTypeShutter, kTypeDoor, kTypeLock, kTypeFan, kTypeACUnit,
                             kTypeHumidifier, kTypeMediaPlayer, kTypeScene, kTypeGroup, kTypeAutomation})
    if (t == s) return TimerAction::Switch;
  return TimerAction::None;
}

}  // namespace nidora::models
