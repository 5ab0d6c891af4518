/*
 * Puts a timer into words: when it fires, on which days and what it does to its device. The parts
 * are independent functions that look up catalogue phrases and fill in the clock, names and
 * numbers. What a timer does depends on the device as well, so TimerActionText asks TimerSetsLevel
 * and ControlKindOf before it mentions a level. Values outside the known ranges are mostly shown
 * as plain numbers or as an empty text instead of failing.
 */
#include "display/timer_text.h"

#include <fmt/format.h>

#include "display/state_text.h"
#include "display/timer_form.h"
#include "i18n/i18n.h"

namespace nidora::display {

namespace m = models;
using i18n::T;
using i18n::Tf;
using m::TimerKind;

namespace {

struct KindWords {
  TimerKind kind;
  const char* key;  // the kind's name; for the sun kinds also, lower-cased, what follows the offset
};

// Unknown has to stay last, because wordsOf falls back to the final row for a kind it does not
// find. A new TimerKind needs a row here, or it is shown as unknown.
constexpr KindWords kKinds[] = {
    {TimerKind::AtTime, "timers.kind.at_time"},
    {TimerKind::BeforeSunrise, "timers.kind.before_sunrise"},
    {TimerKind::AfterSunrise, "timers.kind.after_sunrise"},
    {TimerKind::BeforeSunset, "timers.kind.before_sunset"},
    {TimerKind::AfterSunset, "timers.kind.after_sunset"},
    {TimerKind::BeforeSunAtSouth, "timers.kind.before_noon"},
    {TimerKind::AfterSunAtSouth, "timers.kind.after_noon"},
    {TimerKind::BeforeCivilDawn, "timers.kind.before_civil_dawn"},
    {TimerKind::AfterCivilDawn, "timers.kind.after_civil_dawn"},
    {TimerKind::BeforeCivilDusk, "timers.kind.before_civil_dusk"},
    {TimerKind::AfterCivilDusk, "timers.kind.after_civil_dusk"},
    {TimerKind::BeforeNauticalDawn, "timers.kind.before_nautical_dawn"},
    {TimerKind::AfterNauticalDawn, "timers.kind.after_nautical_dawn"},
    {TimerKind::BeforeNauticalDusk, "timers.kind.before_nautical_dusk"},
    {TimerKind::AfterNauticalDusk, "timers.kind.after_nautical_dusk"},
    {TimerKind::BeforeAstronomicalDawn, "timers.kind.before_astronomical_dawn"},
    {TimerKind::AfterAstronomicalDawn, "timers.kind.after_astronomical_dawn"},
    {TimerKind::BeforeAstronomicalDusk, "timers.kind.before_astronomical_dusk"},
    {TimerKind::AfterAstronomicalDusk, "timers.kind.after_astronomical_dusk"},
    {TimerKind::OnDate, "timers.kind.on_date"},
    {TimerKind::OddDays, "timers.kind.odd_days"},
    {TimerKind::EvenDays, "timers.kind.even_days"},
    {TimerKind::OddWeeks, "timers.kind.odd_weeks"},
    {TimerKind::EvenWeeks, "timers.kind.even_weeks"},
    {TimerKind::MonthDay, "timers.kind.month_day"},
    {TimerKind::MonthWeekday, "timers.kind.month_weekday"},
    {TimerKind::YearDay, "timers.kind.year_day"},
    {TimerKind::YearWeekday, "timers.kind.year_weekday"},
    {TimerKind::Unknown, "timers.kind.unknown"},
};

const KindWords& wordsOf(TimerKind k) {
  for (const KindWords& w : kKinds)
    if (w.kind == k) return w;
  return kKinds[std::size(kKinds) - 1];
}

// "30 min", "1 h", "1 h 15 min", "0 min".
std::string offsetText(int hour, int minute) {
  // Hours are named only when above 0, so 1 and 0 give "1 h" and 0 and 30 give "30 min". Zero for
  // both ends in the last line as "0 min".
  if (hour > 0 && minute > 0) return Tf("timers.offset.hours_minutes", hour, minute);
  if (hour > 0) return Tf("timers.offset.hours", hour);
  return Tf("timers.offset.minutes", minute);
}

std::string monthText(int month) {
  // There is no catalogue key for a month outside 1 to 12, so its number is shown as it is.
  if (month < 1 || month > 12) return std::to_string(month);
  return T("timers.month." + std::to_string(month));
}

// The device's selector level named for `level`, when it has one.
std::string selectorName(const m::Device& d, int level) {
  const m::Value* names = d.Meta(m::kMetaSelectorLevels);
  const m::Value* values = d.Meta(m::kMetaSelectorValues);
  if (!names || !values || !names->AsList() || !values->AsList()) return {};
  const auto& n = *names->AsList();
  const auto& v = *values->AsList();
  // Names and values are paired by position, and the loop stops at the end of the shorter list.
  for (std::size_t i = 0; i < n.size() && i < v.size(); ++i)
    if (v[i] == std::to_string(level)) return n[i];
  // Empty tells TimerActionText to fall back to the level's number.
  return {};
}

}  // namespace

std::string TimerKindText(TimerKind kind) { return T(wordsOf(kind).key); }

// Expects exactly one day, with Monday as bit 0: 4 is 1 << 2 and gives "wed". A combination of
// days or 0 matches nothing and returns an empty text.
std::string WeekdayText(m::Weekdays day, bool shortName) {
  static constexpr const char* kNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (int i = 0; i < 7; ++i)
    if (day == (1 << i)) return T(std::string("timers.day.") + kNames[i] + (shortName ? ".short" : ""));
  return {};
}

// The first Sunday looks up "timers.occurrence.1.sunday", so the catalogue needs a Sunday entry
// beside each plain one.
std::string OccurrenceText(int occurrence, m::Weekdays day) {
  if (occurrence < 1 || occurrence > m::kLastOccurrence) return std::to_string(occurrence);
  // (In Italian Sunday takes the feminine: "la prima domenica".)
  return T("timers.occurrence." + std::to_string(occurrence) + (day == m::kSunday ? ".sunday" : ""));
}

// For the sun kinds Hour and Minute are an offset and not a time of day, which is why they are
// handled before the switch and never shown as a clock.
std::string TimerWhenText(const m::Timer& t) {
  const std::string clock = ClockText(t.Hour, t.Minute);
  if (m::TimerFromSun(t.Kind)) {
    // "30 min before sunset": the kind's name follows the offset.
    std::string name = TimerKindText(t.Kind);
    // Changes the first byte only if it is an ASCII capital, so a name that begins with a
    // multi-byte UTF-8 letter stays intact.
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return Tf("timers.when.sun", offsetText(t.Hour, t.Minute), name);
  }
  switch (t.Kind) {
    case TimerKind::AtTime: return clock;
    // Day first here, unlike the year-first text that FormOf writes for the form.
    case TimerKind::OnDate: return Tf("timers.when.on_date", fmt::format("{:02d}/{:02d}/{:04d}", t.Day, t.Month, t.Year), clock);
    case TimerKind::OddDays: return Tf("timers.when.odd_days", clock);
    case TimerKind::EvenDays: return Tf("timers.when.even_days", clock);
    case TimerKind::OddWeeks: return Tf("timers.when.odd_weeks", clock);
    case TimerKind::EvenWeeks: return Tf("timers.when.even_weeks", clock);
    case TimerKind::MonthDay: return Tf("timers.when.month_day", t.Day, clock);
    case TimerKind::MonthWeekday:
      return Tf("timers.when.month_weekday", OccurrenceText(t.Occurrence, t.Days), WeekdayText(t.Days, false), clock);
    case TimerKind::YearDay: return Tf("timers.when.year_day", t.Day, monthText(t.Month), clock);
    case TimerKind::YearWeekday:
      return Tf("timers.when.year_weekday", OccurrenceText(t.Occurrence, t.Days), WeekdayText(t.Days, false),
                monthText(t.Month), clock);
    // Keeps the clock visible even for a kind that has no phrase of its own.
    default: return Tf("timers.when.unknown", clock);
  }
}

// Empty means that weekdays do not apply to this kind; a weekday kind with no day set gets the
// words for none instead.
std::string TimerDaysText(const m::Timer& t) {
  if (!m::TimerOnWeekdays(t.Kind)) return {};
  // The whole sets are tried before single days are listed, so all seven days read as one phrase
  // and not as seven names.
  if (t.Days == m::kEveryDay) return T("timers.days.every");
  if (t.Days == m::kWorkdays) return T("timers.days.workdays");
  if (t.Days == m::kWeekend) return T("timers.days.weekend");
  std::string out;
  for (int i = 0; i < 7; ++i) {
    // Monday and Wednesday, 1 | 4 = 5, give their two short names joined by a comma, in week
    // order.
    if (!(t.Days & (1 << i))) continue;
    if (!out.empty()) out += ", ";
    out += WeekdayText(static_cast<m::Weekdays>(1 << i), true);
  }
  return out.empty() ? T("timers.days.none") : out;
}

std::string TimerActionText(const m::Timer& t, const m::Device& d) {
  // A setpoint comes first and settles the text: neither On nor a level is looked at after it. One
  // decimal is always shown, so 21 reads "21.0" and then the device's unit.
  if (t.Setpoint) {
    std::string v = fmt::format("{:.1f}", *t.Setpoint);
    return d.Unit.empty() ? v : v + " " + d.Unit;
  }
  // From here on the timer switches on; a level or colour stored in an off timer is not mentioned.
  if (!t.On) return T("timers.action.off");
  // A stored level is said only when the device can take one; otherwise the text falls through to
  // the plain "on" phrases.
  if (TimerSetsLevel(d) && t.Level) {
    // A selector's level is better known by its name; without a matching value the number is shown
    // as for a dimmer.
    if (ControlKindOf(d) == ControlKind::Selector) {
      const std::string name = selectorName(d, *t.Level);
      if (!name.empty()) return name;
    }
    std::string s = Tf("timers.action.on_level", *t.Level);
    if (!t.Color.empty()) s = Tf("timers.action.color", s, t.Color);
    return s;
  }
  // Reached without a usable level, so the colour is joined to the plain "on" phrase.
  if (!t.Color.empty()) return Tf("timers.action.color", T("timers.action.on"), t.Color);
  return T("timers.action.on");
}

bool TimerSetsLevel(const m::Device& d) {
  // Works on a copy, leaving the caller's device as it is. ControlKindOf answers None for a
  // read-only device before it looks at anything else, which would hide that the device takes a
  // level.
  m::Device any = d;
  any.ReadOnly = false;  // what the device takes, whoever looks
  switch (ControlKindOf(any)) {
    case ControlKind::Dimmer:
    case ControlKind::Color:
    case ControlKind::Selector:
    case ControlKind::BlindsPosition: return true;
    default: return false;
  }
}

// Colour is narrower than level: dimmers, selectors and positioned blinds take a level but give
// false here.
bool TimerSetsColor(const m::Device& d) {
  m::Device any = d;
  any.ReadOnly = false;
  return ControlKindOf(any) == ControlKind::Color;
}

}  // namespace nidora::display
