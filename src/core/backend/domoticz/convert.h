#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "backend/domoticz/record.h"
#include "models/device.h"

namespace nidora::backend::domoticz {

// The "result" array of an answer object (nullopt when it is absent or null),
// with the envelope checked the one way every answer is: the root must be an
// object, "status" a text, "result" an array. `what` names the answer in the
// error ("json: cannot unmarshal <kind> into <what>").
// `actTime`, when given, receives the answer's "ActTime" (the server's clock
// in epoch seconds), 0 when there is none.
base::Result<std::optional<simdjson::dom::array>> resultArray(simdjson::dom::element root, std::string_view what,
                                                              std::int64_t* actTime = nullptr);

// A security panel's state from the server's status word ("Normal", "Arm
// Home", "Armed Away", "Alert", …).
models::AlarmState AlarmStateOf(std::string_view word);

// The record that stands for an undecodable element: status "error" and the
// decoding error in its value.
models::Device errorDevice(dom::element v, const base::Error& error);

// The normalised device for a server record.
// The units a server shows its readings in (param=getconfig); a record's
// temperature and wind speed are already in them.
struct ServerUnits {
  std::string Temperature = "°C";  // from TempSign "C" or "F"
  std::string Wind = "m/s";        // WindSign as the server writes it
  std::string Currency;            // CurrencySign ("€"); empty when the server does not say
  friend bool operator==(const ServerUnits&, const ServerUnits&) = default;
};

models::Device convertToDevice(const DomoticzDevice& r, const ServerUnits& units = {});
// The same, filling a default-constructed record in place.
void convertInto(const DomoticzDevice& r, models::Device& d, const ServerUnits& units = {});

// Lenient list decoding of a getdevices answer: one entry per element, an
// error device for each element that does not decode. The text is parsed in
// place when its string has simdjson's padding spare in its capacity.
base::Result<std::vector<models::Device>> decodeDeviceList(const std::string& body, const ServerUnits& units = {});

// The same with what the answer says besides its records: an answer to a
// fetch with "lastupdate" has no "result" at all when nothing changed.
struct DeviceListAnswer {
  std::vector<models::Device> Devices;
  bool HasResult = false;
  std::int64_t ActTime = 0;
};
base::Result<DeviceListAnswer> decodeDeviceAnswer(const std::string& body, const ServerUnits& units = {});

// Scenes and groups share idx numbers with devices; their records get this
// prefix so that ids stay unique within one list.
inline constexpr std::string_view kScenePrefix = "scene:";
bool isSceneID(std::string_view id);
std::string_view sceneIdx(std::string_view id);

// "12.5 C" → (12.5, "°C"); text that is not a number and a unit → the text.
std::pair<models::Value, std::string> parseDataField(std::string_view text);
// Base64 (standard, then URL-safe) of "Off|Low|High" → {"Off", "Low", "High"}.
models::TextList decodeLevelNames(std::string_view text);
// Hardware identifiers that must never be shown as a reading.
bool isIDString(std::string_view text);

// "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ssZ", digits taken as UTC;
// nullopt when neither layout matches.
std::optional<models::Time> parseServerTime(std::string_view text);
// parseServerTime, or the current time when the text does not parse.
models::Time parseTime(std::string_view text);
// "YYYY-MM-DD hh:mm:ss" in the local time zone; nullopt when it does not parse.
std::optional<models::Time> parseLocalTime(std::string_view text);

}  // namespace nidora::backend::domoticz
