#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/device.h"
#include "models/timer.h"

namespace nidora::display {

// A timer's form as the user filled it in: the texts as typed, the choices
// as made.
struct TimerForm {
  models::TimerKind kind = models::TimerKind::AtTime;
  std::string time = "07:00";  // "HH:MM": the time of day, or the sun kinds' offset
  std::string date;            // OnDate: "YYYY-MM-DD"
  models::Weekdays days = models::kEveryDay;  // the weekday kinds
  models::Weekdays weekday = models::kMonday;  // MonthWeekday, YearWeekday: one day
  int day = 1;         // MonthDay, YearDay
  int month = 1;       // YearDay, YearWeekday
  int occurrence = 1;  // MonthWeekday, YearWeekday: 1–4, models::kLastOccurrence
  bool on = true;
  std::optional<int> level;  // where the device takes one
  std::string color;         // where it takes one: "#rrggbb", or empty
  std::string setpoint;      // thermostats: as typed ("20.5", "20,5")
  bool random = false;
  bool enabled = true;
  bool everyPlan = false;  // kept from the timer edited
};

// What the device allows, and the day the form is checked on.
struct TimerLimits {
  models::TimerAction action = models::TimerAction::Switch;
  bool level = false;  // the device takes a level ...
  int levelMin = 0, levelMax = 100;
  std::optional<double> setpointMin, setpointMax;
  int todayYear = 0, todayMonth = 0, todayDay = 0;  // 0: no date has passed
};

// The form's fields, for a problem to point at.
enum class TimerField { Time, Date, Days, Day, Month, Occurrence, Level, Setpoint, Color };

struct TimerProblem {
  TimerField field;
  std::string message;  // in the catalogue's words: what is wrong and what to type
};

// The timer the form describes, or what keeps it from being sent: what the
// server would take but never fire (an hour of 25, the 30th of February, a
// date gone by) or would not take (a temperature that is not a number).
struct TimerCheck {
  std::optional<models::Timer> timer;
  std::vector<TimerProblem> problems;
};
TimerCheck CheckTimerForm(const TimerForm& form, const TimerLimits& limits);

// The form of an existing timer, for editing it.
TimerForm FormOf(const models::Timer& timer);

// "HH:MM" of hour and minute.
std::string ClockText(int hour, int minute);

}  // namespace nidora::display
