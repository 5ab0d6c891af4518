#pragma once

#include <string>

#include "models/device.h"
#include "models/timer.h"

namespace nidora::display {

// A timer in the catalogue's words, for its row in the list.

// The kind's name ("At a time", "Before sunset").
std::string TimerKindText(models::TimerKind kind);
// When it fires: "07:30", "30 min before sunset", "14/02/2027 at 20:00",
// "First Monday of each month at 08:05".
std::string TimerWhenText(const models::Timer& timer);
// The weekdays of the kinds that repeat on them ("Every day", "Mon–Fri",
// "Sat, Sun", "Mon, Wed"); empty for the other kinds.
std::string TimerDaysText(const models::Timer& timer);
// What it does to `device`: "On", "Off", "On at 40 %", a selector's level
// name, "On in #ff7800", "20.5 °C".
std::string TimerActionText(const models::Timer& timer, const models::Device& device);
// One weekday's short and long name (one bit of models::Weekdays).
std::string WeekdayText(models::Weekdays day, bool shortName);
// "First" … "Fourth", "Last" (of `day`, whose name may follow).
std::string OccurrenceText(int occurrence, models::Weekdays day = 0);

// Whether the device's timers set a level, or a colour.
bool TimerSetsLevel(const models::Device& device);
bool TimerSetsColor(const models::Device& device);

}  // namespace nidora::display
