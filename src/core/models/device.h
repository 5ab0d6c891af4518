#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/metadata.h"
#include "models/time.h"
#include "models/value.h"

namespace nidora::models {

// Kind of device. One of the kType* values below; providers may meet kinds
// outside the list, which group under "sensor".
using DeviceType = std::string;
// "on", "off", "unknown" or "error".
using DeviceStatus = std::string;
// Page category of a device type (see backend::CategoryOf).
using DeviceCategory = std::string;

inline constexpr std::string_view kTypeLight = "light";
inline constexpr std::string_view kTypeDimmer = "dimmer";
inline constexpr std::string_view kTypeRGBLight = "rgb_light";
inline constexpr std::string_view kTypeSwitch = "switch";
inline constexpr std::string_view kTypeOutlet = "outlet";
inline constexpr std::string_view kTypeButton = "button";
inline constexpr std::string_view kTypeSelector = "selector";
inline constexpr std::string_view kTypeShutter = "shutter";
inline constexpr std::string_view kTypeDoor = "door";
inline constexpr std::string_view kTypeLock = "lock";
inline constexpr std::string_view kTypeFan = "fan";
inline constexpr std::string_view kTypeThermostat = "thermostat";
inline constexpr std::string_view kTypeACUnit = "ac_unit";
inline constexpr std::string_view kTypeHumidifier = "humidifier";
inline constexpr std::string_view kTypeAlarmPanel = "alarm_panel";
inline constexpr std::string_view kTypeScene = "scene";
inline constexpr std::string_view kTypeGroup = "group";
inline constexpr std::string_view kTypeAutomation = "automation";
inline constexpr std::string_view kTypeMediaPlayer = "media_player";
inline constexpr std::string_view kTypeCamera = "camera";
inline constexpr std::string_view kTypeSensor = "sensor";
inline constexpr std::string_view kTypeSensorTemp = "sensor_temp";
inline constexpr std::string_view kTypeSensorHumidity = "sensor_humidity";
inline constexpr std::string_view kTypeSensorPressure = "sensor_pressure";
inline constexpr std::string_view kTypeSensorAir = "sensor_air";
inline constexpr std::string_view kTypeSensorLux = "sensor_lux";
inline constexpr std::string_view kTypeSensorUV = "sensor_uv";
inline constexpr std::string_view kTypeSensorRain = "sensor_rain";
inline constexpr std::string_view kTypeSensorWind = "sensor_wind";
inline constexpr std::string_view kTypeSensorVisibility = "sensor_visibility";
inline constexpr std::string_view kTypeSensorMotion = "sensor_motion";
inline constexpr std::string_view kTypeSensorDoor = "sensor_door";
inline constexpr std::string_view kTypeSensorSmoke = "sensor_smoke";
inline constexpr std::string_view kTypeSensorFlood = "sensor_flood";
inline constexpr std::string_view kTypePowerMeter = "power_meter";
inline constexpr std::string_view kTypeEnergyMeter = "energy_meter";
inline constexpr std::string_view kTypeSolar = "solar";

inline constexpr std::string_view kStatusOn = "on";
inline constexpr std::string_view kStatusOff = "off";
inline constexpr std::string_view kStatusUnknown = "unknown";
inline constexpr std::string_view kStatusError = "error";

inline constexpr std::string_view kCategoryLight = "light";
inline constexpr std::string_view kCategoryActuator = "actuator";
inline constexpr std::string_view kCategorySensor = "sensor";
inline constexpr std::string_view kCategoryClimate = "climate";
inline constexpr std::string_view kCategoryEnergy = "energy";
inline constexpr std::string_view kCategoryWeather = "weather";
inline constexpr std::string_view kCategoryMedia = "media";
inline constexpr std::string_view kCategoryScene = "scene";

// Command actions.
inline constexpr std::string_view kActionOn = "on";
inline constexpr std::string_view kActionOff = "off";
inline constexpr std::string_view kActionToggle = "toggle";
inline constexpr std::string_view kActionSceneOn = "scene_on";
inline constexpr std::string_view kActionSceneOff = "scene_off";
inline constexpr std::string_view kActionSetLevel = "set_level";
inline constexpr std::string_view kActionSetSetpoint = "set_setpoint";
inline constexpr std::string_view kActionSetValue = "set_value";
inline constexpr std::string_view kActionAlarmArmHome = "alarm_arm_home";
inline constexpr std::string_view kActionAlarmArmAway = "alarm_arm_away";
inline constexpr std::string_view kActionAlarmDisarm = "alarm_disarm";
inline constexpr std::string_view kActionOpen = "open";
inline constexpr std::string_view kActionClose = "close";
inline constexpr std::string_view kActionStop = "stop";
inline constexpr std::string_view kActionSetColor = "set_color";  // Value: brightness; Params: color

// Command parameter keys.
inline constexpr MetaKey kParamPin{"pin"};
inline constexpr MetaKey kParamPasscode{"passcode"};  // a protected device's code
inline constexpr MetaKey kParamColor{"color"};        // an RGB colour, "#rrggbb"
inline constexpr MetaKey kParamWarmth{"warmth"};      // a white instead: 0 (cold) … 255 (warm)

// Metadata keys.
inline constexpr MetaKey kMetaRawStatus{"raw_status"};
inline constexpr MetaKey kMetaTypeImg{"type_img"};
inline constexpr MetaKey kMetaHardwareID{"hardware_id"};
inline constexpr MetaKey kMetaHardwareName{"hardware_name"};
inline constexpr MetaKey kMetaDomoticzType{"domoticz_type"};
inline constexpr MetaKey kMetaSubType{"sub_type"};
inline constexpr MetaKey kMetaSwitchType{"switch_type"};
inline constexpr MetaKey kMetaSwitchTypeVal{"switch_type_val"};
inline constexpr MetaKey kMetaImage{"image"};
inline constexpr MetaKey kMetaCustomImage{"custom_image"};
inline constexpr MetaKey kMetaFavorite{"favorite"};
inline constexpr MetaKey kMetaProtected{"protected"};
inline constexpr MetaKey kMetaHumidity{"humidity"};
inline constexpr MetaKey kMetaHumidityStatus{"humidity_status"};
inline constexpr MetaKey kMetaBarometer{"barometer"};
inline constexpr MetaKey kMetaDewPoint{"dew_point"};
inline constexpr MetaKey kMetaForecast{"forecast"};
inline constexpr MetaKey kMetaTrend{"trend"};
inline constexpr MetaKey kMetaMaxDimLevel{"max_dim_level"};
inline constexpr MetaKey kMetaSelectorLevels{"selector_levels"};
inline constexpr MetaKey kMetaSelectorCurrent{"selector_current"};
inline constexpr MetaKey kMetaSelectorValues{"selector_values"};  // the level each name sets, as text
inline constexpr MetaKey kMetaPushAction{"push_action"};          // what a push button sends: "on" or "off"
inline constexpr MetaKey kMetaBlindsState{"blinds_state"};        // "open", "stopped" or "closed"
inline constexpr MetaKey kMetaBlindsPosition{"blinds_position"};  // blinds that go to a position (bool)
inline constexpr MetaKey kMetaBlindsStop{"blinds_stop"};          // blinds that can stop midway (bool)
inline constexpr MetaKey kMetaColorLight{"color_light"};          // a light that takes colours (bool)
inline constexpr MetaKey kMetaLevelOffHidden{"level_off_hidden"};
inline constexpr MetaKey kMetaSelectorStyle{"selector_style"};
inline constexpr MetaKey kMetaColor{"color"};
inline constexpr MetaKey kMetaTarget{"target"};
inline constexpr MetaKey kMetaCurrent{"current"};
inline constexpr MetaKey kMetaBattery{"battery"};
inline constexpr MetaKey kMetaTotalKWh{"total_kwh"};
// A meter's total as the server writes it, every digit, with its unit
// ("1234.594 kWh"), where the reading is today's use or the power now.
inline constexpr MetaKey kMetaCounterTotal{"counter_total"};
inline constexpr MetaKey kMetaRainRate{"rain_rate"};  // a rain gauge's rate, mm/h
// Today's energy of a meter whose reading is the power now (a kWh meter, a
// smart meter), as the server writes it, with its unit ("0.346 kWh").
inline constexpr MetaKey kMetaCounterToday{"counter_today"};
// What a smart meter gave back to the grid: today and in all ("0.262 kWh").
inline constexpr MetaKey kMetaReturnToday{"return_today"};
inline constexpr MetaKey kMetaReturnTotal{"return_total"};
// The temperature and the wind chill of a wind sensor that measures them,
// in the server's temperature unit (floating).
inline constexpr MetaKey kMetaTemperature{"temperature"};
inline constexpr MetaKey kMetaChill{"chill"};
inline constexpr MetaKey kMetaTemperatureUnit{"temperature_unit"};
// How the server rates a reading, in the program's words where it uses one
// of the usual ones, else in its own: the humidity ("normal", "comfortable",
// "dry", "wet"), the barometer's forecast ("sunny", "partly_cloudy",
// "cloudy", "rain", "stable", "unstable", "thunderstorm", "cloudy_rain",
// "no_info", "unknown") and the air ("excellent", "good", "fair",
// "mediocre", "bad").
inline constexpr MetaKey kMetaComfort{"comfort"};
inline constexpr MetaKey kMetaOutlook{"outlook"};
inline constexpr MetaKey kMetaAirQuality{"air_quality"};
// A security panel that is arming (its exit delay runs): the state it goes
// to ("home" or "away") and, in Unix seconds, when the delay ends. Absent
// once the panel reports the state, or the delay is over.
inline constexpr MetaKey kMetaAlarmPending{"alarm_pending"};
inline constexpr MetaKey kMetaAlarmPendingUntil{"alarm_pending_until"};
// Where the server's own screens list the device: "utility" or "weather"
// (see SectionOf); absent for everything else.
inline constexpr MetaKey kMetaSection{"section"};
// Every room (plan) the device is in, by the room's id, when the provider
// said; a record that says nothing of its rooms leaves this out (see InRoom).
inline constexpr MetaKey kMetaRooms{"rooms"};
// How the device's history is charted (see GraphKindOf); absent: no chart.
inline constexpr MetaKey kMetaGraph{"graph"};
inline constexpr MetaKey kMetaWindDirection{"wind_direction"};  // "NE"
inline constexpr MetaKey kMetaWindGust{"wind_gust"};            // in the speed's unit
inline constexpr MetaKey kMetaAlertLevel{"alert_level"};        // 0 (grey) … 4 (red)
inline constexpr MetaKey kMetaLevel{"level"};                   // a dimmer's or blind's position, 0–100
inline constexpr MetaKey kMetaSetpointStep{"setpoint_step"};
inline constexpr MetaKey kMetaSetpointMin{"setpoint_min"};
inline constexpr MetaKey kMetaSetpointMax{"setpoint_max"};
// What a meter counts ("electricity", "electricity_generated", "gas",
// "water", "power": the kMeter* words of models/energy.h); absent for
// everything else.
inline constexpr MetaKey kMetaMeter{"meter"};
// What the meter counted today, in kWh or m³ (float): for an electricity
// meter on the grid, what was drawn.
inline constexpr MetaKey kMetaToday{"today"};
// An electricity meter that also counts what goes back to the grid: what
// went back today (kWh) and goes back now (W), floats.
inline constexpr MetaKey kMetaTodayReturn{"today_return"};
inline constexpr MetaKey kMetaPowerReturn{"power_return"};
// A two-tariff meter's totals, in kWh (floats): drawn and returned in each
// tariff.
inline constexpr MetaKey kMetaTotalImportT1{"total_import_t1"};
inline constexpr MetaKey kMetaTotalImportT2{"total_import_t2"};
inline constexpr MetaKey kMetaTotalExportT1{"total_export_t1"};
inline constexpr MetaKey kMetaTotalExportT2{"total_export_t2"};

// The state of a security panel, in the program's terms. Providers set it
// from whatever their server says; the screens read only this.
enum class AlarmState : std::uint8_t {
  None,       // not a panel, or the server said nothing
  Disarmed,
  ArmedHome,
  ArmedAway,
  Alert,
  Other,      // a state the program has no word for (shown as the server words it)
};

// Armed, alerting or in a state of its own: anything but disarmed or unknown.
inline bool AlarmEngaged(AlarmState s) { return s != AlarmState::None && s != AlarmState::Disarmed; }

// A device as every provider hands it out. A plain value: copies own their
// metadata, so a provider may change its records while a copy is read.
struct Device {
  std::string ID;
  std::string Name;
  DeviceType Type;
  DeviceStatus Status;
  models::Value Value;
  std::string Unit;
  Time LastUpdate;
  std::string Room;
  bool Controllable = false;
  // The signed-in user may see the device but not switch it (a viewer).
  bool ReadOnly = false;
  bool Favorite = false;
  std::int64_t Order = 0;
  std::string Icon;
  // Absent and empty read the same to every consumer.
  std::optional<models::Metadata> Metadata;
  // For a security panel: its state (the "raw_status" metadata keeps the
  // server's own word).
  AlarmState Alarm = AlarmState::None;

