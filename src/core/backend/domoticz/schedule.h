#pragma once

#include <string>
#include <vector>

#include "backend/domoticz/config.h"
#include "base/error.h"
#include "models/device.h"
#include "models/timer.h"

namespace nidora::backend::domoticz {

// The three families of timers the server keeps, each with requests of its
// own and numbers of its own: a device's (gettimers, addtimer, …), a scene's
// or a group's (getscenetimers, …) and a thermostat's set-points
// (getsetpointtimers, …).
enum class TimerFamily { Device, Scene, Setpoint };
TimerFamily TimerFamilyOf(const models::Device& device);

// The request that lists the timers of `device`.
Query TimerListQuery(const models::Device& device);
// An answer of that request: the timers in the server's order (an answer
// without "result" has none).
base::Result<std::vector<models::Timer>> DecodeTimers(const std::string& body);

// The request that adds `timer` to `device` (the server numbers it), or
// replaces the timer timer.ID; an error for a timer the server could not
// take (a kind without words, a colour that is not "#rrggbb").
base::Result<Query> TimerWriteQuery(const models::Device& device, const models::Timer& timer, bool update);
// The requests that enable or disable, and that delete, timer `id`.
Query TimerEnableQuery(const models::Device& device, const std::string& id, bool enabled);
Query TimerDeleteQuery(const models::Device& device, const std::string& id);

// The server's numbers for the kinds (its "timertype"), and back: Unknown
// for a number without a kind.
int TimerTypeNumber(models::TimerKind kind);
models::TimerKind TimerKindOfNumber(std::int64_t number);

}  // namespace nidora::backend::domoticz
