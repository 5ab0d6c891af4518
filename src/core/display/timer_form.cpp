/*
 * Converts between a timer and the form a user edits. CheckTimerForm reads the typed texts and
 * choices, builds a timer field by field and notes a problem for each input that fails; the timer
 * is handed out only when the list of problems is empty. FormOf goes the other way and fills a
 * form from an existing timer. The small helpers parse and print the numbers, and the checks rely
 * on digits() having passed before number() is called.
 */
#include "display/timer_form.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/printf.h"
#include "i18n/i18n.h"

namespace nidora::display {

namespace m = models;
using i18n::T;
using i18n::Tf;
using m::TimerKind;

namespace {

// An empty text fails, which is what refuses ":30" for its missing hour. Signs and blanks fail
// too.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives 0 when nothing can be read, so callers test with digits() first. They pass at most four
// digits, which an int holds.
int number(std::string_view s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A month out of range has 0 days, so any day from 1 up is too large for it. Year 0 means no
// particular year and allows 29 February.
int daysIn(int month, int year) {
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && year > 0 && !leapYear(year)) return 28;
  return days[month - 1];
}

// The early return matters for a text of blanks only: substr would throw on a start of npos.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "20.5" or "20,5" (as Italian keyboards write it).
std::optional<double> decimal(std::string text) {
  // The whole text has to be used up: "20.5x" is refused, and so is "2e1", because the fixed
  // format stops at the "e". from_chars ignores the locale, hence the comma is turned into a point
  // first.
  text = trimmed(text);
  std::replace(text.begin(), text.end(), ',', '.');
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// 20.5 goes from "20.50" to "20.5" and 21 from "21.00" to "21". The two decimals are always there,
// so the loop stops at the point at the latest and 100 keeps its zeros.
std::string shortNumber(double v) {
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string ClockText(int hour, int minute) { return fmt::format("{:02d}:{:02d}", hour, minute); }

// Checking goes on after a problem so that the user sees them all at once. Only the fields the
// chosen kind and action use are copied; leftovers of another choice in the form are ignored.
TimerCheck CheckTimerForm(const TimerForm& f, const TimerLimits& limits) {
  TimerCheck out;
  auto problem = [&](TimerField field, std::string message) { out.problems.push_back({field, std::move(message)}); };
  m::Timer t;
  t.Kind = f.kind;
  t.Enabled = f.enabled;
  t.EveryPlan = f.everyPlan;

  // The time (or the offset).
  const std::string time = trimmed(f.time);
  // The hour may have one or two digits, the minute needs exactly two: "7:05" passes, "7:5" and
  // "123:00" do not.
  const auto colon = time.find(':');
  if (time.empty()) {
    problem(TimerField::Time, T("timers.check.time.empty"));
  } else if (colon == std::string::npos || !digits(time.substr(0, colon)) || colon > 2 ||
             time.size() - colon - 1 != 2 || !digits(time.substr(colon + 1))) {
    problem(TimerField::Time, Tf("timers.check.time.format", time));
  } else {
    t.Hour = number(time.substr(0, colon));
    t.Minute = number(time.substr(colon + 1));
    // The minute is judged only when the hour is fine, giving one problem at a time for this
    // field. "24:00" is refused, and an offset is held to the same 23:59.
    if (t.Hour > 23) problem(TimerField::Time, Tf("timers.check.time.hour", t.Hour));
    else if (t.Minute > 59) problem(TimerField::Time, Tf("timers.check.time.minute", t.Minute));
  }

  // The days it fires on.
  if (m::TimerOnWeekdays(f.kind)) {
    // The mask drops bits that stand for no weekday, so a value made of such bits alone counts as
    // no day chosen.
    t.Days = static_cast<m::Weekdays>(f.days & m::kEveryDay);
    if (t.Days == 0) problem(TimerField::Days, T("timers.check.days"));
  } else if (m::TimerOnOneWeekday(f.kind)) {
    t.Days = static_cast<m::Weekdays>(f.weekday & m::kEveryDay);
    // Clearing the lowest set bit must leave nothing: 4 & 3 is 0, one day, but 5 & 4 is 4, which
    // means more than one.
    if (t.Days == 0 || (t.Days & (t.Days - 1)) != 0) problem(TimerField::Days, T("timers.check.weekday"));
  } else {
    t.Days = 0;
  }
  switch (f.kind) {
    case TimerKind::OnDate: {
      const std::string d = trimmed(f.date);
      // The length is tested first, so the positions read after it exist.
      const bool shaped = d.size() == 10 && d[4] == '-' && d[7] == '-' && digits(d.substr(0, 4)) &&
                          digits(d.substr(5, 2)) && digits(d.substr(8, 2));
      if (d.empty()) {
        problem(TimerField::Date, T("timers.check.date.empty"));
        break;
      }
      if (shaped) {
        t.Year = number(d.substr(0, 4));
        t.Month = number(d.substr(5, 2));
        t.Day = number(d.substr(8, 2));
      }
      // 2023-02-29 fails because daysIn gives 28, and month 13 fails because it gives 0.
      if (!shaped || t.Day < 1 || t.Day > daysIn(t.Month, t.Year)) {
        problem(TimerField::Date, Tf("timers.check.date.format", d));
        break;
      }
      // Written as one number, dates compare in calendar order: 2024-03-05 becomes 20240305. Today
      // itself is allowed, and a todayYear of 0 turns the test off.
      const int when = t.Year * 10000 + t.Month * 100 + t.Day;
      const int today = limits.todayYear * 10000 + limits.todayMonth * 100 + limits.todayDay;
      if (limits.todayYear > 0 && when < today) problem(TimerField::Date, T("timers.check.date.past"));
      break;
    }
    case TimerKind::MonthDay:
      t.Day = f.day;
      if (f.day < 1 || f.day > 31) problem(TimerField::Day, Tf("timers.check.day", f.day));
      break;
    case TimerKind::YearDay:
      t.Day = f.day;
      t.Month = f.month;
      // The month goes first, as both the day limit and the month's name in the message need a
      // valid one. daysIn gets year 0 because the timer names no year.
      if (f.month < 1 || f.month > 12) problem(TimerField::Month, Tf("timers.check.month", f.month));
      else if (f.day < 1 || f.day > daysIn(f.month, 0))
        problem(TimerField::Day, Tf("timers.check.day_of_month", T("timers.month." + std::to_string(f.month)), f.day));
      break;
    case TimerKind::MonthWeekday:
    case TimerKind::YearWeekday:
      t.Occurrence = f.occurrence;
      if (f.occurrence < 1 || f.occurrence > m::kLastOccurrence)
        problem(TimerField::Occurrence, T("timers.check.occurrence"));
      if (f.kind == TimerKind::YearWeekday) {
        t.Month = f.month;
        if (f.month < 1 || f.month > 12) problem(TimerField::Month, Tf("timers.check.month", f.month));
      }
      break;
    // TimerField has no entry for the kind, so the problem is pinned to the time.
    case TimerKind::Unknown: problem(TimerField::Time, T("timers.check.kind")); break;
    default: break;
  }

  // What it does.
  if (limits.action == m::TimerAction::Setpoint) {
    // A setpoint timer always counts as on, and the form's switch state, level, colour and random
    // choice are not read.
    const auto v = decimal(f.setpoint);
    if (!v) {
      problem(TimerField::Setpoint, trimmed(f.setpoint).empty() ? T("timers.check.setpoint.empty")
                                                                : Tf("timers.check.setpoint.format", trimmed(f.setpoint)));
    } else if ((limits.setpointMin && *v < *limits.setpointMin) || (limits.setpointMax && *v > *limits.setpointMax)) {
      problem(TimerField::Setpoint, Tf("timers.check.setpoint.range", shortNumber(limits.setpointMin.value_or(*v)),
                                       shortNumber(limits.setpointMax.value_or(*v))));
    } else {
      t.Setpoint = *v;
    }
    t.On = true;
  } else {
    t.On = f.on;
    t.Random = f.random;
    // A level is checked and kept only if the device takes one and the timer switches on; for an
    // off timer it is dropped without a complaint.
    if (limits.level && f.on && f.level) {
      if (*f.level < limits.levelMin || *f.level > limits.levelMax)
        problem(TimerField::Level, Tf("timers.check.level", limits.levelMin, limits.levelMax));
      t.Level = f.level;
    }
    // A malformed colour is a problem even for an off timer, though a good one is kept only when
    // switching on.
    if (!f.color.empty()) {
      const bool hex = f.color.size() == 7 && f.color[0] == '#' &&
                       std::all_of(f.color.begin() + 1, f.color.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
      if (!hex) problem(TimerField::Color, T("timers.check.color"));
      else if (f.on) t.Color = f.color;
    }
  }
  if (out.problems.empty()) out.timer = std::move(t);
  return out;
}

// The tests for zero leave the form's defaults in place where the timer has no day, month or
// occurrence, so a switch to another kind starts from valid choices.
TimerForm FormOf(const m::Timer& t) {
  TimerForm f;
  f.kind = t.Kind;
  f.time = ClockText(t.Hour, t.Minute);
  if (t.Kind == TimerKind::OnDate) f.date = fmt::format("{:04d}-{:02d}-{:02d}", t.Year, t.Month, t.Day);
  if (m::TimerOnWeekdays(t.Kind)) f.days = t.Days;
  if (m::TimerOnOneWeekday(t.Kind) && t.Days) f.weekday = t.Days;
  if (t.Day > 0) f.day = t.Day;
  if (t.Month > 0) f.month = t.Month;
  if (t.Occurrence > 0) f.occurrence = t.Occurrence;
  f.on = t.On;
  f.level = t.Level;
  f.color = t.Color;
  // Printed in a form that decimal() reads back, so an untouched setpoint passes the check again,
  // up to two decimals.
  if (t.Setpoint) f.setpoint = shortNumber(*t.Setpoint);
  f.random = t.Random;
  f.enabled = t.Enabled;
  f.everyPlan = t.EveryPlan;
  return f;
}

}  // namespace nidora::display