  // The metadata entry under `key`, or nullptr (also when the map is absent).
  const models::Value* Meta(std::string_view key) const {
    return Metadata ? Metadata->Find(key) : nullptr;
  }
  // The text stored under `key`, or an empty view when absent or not a text.
  std::string_view MetaText(std::string_view key) const {
    const models::Value* v = Meta(key);
    const std::string* s = v ? v->AsText() : nullptr;
    return s ? std::string_view(*s) : std::string_view();
  }
  // Sets a metadata entry, creating the map when it is absent.
  void SetMeta(MetaKey key, models::Value value) {
    if (!Metadata) Metadata.emplace();
    Metadata->Set(key, std::move(value));
  }

  friend bool operator==(const Device&, const Device&) = default;
};

// A command for one device.
struct DeviceCommand {
  std::string DeviceID;
  std::string Action;
  models::Value Value;
  std::optional<models::Metadata> Params;
};

// One entry of a device's history.
struct DeviceEvent {
  Time Date;
  std::string Value;
};

// A scene or group of the source.
struct DeviceGroup {
  std::string ID;
  std::string Name;
  std::string Room;
  std::vector<std::string> Devices;
  std::string Icon;
};

// A room of the server, as its own screens group devices (a Domoticz
// "plan"): devices name it in their Room or "rooms" metadata.
struct Room {
  std::string ID;
  std::string Name;

