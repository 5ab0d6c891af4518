/*
 * Chooses one device type from several hints a device carries, and separately turns icon names
 * into image keys. The choice runs through stages, from the image to the switch type number to the
 * type text, and the first stage with an answer wins. An empty view means "no decision" and passes
 * control on; the last stage has a fallback at each level, so a device is never left without a
 * type. Nothing is stored between calls.
 */
#include "backend/domoticz/type_map.h"

namespace nidora::backend::domoticz {

namespace m = models;

namespace {

// Stage 1: the type image. Returns empty for "no decision".
std::string_view byTypeImg(std::string_view img) {
  // A match here ends the whole choice, so adding an image to a list takes its devices away from
  // the later stages, whatever their switch type or sub-type says.
  if (isOneOf(img, "Light", "lightbulb", "lightbulb_on", "lightbulb_off")) return m::kTypeLight;
  if (is(img, "dimmer")) return m::kTypeDimmer;
  if (is(img, "hue")) return m::kTypeRGBLight;
  if (isOneOf(img, "switch", "siren")) return m::kTypeSwitch;
  if (isOneOf(img, "push", "pushoff", "doorbell")) return m::kTypeButton;
  if (is(img, "selector")) return m::kTypeSelector;
  if (isOneOf(img, "blinds", "blinds_stop", "blinds_inverted", "blinds_percentage")) return m::kTypeShutter;
  if (is(img, "fan")) return m::kTypeFan;
  if (is(img, "heating")) return m::kTypeThermostat;
  if (isOneOf(img, "panel", "keypad", "security", "alarm_panel")) return m::kTypeAlarmPanel;
  if (is(img, "scene")) return m::kTypeScene;
  if (is(img, "group")) return m::kTypeGroup;
  if (is(img, "temperature")) return m::kTypeSensorTemp;
  if (is(img, "humidity")) return m::kTypeSensorHumidity;
  if (is(img, "barometer")) return m::kTypeSensorPressure;
  if (is(img, "lux")) return m::kTypeSensorLux;
  if (is(img, "uv")) return m::kTypeSensorUV;
  if (is(img, "rain")) return m::kTypeSensorRain;
  if (is(img, "wind")) return m::kTypeSensorWind;
  if (is(img, "visibility")) return m::kTypeSensorVisibility;
  if (is(img, "motion")) return m::kTypeSensorMotion;
  if (isOneOf(img, "door", "contact")) return m::kTypeSensorDoor;
  if (isOneOf(img, "fire", "smoke")) return m::kTypeSensorSmoke;
  if (isOneOf(img, "gas", "usage", "water", "counter", "current", "voltage")) return m::kTypeEnergyMeter;
  // Generic pictures still count as a decision: a device with "text" or "custom" becomes a plain
  // sensor and its switch type number is not looked at.
  if (isOneOf(img, "info", "text", "leaf", "none", "alert", "custom", "percentage", "freezemeter"))
    return m::kTypeSensor;
  // An image not listed, such as "tv", leaves the choice to the number.
  return {};
}

// Stage 2: the switch type number.
std::string_view bySwitchTypeVal(std::int64_t v) {
  switch (v) {
    case 2:
    case 11: return m::kTypeSensorDoor;
    case 8: return m::kTypeSensorMotion;
    case 9:
    case 10: return m::kTypeButton;
    case 13:
    case 21: return m::kTypeShutter;
    case 14: return m::kTypeDimmer;
    case 17: return m::kTypeMediaPlayer;
    case 18: return m::kTypeSelector;
    case 19:
    case 20: return m::kTypeLock;
    // Numbers without a case, 0 among them, decide nothing, so the type text is used.
    default: return {};
  }
}

// For the "Lighting" types: a switch type not listed here, or an empty one, ends as a light,
// whereas lightSwitch ends the same text as a switch.
std::string_view lighting(std::string_view sw) {
  if (isOneOf(sw, "RGB", "RGBW", "RGB_CW_WW")) return m::kTypeRGBLight;
  if (is(sw, "Dimmer")) return m::kTypeDimmer;
  if (is(sw, "Contact")) return m::kTypeSensorDoor;
  if (isOneOf(sw, "Door Lock", "Door Lock Inverted")) return m::kTypeLock;
  if (is(sw, "Motion Sensor")) return m::kTypeSensorMotion;
  return m::kTypeLight;
}

// For "Light/Switch", which covers more than lamps: blinds, detectors, locks and buttons are told
// apart by the switch type text, and what is left is a plain switch.
std::string_view lightSwitch(std::string_view sw) {
  if (isOneOf(sw, "Blinds", "Blinds Inverted", "Rollershutter", "Venetian Blinds EU", "Venetian Blinds US"))
    return m::kTypeShutter;
  if (is(sw, "Dimmer")) return m::kTypeDimmer;
  if (is(sw, "Selector")) return m::kTypeSelector;
  if (isOneOf(sw, "Contact", "Door Contact")) return m::kTypeSensorDoor;
  if (isOneOf(sw, "Door Lock", "Door Lock Inverted")) return m::kTypeLock;
  if (is(sw, "Motion Sensor")) return m::kTypeSensorMotion;
  if (isOneOf(sw, "Smoke Detector", "CO Detector")) return m::kTypeSensorSmoke;
  if (isOneOf(sw, "Push On Button", "Push Off Button")) return m::kTypeButton;
  return m::kTypeSwitch;
}

// "General" says nothing by itself, so the sub-type decides here, not the switch type; an unlisted
// sub-type gives a plain sensor.
std::string_view general(std::string_view sub) {
  if (isOneOf(sub, "kWh", "Energy", "Counter", "Counter Incremental", "Manager")) return m::kTypeEnergyMeter;
  if (isOneOf(sub, "Current", "Current/Energy")) return m::kTypePowerMeter;
  if (isOneOf(sub, "On/Off", "Switch")) return m::kTypeSwitch;
  if (is(sub, "Selector")) return m::kTypeSelector;
  return m::kTypeSensor;
}

// Stage 3: the type, refined by sub-type or switch type.
std::string_view byType(std::string_view type, std::string_view sw, std::string_view sub) {
  if (isOneOf(type, "Lighting 1", "Lighting 2", "Lighting 5", "Lighting 6")) return lighting(sw);
  if (is(type, "Light/Switch")) return lightSwitch(sw);
  if (is(type, "Color Switch")) return m::kTypeRGBLight;
  if (is(type, "General")) return general(sub);
  // A device that measures several things gets one type: temperature stands for the combined kinds
  // too.
  if (isOneOf(type, "Temp", "Temp + Humidity", "Temp + Humidity + Baro")) return m::kTypeSensorTemp;
  if (is(type, "Humidity")) return m::kTypeSensorHumidity;
  if (is(type, "Barometer")) return m::kTypeSensorPressure;
  if (is(type, "Lux")) return m::kTypeSensorLux;
  if (is(type, "Rain")) return m::kTypeSensorFlood;
  if (isOneOf(type, "Thermostat", "Setpoint", "Heating")) return m::kTypeThermostat;
  if (is(type, "Scene")) return m::kTypeScene;
  if (is(type, "Group")) return m::kTypeGroup;
  if (is(type, "Solar Radiation")) return m::kTypeSolar;
  if (isOneOf(type, "Current", "Current/Energy")) return m::kTypePowerMeter;
  // The two meters fall back in opposite directions. "Usage" is an energy meter unless its
  // sub-type is "Electric"; "P1 Smart Meter" is a power meter unless its sub-type is "Energy". An
  // empty sub-type therefore gives different types for the two.
  if (is(type, "Usage")) return is(sub, "Electric") ? m::kTypePowerMeter : m::kTypeEnergyMeter;
  if (is(type, "P1 Smart Meter")) return is(sub, "Energy") ? m::kTypeEnergyMeter : m::kTypePowerMeter;
  if (isOneOf(type, "kWh", "RFXMeter", "YouLess Meter")) return m::kTypeEnergyMeter;
  return m::kTypeSensor;  // "UV", "Wind", "Visibility", "Security" and everything else
}

}  // namespace

// With type "Light/Switch", switch type "Selector", image "tv" and number 0, neither the image nor
// the number decides, and lightSwitch gives a selector. With image "dimmer" and number 18 the
// result is a dimmer, since the image is asked before the number.
models::DeviceType mapDeviceType(std::string_view type, std::string_view switchType, std::string_view subType,
                                 std::string_view typeImg, std::int64_t switchTypeVal) {
  // A door lock shares the door contact's image: its switch type tells them apart.
  if (switchTypeVal == 19 || switchTypeVal == 20) return std::string(m::kTypeLock);
  if (auto t = byTypeImg(typeImg); !t.empty()) return std::string(t);
  if (auto t = bySwitchTypeVal(switchTypeVal); !t.empty()) return std::string(t);
  return std::string(byType(type, switchType, subType));
}

// The comparison is exact, case included: "clock" is found and "Clock" is not. An unknown name
// gives an empty view. The keys are literals, so the result stays valid after the call.
std::string_view imageNameToTypeImg(std::string_view image) {
  struct Row {
    std::string_view image, key;
  };
  // Several images may share a key, but each image stands once, so the order of rows does not
  // matter. "Computer" gives "laptop" while "ComputerPC" gives "computer". Some keys, such as "tv"
  // and "cooling", are ones byTypeImg has no type for.
  static constexpr Row rows[] = {
      {"Light", "lightbulb"}, {"ChristmasTree", "lightbulb"}, {"WallSocket", "switch"}, {"Alarm", "siren"},
      {"Fan", "fan"},         {"Sun", "blinds"},              {"Rain", "rain"},         {"Water", "water"},
      {"Heating", "heating"}, {"AC", "heating"},              {"Cooling", "cooling"},   {"TV", "tv"},
      {"Media", "media"},     {"Speaker", "speaker"},         {"Amplifier", "amplifier"}, {"Computer", "laptop"},
      {"ComputerPC", "computer"}, {"Harddisk", "harddisk"},   {"Printer", "printer"},   {"Phone", "phone"},
      {"clock", "clock"},     {"Fireplace", "fireplace"},     {"Irrigation", "irrigation"},
  };
  for (const auto& r : rows)
    if (r.image == image) return r.key;
  return {};
}

}  // namespace nidora::backend::domoticz
