#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

// A Domoticz device record as the program reads it from an answer: the
// fields it uses, found without regard to letter case through a small table
// of their names, each checked for its JSON kind.
namespace nidora::backend::domoticz {

namespace dom = simdjson::dom;

// A number as Domoticz sends it: a JSON number, a numeric text, a placeholder
// text ("-", "N/A") or null. Decoding never fails; what is not a number is 0.
struct FlexFloat {
  double value = 0;
  double Float64() const { return value; }
  std::int64_t Int() const;  // truncated toward zero
};
FlexFloat decodeFlexFloat(dom::element v);

// A device record of the server as the program reads it. Texts are views
// into the parsed answer and live as long as its parser.
struct DomoticzDevice {
  std::string_view Idx, Name, Description, HardwareName, HardwareType, PlanID, Type, SubType, TypeImg, Image,
      SwitchType, Status, Data, DimmerType, LevelNames, LevelActions, HumidityStatus, ForecastStr, SensorUnit,
      LastUpdate, Notifications, Timers, DirectionStr, VUnit, Usage, CounterToday, Counter, Color, UsageDeliv,
      CounterDeliv, CounterDelivToday, Quality;
  FlexFloat HardwareID, Level, Temp, Humidity, Barometer, DewPoint, Voltage, Current, BatteryLevel, SignalLevel,
      AddjValue, AddjMulti, Speed, Gust, SetPoint, Step, Min, Max, Rain, RainRate, Chill;
  std::int64_t CustomImage = 0, SwitchTypeVal = 0, LevelInt = 0, MaxDimLevel = 0, SelectorStyle = 0, Forecast = 0,
               SensorType = 0, Favorite = 0, Used = 0, Trend = 0;
  bool HaveDimmer = false, LevelOffHidden = false, HardwareDisabled = false, Protected = false, IsSubDevice = false,
       HaveGroupCmd = false, HaveTimeout = false;
  // Whether the record has a "Temp" member at all: a wind sensor that
  // measures temperature has one (0 is a temperature), one that does not
  // has none.
  bool HasTemp = false;
  // The rooms the device is in ("PlanIDs", numbers; 0 for none), when the
  // record has them (a pushed scene has not).
  std::optional<dom::array> PlanIDs;
};

// Strict decoding of one record: a member of the wrong kind fails it.
base::Result<DomoticzDevice> decodeDevice(dom::element v);
// The same into a record that starts at its zero value.
base::Result<void> decodeDeviceInto(dom::element v, DomoticzDevice& d);

// Reads a decimal number (sign, digits, fraction, exponent) at the start of
// `text`; returns the number and how many characters it took.
std::optional<std::pair<double, std::size_t>> scanDecimal(std::string_view text);

}  // namespace nidora::backend::domoticz