  friend bool operator==(const Room&, const Room&) = default;
};

// Whether `device` is in room `roomID`: by its "rooms" list where the
// provider gave one, else by its Room.
bool InRoom(const Device& device, std::string_view roomID);
// A record that says nothing of its rooms (the server pushes a scene
// without them) keeps those of the record it replaces.
void KeepRooms(Device& fresh, const Device& held);

// Type code of a user variable, as the Domoticz interface sends it.
using UserVariableType = int;
inline constexpr UserVariableType kUserVarInteger = 0;
inline constexpr UserVariableType kUserVarFloat = 1;
inline constexpr UserVariableType kUserVarString = 2;
inline constexpr UserVariableType kUserVarDate = 3;
inline constexpr UserVariableType kUserVarTime = 4;

// A named value kept on the server.
struct UserVariable {
  std::string ID;
  std::string Name;
  UserVariableType Type = kUserVarInteger;
  std::string Value;
  Time LastUpdate;

  friend bool operator==(const UserVariable&, const UserVariable&) = default;
};

// The pages meters and weather readings are gathered on. Utility: meters and
// counters (energy, gas, water, P1, usage, current, voltage), percentages,
// texts, alerts and custom sensors; Weather: wind, rain, UV, barometer,
// visibility, solar radiation.
enum class Section : std::uint8_t { None, Utility, Weather };
// What the provider said ("section" metadata), otherwise read from the kind.
Section SectionOf(const Device& device);

// "Integer", "Float", "String", "Date", "Time", or "Unknown" for other codes.
std::string_view UserVariableTypeName(UserVariableType type);

}  // namespace nidora::models
