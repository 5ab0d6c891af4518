#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "models/device.h"

namespace nidora::display {

// Which words say a device's state ("Accesa", "Chiusa", "Rilevato"): the
// fixed Italian ones, whatever the interface language, or those of the
// interface language's catalogue (English "On", "Closed", "Motion"; the
// Italian catalogue holds the fixed words). One choice for the whole
// program, Italian until set; safe to read from any thread.
enum class StateWords { Italian, InterfaceLanguage };
void SetStateWords(StateWords words);
StateWords CurrentStateWords();

// What a card shows of a device's state: the main reading with its unit, a
// state word or the arming state of an alarm panel, as the server's own card
// leads with it; a second reading beside it (a thermometer's humidity, a
// meter's energy today, a rain gauge's rate, a wind's gust), empty where
// there is none; and every reading the device carries besides the main one,
// each in words ("humidity 64% (comfortable)", "forecast: sunny"), for
// screen readers and the control panel. The state words are the chosen
// ones, or those given.
struct Readings {
  std::string main;
  std::string second;
  std::vector<std::string> details;
};
Readings DeviceReadings(const models::Device& device);
Readings DeviceReadings(const models::Device& device, StateWords words);

// Both readings on one line, as the control panel and screen readers say them.
std::string DeviceStateText(const models::Device& device);
std::string DeviceStateText(const models::Device& device, StateWords words);

// The control panel a device gets from the secondary gesture on its card.
enum class ControlKind {
  None,           // nothing to control (sensors; the security panel has its own dialog)
  OnOff,          // on and off
  Dimmer,         // a level 0–100, on and off
  Color,          // a dimmer with a colour
  Selector,       // one button per level name
  Blinds,         // open, (stop,) close
  BlindsPosition, // the same, and a position 0–100
  Button,         // one "Press"
  Setpoint,       // − and + by the device's step
  Scene,          // "Activate"
  Group,          // on and off
};
ControlKind ControlKindOf(const models::Device& device);
// Blinds that can be stopped midway.
bool BlindsCanStop(const models::Device& device);

// A security panel's state in the catalogue's words: the card and the alarm
// dialog say the same; a state without a word of ours is the server's own.
std::string AlarmStatusText(const models::Device& panel);
// Whether a security panel is arming now: armed with an exit delay that has
// not run out (the server still reports it disarmed meanwhile).
bool AlarmArming(const models::Device& panel);

// The fixed Italian state word of a device kind when on and when off.
std::string_view DeviceOnLabel(std::string_view type);
std::string_view DeviceOffLabel(std::string_view type);
// The same words in the interface language, from its catalogue.
std::string DeviceOnWord(std::string_view type);
std::string DeviceOffWord(std::string_view type);

// The card's time line: "hh:mm:ss" for today, "DD/MM/YYYY" otherwise (read in
// the time's own zone), empty for the zero time.
std::string FormatTimeAgo(const models::Time& t);

// The calendar fields of a time read in its own zone (UTC or local).
std::tm CalendarTime(const models::Time& t);
// Whether the fields fall on the current local date.
bool IsToday(const std::tm& when);

// A number as the value line prints it: whole numbers as integers, others
// with one decimal.
std::string formatNumber(const models::Value& v);

}  // namespace nidora::display
